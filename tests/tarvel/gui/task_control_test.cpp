// Task control: the worker messages, the open rules, and the buttons, the
// context menu and the double click in the window (fake engines).
#include <filesystem>

#include <QAction>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QMenu>

#include "tarvel/gui/task_control/task_actions.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using task_control::EngineOutcome;
using task_control::TaskAction;

// Exercises task control at three levels: the functions that choose a message or an open target,
// one worker body run directly against fake engines, and the window's buttons, menu and double
// click. The window tests share a fixture that lists four tasks. A pause, resume or delete there
// ends in engine calls that the fakes record in control.made() and in messages that reach the
// status line through a queue, so those checks wait. Selection, dialogs, opened paths and row
// removal are checked right after the input.
TEST(WorkerMessage, EveryEngineActionAndOutcome) {
    struct Case {
        TaskAction action;
        bool http;
        bool delete_files;
        EngineOutcome outcome;
        std::string kind, text;
    };
    const EngineOutcome none{EngineOutcome::no_engine, ""};
    const EngineOutcome yes{EngineOutcome::answered_true, ""};
    const EngineOutcome no{EngineOutcome::answered_false, ""};
    const EngineOutcome boom{EngineOutcome::raised, "磁盘已满"};
    // The engine's name in the text follows http, except when the engine raised: then the text is
    // the action's word plus the engine's own, alike for HTTP and BT. In these rows delete_files
    // shows only in a successful remove, as 已删除 against 已彻底删除.
    const std::vector<Case> cases = {
        {TaskAction::pause, true, false, none, "error", "HTTP下载器未初始化"},
        {TaskAction::pause, true, false, yes, "success", "已暂停HTTP下载"},
        {TaskAction::pause, true, false, no, "error", "暂停HTTP下载失败"},
        {TaskAction::pause, true, false, boom, "error", "暂停错误: 磁盘已满"},
        {TaskAction::pause, false, false, none, "error", "BT下载器未初始化"},
        {TaskAction::pause, false, false, yes, "success", "已暂停BT下载"},
        {TaskAction::pause, false, false, no, "error", "暂停BT下载失败"},
        {TaskAction::pause, false, false, boom, "error", "暂停错误: 磁盘已满"},
        {TaskAction::resume, true, false, none, "error", "HTTP下载器未初始化"},
        {TaskAction::resume, true, false, yes, "success", "已恢复HTTP下载"},
        {TaskAction::resume, true, false, no, "error", "恢复HTTP下载失败"},
        {TaskAction::resume, true, false, boom, "error", "恢复错误: 磁盘已满"},
        {TaskAction::resume, false, false, none, "error", "BT下载器未初始化"},
        {TaskAction::resume, false, false, yes, "success", "已恢复BT下载"},
        {TaskAction::resume, false, false, no, "error", "恢复BT下载失败"},
        {TaskAction::resume, false, false, boom, "error", "恢复错误: 磁盘已满"},
        {TaskAction::remove, true, false, none, "error", "HTTP下载器未初始化"},
        {TaskAction::remove, true, false, yes, "success", "已删除HTTP任务"},
        {TaskAction::remove, true, true, yes, "success", "已彻底删除HTTP任务"},
        {TaskAction::remove, true, true, no, "error", "删除HTTP任务失败"},
        {TaskAction::remove, true, false, boom, "error", "删除错误: 磁盘已满"},
        {TaskAction::remove, false, true, none, "error", "BT下载器未初始化"},
        {TaskAction::remove, false, false, yes, "success", "已删除BT任务"},
        {TaskAction::remove, false, true, yes, "success", "已彻底删除BT任务"},
        {TaskAction::remove, false, false, no, "error", "删除BT任务失败"},
        {TaskAction::remove, false, true, boom, "error", "删除错误: 磁盘已满"},
    };
    for (const auto& c : cases) {
        const QueueMessage m = task_control::worker_message(c.action, c.http, c.delete_files, c.outcome);
        EXPECT_EQ(m.msg_type, c.kind) << c.text;
        EXPECT_EQ(m.msg_text, c.text);
    }
}

