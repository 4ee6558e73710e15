// The task list in the window: collector snapshot, refresh, filters, selection.
#include <QThread>

#include "window_fixture.h"

namespace sorvane::test {
namespace {

// Follows tasks from the fake engines to the window: a collector publishes the engines' tables as
// a snapshot under download_data_lock, and a refresh on the UI thread turns it into rows and
// totals. Tests change the tables, wait for a fitting snapshot, then refresh by hand or let the
// periodic refresh run. This counter sets how many calls of the speed formatter fail on the UI
// thread, which breaks a refresh on purpose without breaking the collector.
std::atomic<int> failing_formats{0};
// Fails on the UI thread while failing_formats is above 0.
std::string flaky_speed(double v) {
    // The thread is tested first, so calls from other threads neither fail nor use up a planned
    // failure. Only the UI thread lowers the counter, so no other thread can lower it between the
    // test and the decrement.
    if (QThread::currentThread() == QCoreApplication::instance()->thread() && failing_formats.load() > 0) {
        --failing_formats;
        throw std::runtime_error("formatter failed");
    }
    return format_speed(v);
}

class TaskListTest : public WindowTest {
protected:
    // Waits until the collector has published a snapshot with `n` tasks.
    void wait_snapshot(std::size_t n) {
        // The cache is null until the first pass succeeds, hence the test of c before its size.
        // Only the number of tasks is compared, and the lock is released between polls.
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard<std::mutex> l(window->shared()->download_data_lock);
            const auto& c = window->shared()->download_data_cache;
            return c && c->data.size() == n;
        })) << "snapshot never held " << n << " tasks";
    }
    std::vector<std::string> ids() const { return window->widgets().task_model->ids(); }
    void seed_tasks() {
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.set("t_down", {{"status", "downloading"}, {"name", "下载"}, {"download_rate", 1024}, {"upload_rate", 10}});
        bt->table.set("t_seed", {{"status", "seeding"}, {"name", "做种"}, {"num_peers", 3}, {"upload_rate", 2038}});
        bt->table.set("t_pause", {{"status", "paused"}, {"name", "暂停"}});
        bt->table.set("t_done", {{"status", "completed"}, {"name", "完成"}, {"progress", 100}});
        bt->table.set("t_err", {{"status", "error"}, {"name", "出错"}});
        // The torrent lock is still held here, and both last until the function returns, so the
        // two tables are filled as one step for readers that take these locks.
        std::lock_guard<std::mutex> h(http->mutex);
        http->table.set("http_1_1", {{"status", "downloading"}, {"filename", "web.bin"}, {"speed", 1024}});
    }
};

TEST_F(TaskListTest, BeforeTheFirstPassTheListIsEmptyWithZeroTotals) {
    seed_tasks();
    // Set before the window opens, so that even the collector's first pass fails and the refresh
    // below finds no snapshot at all.
    bt->fail_status = true;  // no pass succeeds
    open_ready(fake_services());
    window->update_downloads();
    EXPECT_EQ(window->widgets().task_model->rowCount(), 0);
    EXPECT_EQ(window->widgets().total_speed_label->text().toStdString(), "↓ 0 B/s");
    EXPECT_EQ(window->widgets().total_upload_label->text().toStdString(), "↑ 0 B/s");
}

TEST_F(TaskListTest, RowsFollowTheSnapshotWithTotals) {
    seed_tasks();
    open_ready(fake_services());
    wait_snapshot(6);
    window->update_downloads();
    EXPECT_EQ(ids(), (std::vector<std::string>{"t_down", "t_seed", "t_pause", "t_done", "t_err", "http_1_1"}));
    const auto r = rows();
    // rows() puts the id before the six cells. Fields absent from the record show as zero, and the
    // peer column reads HTTP for a web download.
    EXPECT_EQ(r[1], (std::vector<std::string>{"t_seed", "做种", "做种中", "3个", "0.0%", "0 B", "0 B/s"}));
    EXPECT_EQ(r[5], (std::vector<std::string>{"http_1_1", "web.bin", "下载中", "HTTP", "0.0%", "0 B", "1.00 KB/s"}));
    // Both totals span the tasks: 1024 from t_down plus 1024 from http_1_1 gives 2048 down, and 10
    // plus 2038 gives 2048 up, each shown as 2.00 KB/s.
    EXPECT_EQ(window->widgets().total_speed_label->text().toStdString(), "↓ 2.00 KB/s");
    EXPECT_EQ(window->widgets().total_upload_label->text().toStdString(), "↑ 2.00 KB/s");

    // A task removed by its engine leaves the list; a new one is appended.
    {
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.erase("t_seed");
        bt->table.set("t_new", {{"status", "downloading"}});
    }
    // One task left and one came, so the count is 6 before and after the change. The wait for
    // t_new in the list is what shows that the new snapshot has arrived.
    wait_snapshot(6);
    ASSERT_TRUE(wait_until([&] { return window->widgets().task_model->row_of("t_new") >= 0; }));  // the periodic refresh
    EXPECT_EQ(ids(), (std::vector<std::string>{"t_down", "t_pause", "t_done", "t_err", "http_1_1", "t_new"}));
}

