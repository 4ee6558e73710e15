// The window with the real engines in their loopback profile: the BitTorrent
// engine loaded as the program loads it (the module from the program folder),
// a seeder on 127.0.0.1, and the HTTP engine against a server on 127.0.0.1.

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "core/format.h"
#include "http_downloader/http_downloader.h"
#include "support/http_test_server.h"
#include "support/lt_seeder.h"
#include "tarvel/engines/engine_selection.h"
#include "support/loopback_profiles.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;


// These tests run whole downloads through the window: a link goes into the entry, buttons are
// clicked, and results are read from the task table, the status line, the engines and the files on
// disk. Servers and seeders are slowed where a test must catch a transfer halfway, so sizes, rates
// and waiting times belong together. Engine files and the task lists live in the fixture's scratch
// folder, which lets a second window in the same test find what the first one saved.
class RealEnginesTest : public WindowTest {
protected:
    AppServices real_services(int torrent_port = 0) {
        AppServices s;
        TorrentEngineOptions options = loopback_torrent_options(dir.path());
        if (torrent_port > 0) options.listen_interfaces = "127.0.0.1:" + std::to_string(torrent_port);
        s.engines = select_torrent_engine(TORRENT_MODULE_DIR, options);
        // Copied into the factory by value, because the factory runs after this function has
        // returned.
        const std::string files = dir.str();
        s.make_http_engine = [files](const std::string& folder) {
            HttpEngineOptions options;
            options.program_dir = files;
            options.connect_timeout = std::chrono::milliseconds(2000);
            options.read_timeout = std::chrono::milliseconds(5000);
            options.retry_delay = std::chrono::milliseconds(100);
            return std::unique_ptr<HttpDownloadEngine>(new HTTPDownloader(folder, options));
        };
        return with_recorders(std::move(s));
    }

    // The row of `id` once `accept` holds for it (the periodic refresh only).
    std::vector<std::string> row_when(const std::string& id,
                                      const std::function<bool(const std::vector<std::string>&)>& accept,
                                      int ms = 60000) {
        // Holds the latest row seen. When the time runs out, that row is returned although
        // `accept` refused it, so callers check the column again; it stays empty if the task never
        // had a row.
        std::vector<std::string> last;
        wait_until(
            [&] {
                const int r = window->widgets().task_model->row_of(id);
                // The task may not have reached the table yet; that counts as not accepted, and
                // the wait goes on.
                if (r < 0) return false;
                last = rows()[static_cast<std::size_t>(r)];
                return accept(last);
            },
            std::chrono::milliseconds(ms));
        return last;
    }