// Runs one worker body against fake engines and returns what it posted.
std::vector<std::pair<std::string, std::string>> worker_posts(WindowShared& shared, TaskAction action,
                                                              const std::string& id, bool delete_files) {
    // The body has finished when this call returns, so the loop below finds all its posts and
    // stops at the first empty answer. Draining the queue here also means that the next call
    // returns only its own posts.
    task_control::run_task_worker(shared, action, id, delete_files);
    std::vector<std::pair<std::string, std::string>> out;
    while (auto m = shared.message_queue.get_nowait()) out.emplace_back(m->msg_type, m->msg_text);
    return out;
}

// The steps share one WindowShared and build on each other: both engines are missing at first,
// then set once, and later steps change what the fakes answer.
TEST(TaskWorker, RoutesByPrefixRefreshesAfterDeleteAndWarnsAboutLeftovers) {
    auto bts = std::make_shared<FakeTorrentState>();
    auto hs = std::make_shared<FakeHttpState>();
    WindowShared shared;
    using Posts = std::vector<std::pair<std::string, std::string>>;
    // No engines yet.
    EXPECT_EQ(worker_posts(shared, TaskAction::pause, "http_1_1", false), (Posts{{"error", "HTTP下载器未初始化"}}));
    // The refresh is posted even though the removal failed for want of an engine. An id without
    // the HTTP prefix, such as abc, goes to the BitTorrent side.
    EXPECT_EQ(worker_posts(shared, TaskAction::remove, "abc", true),
              (Posts{{"error", "BT下载器未初始化"}, {"refresh", ""}}));

    // The test keeps bts and hs, the state behind the two fakes, so it can still script answers
    // and read the recorded calls after handing the engines over.
    shared.set_downloader(std::make_shared<FakeTorrentEngine>(bts));
    shared.set_http_downloader(std::make_shared<FakeHttpEngine>(hs));
    bts->table.set("abc", Json{{"status", "seeding"}});
    hs->table.set("http_1_1", Json{{"status", "paused"}});
    EXPECT_EQ(worker_posts(shared, TaskAction::resume, "http_1_1", false), (Posts{{"success", "已恢复HTTP下载"}}));
    EXPECT_EQ(worker_posts(shared, TaskAction::pause, "abc", false), (Posts{{"success", "已暂停BT下载"}}));
    // Each fake has recorded one call, its own, which shows that a task's id alone decided which
    // engine was asked.
    EXPECT_EQ(hs->control.made(), std::vector<std::string>{"resume http_1_1"});
    EXPECT_EQ(bts->control.made(), std::vector<std::string>{"pause abc"});

    // A removal that left a file behind says so instead of its success.
    bts->control.set(true, "", {"/data/abc/part.bin"});
    // The third argument of set() above lists the files left on disk. The engine still answered
    // true, but the leftover replaces 已彻底删除 with the warning, and the refresh follows as usual.
    EXPECT_EQ(worker_posts(shared, TaskAction::remove, "abc", true),
              (Posts{{"warning", task_control::kFilesLeftWarning}, {"refresh", ""}}));
    // Nothing left: the ordinary success.
    hs->control.set(true);
    EXPECT_EQ(worker_posts(shared, TaskAction::remove, "http_1_1", true),
              (Posts{{"success", "已彻底删除HTTP任务"}, {"refresh", ""}}));
    // An engine that raises.
    hs->control.set(true, "连接被重置");
    // The second argument of set() is the error the fake raises, and it outweighs the true before
    // it. The id http_9 has no record in the table, yet the call reaches the engine and its error
    // text is posted.
    EXPECT_EQ(worker_posts(shared, TaskAction::pause, "http_9", false), (Posts{{"error", "暂停错误: 连接被重置"}}));
}