TEST_F(TaskListTest, FilterTabsChooseTheTasksShown) {
    seed_tasks();
    open_ready(fake_services());
    wait_snapshot(6);
    QTest::mouseClick(window->widgets().filter_downloading, Qt::LeftButton);
    EXPECT_EQ(window->state().current_filter, "downloading");
    // The downloading tab also holds seeding and failed tasks, and the completed tab holds paused
    // ones. The click refreshes the list itself, so no wait is needed.
    EXPECT_EQ(ids(), (std::vector<std::string>{"t_down", "t_seed", "t_err", "http_1_1"}));
    EXPECT_TRUE(window->widgets().filter_downloading->property("active").toBool());
    EXPECT_FALSE(window->widgets().filter_all->property("active").toBool());

    QTest::mouseClick(window->widgets().filter_completed, Qt::LeftButton);
    EXPECT_EQ(ids(), (std::vector<std::string>{"t_pause", "t_done"}));
    EXPECT_TRUE(window->widgets().filter_completed->property("active").toBool());

    // Rows that a filter hid come back at the end.
    QTest::mouseClick(window->widgets().filter_all, Qt::LeftButton);
    EXPECT_EQ(ids(), (std::vector<std::string>{"t_pause", "t_done", "t_down", "t_seed", "t_err", "http_1_1"}));
    EXPECT_TRUE(window->widgets().filter_all->property("active").toBool());
}

TEST_F(TaskListTest, SelectionSurvivesRefreshesAndLosesHiddenRows) {
    seed_tasks();
    open_ready(fake_services());
    wait_snapshot(6);
    window->update_downloads();
    window->select_ids({"t_seed", "t_done"});
    {
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.set("t_seed", {{"status", "seeding"}, {"name", "做种"}, {"num_peers", 4}});
        // The added task also serves as a signal: a snapshot with 7 entries was taken after this
        // block, so it carries the new peer count of t_seed as well.
        bt->table.set("t_zzz", {{"status", "downloading"}});
    }
    wait_snapshot(7);
    window->update_downloads();
    EXPECT_EQ(rows()[1][3], "4个");
    EXPECT_EQ(window->selected_ids(), (std::vector<std::string>{"t_seed", "t_done"}));

    window->set_filter("downloading");
    // The filter takes the row of t_done out of the model, and its selection goes with it. Back
    // under all, the row is appended at the end, unselected.
    EXPECT_EQ(window->selected_ids(), (std::vector<std::string>{"t_seed"}));
    window->set_filter("all");
    EXPECT_EQ(window->selected_ids(), (std::vector<std::string>{"t_seed"}));
    EXPECT_EQ(ids().back(), "t_done");
}

TEST_F(TaskListTest, AFailedPassKeepsThePreviousSnapshot) {
    seed_tasks();
    open_ready(fake_services());
    wait_snapshot(6);
    bt->fail_status = true;
    QTest::qWait(900);  // a pass that read the torrent engine before the failure has ended
    {
        std::lock_guard<std::mutex> l(http->mutex);
        http->table.set("http_2_2", {{"status", "downloading"}});
    }
    QTest::qWait(1800);  // two collector periods
    {
        std::lock_guard<std::mutex> l(window->shared()->download_data_lock);
        // http_2_2 is in its table by now, but the failing torrent engine spoils the whole pass.
        // No partial snapshot is published, and the one with 6 tasks stays.
        EXPECT_EQ(window->shared()->download_data_cache->data.size(), 6u);
    }
    bt->fail_status = false;
    wait_snapshot(7);
}