    // Selects the task's row and clicks `button`; a delete's question is
    // answered yes by the fixture.
    void click_on(const std::string& id, QPushButton* button) {
        // The buttons act on the selection, so it is confirmed before the click. A fatal failure
        // here leaves only this helper: the click is skipped and the caller goes on to its own
        // check.
        window->select_ids({id});
        ASSERT_EQ(window->selected_ids(), std::vector<std::string>{id});
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Compares the whole line, bullet included. The result is returned and not asserted, so that a
    // caller can print the text that was there instead.
    bool status_becomes(const std::string& text, int ms = 20000) {
        return wait_until([&] { return status_text() == text; }, std::chrono::milliseconds(ms));
    }
    // A number of the engine's record of `id` stays the same for 1.5 s.
    template <class Read>
    void expect_still(const Read& read, const char* what) {
        // qWait() keeps the event loop running between the two readings, so the window's refresh
        // goes on as usual while nothing may be transferred.
        const auto before = read();
        QTest::qWait(1500);
        EXPECT_EQ(read(), before) << what << " moved while paused";
    }
};

// At 96 KiB/s the 3 MiB would take about 32 seconds, so the pause falls in the middle of the
// transfer. The first task is deleted without its file and a second one with it, which shows the
// two delete buttons side by side.
TEST_F(RealEnginesTest, HttpTaskPausesResumesToTheSameBytesAndDeletesWithAndWithoutItsFile) {
    std::string data(3 * 1024 * 1024 + 5, '\0');
    // The i / 11 term shifts the pattern, so it does not repeat every 256 bytes: byte 0 is 0 while
    // byte 256 is 23. Data resumed at a wrong offset would therefore rarely compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 37 + i / 11) & 0xFF);
    // Atomic because the request handler may read it on a server thread while the test changes it.
    std::atomic<std::size_t> rate{96 * 1024};
    // The handler refers to `data` and `rate`, which are declared earlier and so outlive the
    // server.
    HttpTestServer server([&](const SeenRequest& request) {
        ScriptedResponse r = serve_bytes(request, data, true);
        // The rate is read once for each GET, so a change affects later requests and not a
        // response already under way.
        if (request.method == "GET") r.bytes_per_second = rate.load();
        return r;
    });
    open_ready(real_services());
    press_start(server.url("/pause/report.bin"));
    ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 1; }, std::chrono::milliseconds(20000)));
    const std::string id = window->widgets().task_model->id_at(0);
    // Some progress has to be visible first; a pause at 0.0% would leave nothing to resume.
    row_when(id, [](const auto& r) { return r[4] != "0.0%"; }, 20000);

    click_on(id, window->widgets().pause_btn);
    ASSERT_TRUE(status_becomes("● 已暂停HTTP下载")) << status_text();
    EXPECT_EQ(window->state().status_color, "#0cb07b");
    EXPECT_EQ(row_when(id, [](const auto& r) { return r[2] == "已暂停"; })[2], "已暂停");
    QTest::qWait(500);  // bytes already in flight land
    expect_still([&] { return js_number(window->shared()->http_downloader()->get_download_status(id), "downloaded_size"); },
                 "downloaded_size");

    // Set before the resume click, because the resumed request picks up the rate when it arrives.
    rate = 0;
    click_on(id, window->widgets().resume_btn);
    ASSERT_TRUE(status_becomes("● 已恢复HTTP下载")) << status_text();
    row_when(id, [](const auto& r) { return r[2] == "已完成"; }, 60000);
    const fs::path file = fs::path(window->shared()->download_dir()) / "report.bin";
    // Comparing all bytes reveals a gap or an overlap at the point where the transfer was resumed.
    EXPECT_EQ(read_file(file), data);

    // "删除任务" keeps the file.
    click_on(id, window->widgets().delete_btn);
    // Checked without waiting: the row must be gone when the click returns, while the status line
    // may follow later.
    EXPECT_EQ(window->widgets().task_model->row_of(id), -1);
    ASSERT_TRUE(status_becomes("● 已删除HTTP任务")) << status_text();
    EXPECT_TRUE(fs::exists(file));
    // The engine answers with an "error" member for an id it no longer knows.
    EXPECT_TRUE(window->shared()->http_downloader()->get_download_status(id).contains("error"));

    // "彻底删除" removes it.
    press_start(server.url("/pause/second.bin"));
    // The first row is gone by now, so a count of one means the second task, and row 0 is its row.
    ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 1; }, std::chrono::milliseconds(20000)));
    const std::string second = window->widgets().task_model->id_at(0);
    row_when(second, [](const auto& r) { return r[2] == "已完成"; }, 60000);
    const fs::path second_file = fs::path(window->shared()->download_dir()) / "second.bin";
    ASSERT_TRUE(fs::exists(second_file));
    click_on(second, window->widgets().delete_all_btn);
    ASSERT_TRUE(status_becomes("● 已彻底删除HTTP任务")) << status_text();
    EXPECT_FALSE(fs::exists(second_file));
    // The file of the first task must survive, so the removal is limited to the selected task's
    // own file.
    EXPECT_TRUE(fs::exists(file));
}

// Sets or clears the immutable flag; false where the file system has none.
bool set_immutable(const fs::path& file, bool on) {
    // The quotes keep a path with spaces together as one word. Error output is dropped because the
    // exit status alone decides the result.
    const std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + file.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

TEST_F(RealEnginesTest, AFileTheEngineCannotDeleteGivesTheWarning) {
    const std::string data(64 * 1024, 'k');
    HttpTestServer server([&](const SeenRequest& request) { return serve_bytes(request, data, true); });
    open_ready(real_services());
    press_start(server.url("/locked.bin"));
    ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 1; }, std::chrono::milliseconds(20000)));
    const std::string id = window->widgets().task_model->id_at(0);
    row_when(id, [](const auto& r) { return r[2] == "已完成"; }, 30000);
    const fs::path file = fs::path(window->shared()->download_dir()) / "locked.bin";
    ASSERT_TRUE(fs::exists(file));
    // Root deletes past any permission: only the immutable flag stops it.
    if (!set_immutable(file, true)) GTEST_SKIP() << "no immutable flag on this file system";
    click_on(id, window->widgets().delete_all_btn);
    // Both results are stored and judged only after the flag is cleared. A fatal assertion in
    // between would leave an immutable file that the scratch folder's clean-up could not remove.
    const bool warned = status_becomes("● 任务已删除，但部分文件未能删除");
    const bool still_there = fs::exists(file);
    set_immutable(file, false);
    EXPECT_TRUE(warned) << status_text();
    EXPECT_EQ(window->state().status_color, "#e0910a");
    EXPECT_TRUE(still_there);
}