// The answers depend on what exists on disk, so the test builds a real folder tree: one single
// file, one folder with data inside, and one file outside the save folder.
TEST(OpenTargets, LocationAndFileOfEveryKindOfRecord) {
    ScratchDir dir("open");
    const fs::path save = dir / "save";
    fs::create_directories(save / "多文件" / "sub");
    write_file(save / "single.iso", "x");
    write_file(save / "多文件" / "sub" / "a.bin", "x");
    // This file must exist: the cases that name it then get the save folder because the name leads
    // outside, not because there is nothing to find.
    write_file(dir / "outside.bin", "x");
    const std::string s = save.string();
    const std::string parent = dir.str();
    const std::string missing = (dir / "gone").string();

    struct Case {
        const char* what;
        bool http;
        Json record;
        // nullopt means there is nothing to open. The file answer may be a folder: a multi-file
        // torrent yields its own folder for both questions.
        std::optional<std::string> location, file;
    };
    // HTTP records go by file_path alone: its parent folder is opened even when save_path is
    // missing on disk, and a record with only save_path opens nothing. BitTorrent records join
    // save_path and name. A plain name without data yields the save folder as location and no
    // file, while a name that is absolute, climbs out or has several parts yields the save folder
    // for both.
    const std::vector<Case> cases = {
        {"http file exists", true, {{"file_path", s + "/single.iso"}, {"save_path", missing}}, s, s + "/single.iso"},
        {"http file missing", true, {{"file_path", s + "/later.bin"}, {"save_path", s}}, s, std::nullopt},
        {"http nothing exists", true, {{"file_path", missing + "/x"}, {"save_path", missing}}, std::nullopt,
         std::nullopt},
        {"http no file yet", true, {{"save_path", s}}, std::nullopt, std::nullopt},
        {"bt name unknown", false, {{"save_path", s}, {"name", "未知"}}, s, std::nullopt},
        {"bt single file", false, {{"save_path", s}, {"name", "single.iso"}}, s, s + "/single.iso"},
        {"bt multi-file", false, {{"save_path", s}, {"name", "多文件"}}, s + "/多文件", s + "/多文件"},
        {"bt data not there yet", false, {{"save_path", s}, {"name", "later"}}, s, std::nullopt},
        {"bt nothing exists", false, {{"save_path", missing}, {"name", "x"}}, std::nullopt, std::nullopt},
        {"bt no name", false, {{"save_path", s}}, s, std::nullopt},
        {"bt name climbs out", false, {{"save_path", s}, {"name", "../outside.bin"}}, s, s},
        {"bt name is a path", false, {{"save_path", s}, {"name", "多文件/sub"}}, s, s},
        {"bt name is absolute", false, {{"save_path", s}, {"name", parent + "/outside.bin"}}, s, s},
        {"bt name is dot-dot", false, {{"save_path", s}, {"name", ".."}}, s, s},
        {"only an error", false, {{"error", "下载不存在"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(task_control::open_location_target(c.http, c.record), c.location) << c.what;
        EXPECT_EQ(task_control::open_file_target(c.http, c.record), c.file) << c.what;
    }
    // The rule takes the word shown in the list, not the engine's status: a seeding task, for
    // example, is shown as 做种中.
    EXPECT_TRUE(task_control::opens_on_double_click("已完成"));
    EXPECT_TRUE(task_control::opens_on_double_click("做种中"));
    for (const char* word : {"下载中", "已暂停", "获取元数据", "错误", ""})
        EXPECT_FALSE(task_control::opens_on_double_click(word)) << word;
}

// Fixture for the window tests. Opening the window is left to open_with_tasks(), which each test
// calls first, so that the tables are filled before the window starts reading them.
class TaskControlTest : public WindowTest {
protected:
    fs::path save() const { return dir / "save"; }

    // Three BitTorrent tasks and one HTTP task, all shown.
    void open_with_tasks() {
        fs::create_directories(save());
        // Of the four tasks only bt_b has its data on disk. Nothing is written for 甲, 丙 or
        // gone.bin, and the open and double-click tests rely on that.
        write_file(save() / "done.iso", "x");
        {
            // The lock ends with this block, before the window opens. Held through the wait below,
            // it would shut out any reader that needs the same mutex.
            std::lock_guard<std::mutex> l(bt->mutex);
            bt->table.set("bt_a", {{"status", "downloading"}, {"name", "甲"}, {"save_path", save().string()}});
            bt->table.set("bt_b", {{"status", "seeding"}, {"name", "done.iso"}, {"save_path", save().string()}});
            bt->table.set("bt_c", {{"status", "paused"}, {"name", "丙"}, {"save_path", save().string()}});
        }
        {
            std::lock_guard<std::mutex> l(http->mutex);
            http->table.set("http_1_1", {{"status", "completed"}, {"filename", "gone.bin"},
                                         {"file_path", (save() / "gone.bin").string()}, {"save_path", save().string()}});
        }
        open_ready(fake_services());
        // The rows appear only after the tasks have been collected and a refresh has run, so the
        // helper waits up to ten seconds for all four.
        ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 4; }, std::chrono::milliseconds(10000)));
    }

    // Goes from the id to its row, to the first column's index, to the centre of that cell in
    // viewport coordinates. The id must be in the model, because row_of() gives -1 for an unknown
    // one.
    QPoint row_point(const std::string& id) const {
        const QModelIndex index = window->widgets().task_model->index(window->widgets().task_model->row_of(id), 0);
        return window->widgets().download_tree->visualRect(index).center();
    }

    // A right click as the platform delivers it here: the press, the
    // context-menu request, the release.
    void right_click(const QPoint& pos) {
        // An item view gets its mouse input through its viewport, so the events are sent there.
        // sendEvent() returns after delivery, which lets callers check the menu and the selection
        // at once.
        QWidget* viewport = window->widgets().download_tree->viewport();
        const QPoint global = viewport->mapToGlobal(pos);
        QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, global);
        QCoreApplication::sendEvent(viewport, &event);
        // The last button argument is the set of buttons still held: the right one during the
        // press, none once it is released.
        QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &release);
    }

    // Waits up to ten seconds for exactly this text, the leading "● " included, and returns false
    // if it never comes. Workers report through the queue, so the text is not there right after a
    // click.
    bool status_is(const std::string& text) {
        return wait_until([&] { return status_text() == text; }, std::chrono::milliseconds(10000));
    }
};