TEST_F(TaskListTest, AFailedRefreshStillArmsTheNextOne) {
    seed_tasks();
    AppServices s = fake_services();
    s.engines.format_speed = &flaky_speed;
    open_ready(std::move(s));
    wait_snapshot(6);
    // The next total-label formatting on the UI thread fails once.
    failing_formats = 1;
    // The counter falls only when the formatter throws on the UI thread, so reaching 0 means that
    // a refresh there has failed.
    ASSERT_TRUE(wait_until([] { return failing_formats.load() == 0; }));
    EXPECT_EQ(window->widgets().task_model->rowCount(), 6);
    // The chain goes on: a task added later still shows up by itself.
    {
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.set("t_late", {{"status", "downloading"}});
    }
    ASSERT_TRUE(wait_until([&] { return window->widgets().task_model->row_of("t_late") >= 0; }, std::chrono::milliseconds(4000)));
}

TEST_F(TaskListTest, WithNeitherEngineTheListKeepsWhatItShows) {
    AppServices s = fake_services();
    s.engines.make_torrent_engine = [](const std::string&) -> std::unique_ptr<BitTorrentEngine> {
        throw std::runtime_error("none");
    };
    s.make_http_engine = nullptr;
    open_ready(std::move(s));
    // A marker text: a refresh that went on without engines would overwrite it with a speed. This
    // differs from having engines but no snapshot yet, where the totals are set to zero.
    window->widgets().total_speed_label->setText("kept");
    window->update_downloads();
    EXPECT_EQ(window->widgets().total_speed_label->text().toStdString(), "kept");
}

}  // namespace
}  // namespace sorvane::test

namespace sorvane::test {
namespace {

TEST_F(TaskListTest, AFailedRefreshMessageEndsOnlyItsPass) {
    AppServices s = fake_services();
    s.engines.format_speed = &flaky_speed;
    open_ready(std::move(s));
    // With no tasks seeded, this waits for the first published snapshot, which is empty but not
    // null.
    wait_snapshot(0);
    failing_formats = 1;
    window->shared()->message_queue.put("refresh", "");
    // Queued behind the refresh that is due to fail. It reaches the status line only if the
    // failure does not stop the reading of later messages.
    window->shared()->message_queue.put("success", "后来的消息");
    ASSERT_TRUE(wait_until([this] { return status_text() == "● 后来的消息"; }));
    EXPECT_EQ(failing_formats.load(), 0);
}

}  // namespace
}  // namespace sorvane::test

namespace sorvane::test {
namespace {

// Many scattered rows leaving at once take the model's reset path; order and
// selection must come out as with few rows.
TEST_F(TaskListTest, ManyScatteredRowsLeaveInOneGo) {
    {
        std::lock_guard<std::mutex> l(bt->mutex);
        for (int i = 0; i < 100; ++i)
            bt->table.set("t" + std::to_string(i), {{"status", i % 2 ? "paused" : "downloading"}});
    }
    open_ready(fake_services());
    wait_snapshot(100);
    window->update_downloads();
    ASSERT_EQ(window->widgets().task_model->rowCount(), 100);
    // Two odd and two even ids. Odd ones are paused, so the downloading filter must drop t3 and
    // t99 from the selection and keep t4 and t10.
    window->select_ids({"t3", "t4", "t10", "t99"});

    window->set_filter("downloading");
    std::vector<std::string> expected;
    for (int i = 0; i < 100; i += 2) expected.push_back("t" + std::to_string(i));
    EXPECT_EQ(ids(), expected);
    EXPECT_EQ(window->selected_ids(), (std::vector<std::string>{"t4", "t10"}));
    // Positions must be right after the removal as well: t4, for example, moves from row 4 to row
    // 2.
    for (int r = 0; r < window->widgets().task_model->rowCount(); ++r)
        EXPECT_EQ(window->widgets().task_model->row_of(window->widgets().task_model->id_at(r)), r);

    window->set_filter("completed");
    EXPECT_EQ(window->widgets().task_model->rowCount(), 50);
    EXPECT_EQ(ids().front(), "t1");
    // t3 and t99 are listed again under this filter but stay unselected, while t4 and t10 have now
    // left with their rows.
    EXPECT_TRUE(window->selected_ids().empty());
}

}  // namespace
}  // namespace sorvane::test