// At 128 KiB/s the 3 MiB need about 24 seconds, which leaves time to pause halfway. The torrent is
// then resumed to its end, deleted without its data, added again over that data, and finally
// deleted together with it.
TEST_F(RealEnginesTest, TorrentPausesResumesToTheSameBytesAndDeletesWithAndWithoutItsData) {
    LoopbackSeeder seeder(dir / "seed", 3 * 1024 * 1024 + 77, "暂停测试.bin");
    seeder.throttle_upload(128 * 1024);
    // A known listening port: after a pause the library waits a minute
    // before it dials the peer again, so the seeder dials the engine.
    const int port = closed_loopback_port();
    AppServices s = real_services(port);
    // Without the module the selection would supply the simulation engine, and no data would move;
    // the load error is printed to tell why.
    ASSERT_TRUE(s.engines.torrent_available) << s.engines.load_error;
    open_ready(std::move(s));
    // A torrent task is listed under its info hash, so the id is known before the task exists.
    const std::string id = seeder.info_hash();
    press_start(seeder.magnet());
    ASSERT_TRUE(status_becomes("● 已开始BT下载")) << status_text();
    EXPECT_EQ(row_when(id, [](const auto& r) { return r[2] == "下载中" && r[4] != "0.0%"; })[2], "下载中");

    click_on(id, window->widgets().pause_btn);
    ASSERT_TRUE(status_becomes("● 已暂停BT下载")) << status_text();
    EXPECT_EQ(row_when(id, [](const auto& r) { return r[2] == "已暂停"; })[2], "已暂停");
    QTest::qWait(500);
    // Measured at the seeder and not in the engine, so a counter that merely stopped being updated
    // could not pass for a pause.
    expect_still([&] { return seeder.uploaded(); }, "the seeder's upload");

    // Lifted before the resume, so that the remaining data arrives well within the 60 seconds
    // allowed below.
    seeder.unthrottle();
    click_on(id, window->widgets().resume_btn);
    ASSERT_TRUE(status_becomes("● 已恢复BT下载")) << status_text();
    // Comes after the resumed status, when the engine's task is running again and can take up the
    // connection.
    seeder.connect_to(port);
    ASSERT_EQ(row_when(id, [](const auto& r) { return r[2] == "做种中"; }, 60000)[2], "做种中");
    const fs::path data = fs::path(window->shared()->download_dir()) / "暂停测试.bin";
    EXPECT_TRUE(same_content(seeder.file(), data));

    click_on(id, window->widgets().delete_btn);
    ASSERT_TRUE(status_becomes("● 已删除BT任务")) << status_text();
    EXPECT_TRUE(fs::exists(data));

    // Added again, it finds its data and seeds; "彻底删除" takes the data too.
    window->widgets().magnet_entry->setPlainText(QString::fromStdString(seeder.magnet()));
    clock += 60;  // past the intake's repeat guard
    QTest::mouseClick(window->widgets().add_btn, Qt::LeftButton);
    ASSERT_TRUE(status_becomes("● 已开始BT下载")) << status_text();
    ASSERT_EQ(row_when(id, [](const auto& r) { return r[2] == "做种中"; }, 60000)[2], "做种中");
    click_on(id, window->widgets().delete_all_btn);
    ASSERT_TRUE(status_becomes("● 已彻底删除BT任务")) << status_text();
    EXPECT_FALSE(fs::exists(data));
}