TEST_F(TaskControlTest, ButtonsActOnEverySelectedRowAndNothingWithoutSelection) {
    open_with_tasks();
    const std::string before = status_text();
    QTest::mouseClick(window->widgets().pause_btn, Qt::LeftButton);
    QTest::mouseClick(window->widgets().resume_btn, Qt::LeftButton);
    // Nothing should happen here, so there is no condition to wait for. The pause gives a wrongly
    // started worker time to reach the fake before the check.
    QTest::qWait(300);
    EXPECT_TRUE(bt->control.made().empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(status_text(), before);

    window->select_ids({"bt_a", "http_1_1"});
    QTest::mouseClick(window->widgets().pause_btn, Qt::LeftButton);
    // One click has to reach both engines, and either call may be recorded first, so the wait
    // covers both before the exact calls are compared.
    ASSERT_TRUE(wait_until([this] { return bt->control.made().size() == 1 && http->control.made().size() == 1; }));
    EXPECT_EQ(bt->control.made(), std::vector<std::string>{"pause bt_a"});
    EXPECT_EQ(http->control.made(), std::vector<std::string>{"pause http_1_1"});

    // From now on the HTTP fake answers false without raising, which gives the plain failure text
    // and the error colour instead of an error with a cause.
    http->control.set(false);
    window->select_ids({"http_1_1"});
    QTest::mouseClick(window->widgets().resume_btn, Qt::LeftButton);
    EXPECT_TRUE(status_is("● 恢复HTTP下载失败"));
    EXPECT_EQ(window->state().status_color, "#e33c3c");

    // A long engine error is cut on the status line.
    bt->control.set(true, "the session refused the call because the torrent handle went away");
    window->select_ids({"bt_c"});
    QTest::mouseClick(window->widgets().pause_btn, Qt::LeftButton);
    // The cut at 30 characters falls after a space: 暂停错误 with its colon and space takes 6, and
    // "the session refused the " takes the other 24.
    EXPECT_TRUE(status_is("● 暂停错误: the session refused the …")) << status_text();
}

TEST_F(TaskControlTest, RightClickSelectsOnlyThatRowAndItsMenuActsOnIt) {
    open_with_tasks();
    window->select_ids({"bt_a", "bt_b", "bt_c"});
    // Empty space: no menu, the selection stays.
    right_click(QPoint(5, window->widgets().download_tree->viewport()->height() - 3));
    EXPECT_FALSE(window->widgets().context_menu->isVisible());
    EXPECT_EQ(window->selected_ids(), (std::vector<std::string>{"bt_a", "bt_b", "bt_c"}));

    right_click(row_point("bt_b"));
    EXPECT_TRUE(window->widgets().context_menu->isVisible());
    // bt_b was already part of a selection of three, and the right click still narrows it to that
    // one row. A menu action therefore cannot reach bt_a or bt_c.
    EXPECT_EQ(window->selected_ids(), std::vector<std::string>{"bt_b"});
    const auto actions = window->widgets().context_menu->actions();
    ASSERT_EQ(actions.size(), 7);
    std::vector<std::string> captions;
    // Separators have no caption of their own to compare, so each is written as "-". This checks
    // the grouping of the entries along with their order.
    for (QAction* a : actions) captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"暂停", "恢复", "-", "删除任务（保留文件）", "彻底删除（含文件）", "-",
                                                  "打开文件所在目录"}));
    // trigger() runs the action without a click on the menu, so the menu does not close by itself
    // and is hidden by hand before the next step.
    window->widgets().ctx_pause_action->trigger();
    window->widgets().context_menu->hide();
    ASSERT_TRUE(wait_until([this] { return !bt->control.made().empty(); }));
    // The first call has arrived. The extra wait lets a second one show up, had the action also
    // run for the rows selected earlier.
    QTest::qWait(200);
    EXPECT_EQ(bt->control.made(), std::vector<std::string>{"pause bt_b"});

    right_click(row_point("bt_b"));
    window->widgets().ctx_open_location_action->trigger();
    window->widgets().context_menu->hide();
    // The location of bt_b is the folder that holds done.iso, not the file, and it is opened
    // without a worker, so no wait is needed.
    EXPECT_EQ(opened, std::vector<std::string>{save().string()});
}

TEST_F(TaskControlTest, OpenLocationStopsAtARowWhoseStatusQueryFails) {
    open_with_tasks();
    {
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->status_fails_for = "bt_b";
    }
    // All three tasks have the same save folder as their location, so the number of entries in
    // opened, not their text, tells how far the action got.
    window->select_ids({"bt_a", "bt_b", "bt_c"});
    window->widgets().ctx_open_location_action->trigger();
    // bt_a opens; the error at bt_b ends the action, so bt_c is not opened.
    EXPECT_EQ(opened, std::vector<std::string>{save().string()});
    // The failed query ends the action without a message box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TaskControlTest, DeleteAsksFirstAndNoChangesNothing) {
    open_with_tasks();
    // With nothing selected, a delete click gives a notice in a box and on the status line, unlike
    // pause and resume, which stay silent. It asks no question, as there is nothing to confirm.
    window->select_ids({});
    QTest::mouseClick(window->widgets().delete_btn, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "提示");
    EXPECT_EQ(boxes[0].text, "请先选择要删除的任务");
    EXPECT_EQ(status_text(), "● 请先选择要删除的任务");
    EXPECT_EQ(window->state().status_color, "#e0910a");
    EXPECT_TRUE(questions.empty());

    // The fixture now answers questions with no. Each delete button is tried on its own row,
    // because the two ask different questions: one promises to keep the files, the other warns
    // that they go too.
    answer_yes = false;
    window->select_ids({"bt_a"});
    QTest::mouseClick(window->widgets().delete_btn, Qt::LeftButton);
    window->select_ids({"bt_c"});
    QTest::mouseClick(window->widgets().delete_all_btn, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].title, "确认删除");
    EXPECT_EQ(questions[0].text, "确定要删除选中的任务吗？\n\n注意：下载的文件会保留在下载目录中。");
    EXPECT_EQ(questions[1].title, "确认彻底删除");
    EXPECT_EQ(questions[1].text, "确定要彻底删除选中的任务吗？\n\n注意：这将同时删除已下载的文件，此操作不可恢复！");
    QTest::qWait(300);
    EXPECT_EQ(window->widgets().task_model->rowCount(), 4);
    // Refused deletes must leave both sides alone: the four rows are still listed and the torrent
    // engine was never called.
    EXPECT_TRUE(bt->control.made().empty());
}