// Follows one magnet link from the entry to a seeding row, then compares the file with the
// seeder's and looks into the task list written by the close.
TEST_F(RealEnginesTest, MagnetOfALoopbackSeederEndsSeeding) {
    LoopbackSeeder seeder(dir / "seed", 3 * 1024 * 1024 + 123, "公开数据集.bin");
    AppServices s = real_services();
    ASSERT_TRUE(s.engines.torrent_available) << s.engines.load_error;
    open_ready(std::move(s));
    // Tells the real engine from the simulation engine, which would announce itself on this line.
    ASSERT_EQ(status_text(), "● 就绪");

    window->widgets().magnet_entry->setPlainText(QString::fromStdString(seeder.magnet()));
    QTest::mouseClick(window->widgets().add_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([this] { return status_text() == "● 已开始BT下载"; }, std::chrono::milliseconds(20000))) << status_text();
    EXPECT_EQ(window->state().status_color, "#0cb07b");
    // Waited for separately, as the entry need not be empty yet when the status line changes.
    ASSERT_TRUE(wait_until([this] { return window->widgets().magnet_entry->toPlainText().isEmpty(); }));

    const auto row = row_when(seeder.info_hash(), [](const auto& r) { return r[2] == "做种中"; });
    // Fatal, because the columns are indexed below and a task that never showed up gives an empty
    // row.
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[1], "公开数据集.bin");
    EXPECT_EQ(row[2], "做种中");
    EXPECT_EQ(row[4], "100.0%");
    EXPECT_EQ(row[5], window->shared()->format_size(static_cast<double>(seeder.size())));
    // The size is 3 MiB and 123 bytes, or 3145851 bytes; divided by 1048576 that is 3.0001, shown
    // with two decimals.
    EXPECT_EQ(row[5], "3.00 MB");
    EXPECT_TRUE(same_content(seeder.file(), fs::path(window->shared()->download_dir()) / "公开数据集.bin"));

    // Closing saves the task file with the seeding task.
    window->widgets().root->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    const Json saved = Json::parse(read_file(dir / ".tasks.json"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["download_id"], seeder.info_hash());
}

// Follows an HTTP link at full speed from the entry to a completed row. The file takes its name
// from the last part of the URL, and its bytes must equal those served.
TEST_F(RealEnginesTest, HttpUrlOfALoopbackServerEndsCompletedWithTheSameBytes) {
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    HttpTestServer server([&](const SeenRequest& request) { return serve_bytes(request, data, true); });

    open_ready(real_services());
    const std::string url = server.url("/files/report.bin");
    press_start(url);
    ASSERT_TRUE(wait_until([this] { return status_text() == "● 已开始HTTP下载"; }, std::chrono::milliseconds(20000))) << status_text();
    ASSERT_TRUE(wait_until([this] { return window->widgets().magnet_entry->toPlainText().isEmpty(); }));

    ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 1; }, std::chrono::milliseconds(5000)));
    const std::string id = window->widgets().task_model->id_at(0);
    // The id carries the prefix of HTTP tasks, unlike a torrent task's info hash.
    EXPECT_EQ(id.rfind("http_", 0), 0u);
    const auto row = row_when(id, [](const auto& r) { return r[2] == "已完成"; }, 30000);
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[1], "report.bin");
    EXPECT_EQ(row[3], "HTTP");
    EXPECT_EQ(row[4], "100.0%");
    EXPECT_EQ(read_file(fs::path(window->shared()->download_dir()) / "report.bin"), data);

    window->widgets().root->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    // HTTP tasks are saved in a file of their own beside the torrent list.
    EXPECT_TRUE(fs::exists(dir / ".http_tasks.json"));
}

// Two windows run one after the other on the same scratch folder. At 64 KiB/s the 1 MiB takes
// about 16 seconds, so the first window closes on an unfinished task.
TEST_F(RealEnginesTest, UnfinishedHttpTaskComesBackPausedAfterARestart) {
    const std::string data(1024 * 1024, 'x');
    HttpTestServer server([&](const SeenRequest& request) {
        ScriptedResponse r = serve_bytes(request, data, true);
        if (request.method == "GET") r.bytes_per_second = 64 * 1024;  // still running when the window closes
        return r;
    });
    open_ready(real_services());
    press_start(server.url("/big.bin"));
    ASSERT_TRUE(wait_until([this] { return window->widgets().task_model->rowCount() == 1; }, std::chrono::milliseconds(10000)));
    const std::string id = window->widgets().task_model->id_at(0);
    // Waits for visible progress, so that the task saved by the close is one that had really
    // begun.
    const auto row = row_when(id, [](const auto& r) { return r[4] != "0.0%"; }, 10000);
    EXPECT_EQ(row[2], "下载中");
    window->widgets().root->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    // Brings the first run to its end before a second window opens on the same task files.
    close_and_drain();

    // The next start restores it paused, under its id, and it stays paused.
    open_ready(real_services());
    ASSERT_TRUE(wait_until([&] { return window->widgets().task_model->row_of(id) >= 0; }, std::chrono::milliseconds(5000)));
    // Leaves time for a transfer that was wrongly started again to show in the table.
    QTest::qWait(300);
    // Read once and not waited for, because the row has to be paused already at this point.
    const auto again = rows()[static_cast<std::size_t>(window->widgets().task_model->row_of(id))];
    EXPECT_EQ(again[1], "big.bin");
    EXPECT_EQ(again[2], "已暂停");
}

}  // namespace
}  // namespace sorvane::test