TEST_F(TaskControlTest, DeleteWithFilesTakesRowsOutAtOnceAndReportsEachTask) {
    open_with_tasks();
    window->select_ids({"bt_a", "http_1_1"});
    // The click runs the whole delete on the UI thread: the rows are gone
    // before any worker's message is drained.
    QTest::mouseClick(window->widgets().delete_all_btn, Qt::LeftButton);
    EXPECT_EQ(window->widgets().task_model->ids(), (std::vector<std::string>{"bt_b", "bt_c"}));
    // This text is set by the click itself and stays until a worker's message replaces it, so it
    // has to be checked before anything here waits.
    EXPECT_EQ(status_text(), "● 正在删除任务…");
    EXPECT_EQ(window->state().status_color, "#e0910a");
    ASSERT_TRUE(wait_until([this] {
        return bt->control.made().size() == 1 && http->control.made().size() == 1;
    }));
    // The trailing 1 is the fake's record of delete_files being true. The delete that keeps the
    // files is recorded with 0 further down.
    EXPECT_EQ(bt->control.made(), std::vector<std::string>{"remove bt_a 1"});
    EXPECT_EQ(http->control.made(), std::vector<std::string>{"remove http_1_1 1"});
    // Two workers report, and each message replaces the one before. Which comes last is not fixed,
    // so either success text is accepted.
    EXPECT_TRUE(wait_until([this] {
        return status_text() == "● 已彻底删除HTTP任务" || status_text() == "● 已彻底删除BT任务";
    })) << status_text();
    // The refreshes after the workers never bring the rows back.
    QTest::qWait(2500);
    EXPECT_EQ(window->widgets().task_model->ids(), (std::vector<std::string>{"bt_b", "bt_c"}));

    // Keeping the files: the engine is told so.
    window->select_ids({"bt_c"});
    QTest::mouseClick(window->widgets().delete_btn, Qt::LeftButton);
    // The recorded calls add up over the whole test, so the second removal is awaited as size 2
    // and read at index 1.
    ASSERT_TRUE(wait_until([this] { return bt->control.made().size() == 2; }));
    EXPECT_EQ(bt->control.made()[1], "remove bt_c 0");
    EXPECT_TRUE(status_is("● 已删除BT任务"));
}

TEST_F(TaskControlTest, DeleteThatLeavesFilesWarnsInsteadOfSuccess) {
    open_with_tasks();
    // The engine reports success but names one file it could not delete. That is enough to turn
    // the result into a warning, shown in the warning colour.
    bt->control.set(true, "", {(save() / "甲" / "locked.bin").string()});
    window->select_ids({"bt_a"});
    QTest::mouseClick(window->widgets().delete_all_btn, Qt::LeftButton);
    EXPECT_TRUE(status_is("● 任务已删除，但部分文件未能删除")) << status_text();
    EXPECT_EQ(window->state().status_color, "#e0910a");
}

TEST_F(TaskControlTest, DoubleClickOpensOnlyFinishedTasksWithFilesOnDisk) {
    open_with_tasks();
    QWidget* viewport = window->widgets().download_tree->viewport();
    // Each of these rows fails for its own reason: bt_a is still downloading, bt_c is paused, and
    // http_1_1 is completed but its gone.bin is not on disk.
    for (const char* id : {"bt_a", "bt_c", "http_1_1"}) QTest::mouseDClick(viewport, Qt::LeftButton, {}, row_point(id));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(5, viewport->height() - 3));
    EXPECT_TRUE(opened.empty());
    // bt_b is the row that does open, so this shows that the right button is ignored even there.
    QTest::mouseDClick(viewport, Qt::RightButton, {}, row_point("bt_b"));
    EXPECT_TRUE(opened.empty());
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, row_point("bt_b"));
    // A double click opens the file itself, while the menu's open-location action opens the folder
    // around it.
    EXPECT_EQ(opened, std::vector<std::string>{(save() / "done.iso").string()});
}

}  // namespace
}  // namespace sorvane::test
