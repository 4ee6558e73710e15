// Engine start-up after the window is shown, and the shutdown.
#include <algorithm>
#include <thread>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "tarvel/engines/engine_selection.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

// These tests open a window on chosen services, let the start-up run, and then read what it left
// behind: status line, recorded boxes, shared state and the fakes' counters. Services are prepared
// before the window opens, because the start-up takes its engine factories from them. Closing goes
// through the root widget, and the exit statuses it asks for collect in `exits`. Tests that open
// several windows in one body call close_and_drain() between rounds, and replace or clear whatever
// the fixture gathered in the round before.
class LifecycleTest : public WindowTest {
protected:
    // Services as the program makes them when its engine module is missing:
    // the simulation engine, keeping its files in the scratch folder.
    AppServices simulation_services() {
        // Starts from the fakes and replaces just the engine selection, so the HTTP side stays a
        // fake.
        AppServices s = fake_services();
        TorrentEngineOptions options;
        options.program_dir = dir.str();
        // The path names nothing in the scratch folder, so loading fails and the selection falls
        // back to the simulation engine.
        s.engines = select_torrent_engine((dir / "no_module_here").string(), options);
        return s;
    }
};

// The state during start-up is gone once open_ready() returns, so a wrapper around the torrent
// factory samples the button and the status line at the moment the engine is made. It then calls
// the wrapped factory, and the start-up goes on to its normal end.
TEST_F(LifecycleTest, StartButtonIsDisabledWhileTheEnginesStart) {
    AppServices s = fake_services();
    bool disabled = false;
    std::string status_during;
    // Copied out before the member is overwritten; a call through `s` inside the wrapper would
    // reach the wrapper itself or a moved-from object.
    auto make = s.engines.make_torrent_engine;
    s.engines.make_torrent_engine = [&, make](const std::string& folder) {
        disabled = !window->widgets().add_btn->isEnabled() && window->widgets().add_btn->cursor().shape() == Qt::ForbiddenCursor;
        status_during = status_text();
        return make(folder);
    };
    open_ready(std::move(s));
    EXPECT_TRUE(disabled);
    EXPECT_EQ(status_during, "● 正在初始化下载引擎…");
    EXPECT_TRUE(window->widgets().add_btn->isEnabled());
    EXPECT_EQ(window->widgets().add_btn->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(status_text(), "● 就绪");
    EXPECT_EQ(window->state().status_color, "#0cb07b");
    EXPECT_TRUE(window->shared()->collector_running.load());
    EXPECT_NE(window->shared()->http_downloader(), nullptr);
    EXPECT_TRUE(boxes.empty());
}

// The status line is read before and after the box arrives, so a box that overwrote the
// announcement would be noticed.
TEST_F(LifecycleTest, SimulationEngineIsAnnouncedOnStatusLineAndInABox) {
    open_ready(simulation_services());
    EXPECT_EQ(status_text(), "● 模拟模式（无libtorrent）");
    EXPECT_EQ(window->state().status_color, "#e33c3c");
    EXPECT_TRUE(window->widgets().add_btn->isEnabled());
    // The box may come after open_ready() has returned. The assertion is fatal because boxes[0] is
    // read next.
    ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].title, "下载引擎未加载");
    EXPECT_EQ(boxes[0].kind, BoxKind::warning);
    // rfind() with position 0 tests for a prefix; whatever follows the blank line is left open.
    EXPECT_EQ(boxes[0].text.rfind("libtorrent 下载引擎加载失败，已降级到模拟模式。\n\n", 0), 0u);
    EXPECT_EQ(status_text(), "● 模拟模式（无libtorrent）");
}

// A throwing torrent factory ends the start-up for both engines: the HTTP engine is absent too,
// although its own factory is a working fake. The button is enabled again all the same.
TEST_F(LifecycleTest, EngineConstructionFailureLeavesNoEngines) {
    AppServices s = fake_services();
    s.engines.make_torrent_engine = [](const std::string&) -> std::unique_ptr<BitTorrentEngine> {
        throw std::runtime_error("库加载失败");
    };
    open_ready(std::move(s));
    EXPECT_EQ(status_text(), "● 初始化失败");
    EXPECT_EQ(window->state().status_color, "#e33c3c");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "初始化错误");
    EXPECT_EQ(boxes[0].kind, BoxKind::error);
    EXPECT_EQ(boxes[0].text.rfind("下载器初始化失败:\n\n库加载失败\n\n", 0), 0u);
    EXPECT_EQ(window->shared()->downloader(), nullptr);
    EXPECT_EQ(window->shared()->http_downloader(), nullptr);
    EXPECT_FALSE(window->shared()->collector_running.load());
    // Zero shows that neither the collector nor another counted thread was left running.
    EXPECT_EQ(window->shared()->background_threads->load(), 0);
    EXPECT_TRUE(window->widgets().add_btn->isEnabled());
}

// The failure text comes from what() for a standard exception. A thrown int has none, so the fixed
// text for an unknown error takes its place, and the hint follows in both cases.
TEST_F(LifecycleTest, EngineFailureOfAnyKindShowsTheInstallationHint) {
    for (const bool std_exception : {true, false}) {
        // Boxes add up over the rounds; without this the second round would count two.
        boxes.clear();
        AppServices s = fake_services();
        s.engines.make_torrent_engine = [std_exception](const std::string&) -> std::unique_ptr<BitTorrentEngine> {
            if (std_exception) throw std::runtime_error("库加载失败");
            // An int does not derive from std::exception, so a handler for that type alone would
            // let it through.
            throw 42;
        };
        open_ready(std::move(s));
        EXPECT_EQ(status_text(), "● 初始化失败");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "初始化错误");
        const std::string what = std_exception ? "库加载失败" : "未知错误";
        EXPECT_EQ(boxes[0].text.rfind("下载器初始化失败:\n\n" + what + "\n\n", 0), 0u) << boxes[0].text;
        // The two-line hint follows the failure's text.
        const std::string hint = boxes[0].text.substr(("下载器初始化失败:\n\n" + what + "\n\n").size());
        EXPECT_NE(hint.find("libtorrent"), std::string::npos) << hint;
        EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 1) << hint;
        close_and_drain();
    }
}

// Unlike a torrent engine failure, this one is not fatal to the start-up: the status line still
// says ready, no HTTP engine is set and the torrent engine stays.
TEST_F(LifecycleTest, HttpEngineFailureStillEndsReady) {
    AppServices s = fake_services();
    s.make_http_engine = [](const std::string&) -> std::unique_ptr<HttpDownloadEngine> {
        throw std::runtime_error("no http");
    };
    open_ready(std::move(s));
    EXPECT_EQ(status_text(), "● 就绪");
    EXPECT_EQ(window->shared()->http_downloader(), nullptr);
    EXPECT_NE(window->shared()->downloader(), nullptr);
}

// Each row gives the engine's saved settings and what must come of them in the window state, the
// folder label and both engines. Limits and folder are judged apart: in the last row the folder is
// refused, yet the limits 7 and 8 are applied.
TEST_F(LifecycleTest, SavedSettingsAreApplied) {
    // A path that exists but is a plain file cannot serve as the download folder.
    const std::string a_file = (dir / "saved-as-folder.txt").string();
    write_file(a_file, "a file, not a folder");
    struct Case {
        Json settings;
        std::int64_t down, up;
        // True when the saved folder replaces the start folder; false when the start folder must
        // remain.
        bool folder_changes;
    } cases[] = {
        // A folder missing now is applied: the engines create it.
        {{{"download_rate_limit", 0}, {"upload_rate_limit", 0}, {"download_dir", "/saved/folder"}}, 0, 0, true},
        {{{"download_rate_limit", 300}, {"upload_rate_limit", 20}, {"download_dir", ""}}, 300, 20, false},
        {{{"auto_seeding_duration", -1}}, 0, 0, false},  // limits missing count as 0
        {{{"download_rate_limit", 7}, {"upload_rate_limit", 8}, {"download_dir", a_file}}, 7, 8, false},
    };
    for (const auto& c : cases) {
        // Fresh states for each round, so a limit left by the round before cannot satisfy a check.
        // They are replaced before fake_services() is called, and the settings are in place before
        // the start-up reads them.
        bt = std::make_shared<FakeTorrentState>();
        http = std::make_shared<FakeHttpState>();
        bt->settings = c.settings;
        open_ready(fake_services());
        const std::string start_folder = (dir / "downloads").string();
        EXPECT_EQ(window->state().current_download_limit, c.down) << c.settings.dump();
        EXPECT_EQ(window->state().current_upload_limit, c.up);
        EXPECT_EQ(bt->limit_down, c.down);
        EXPECT_EQ(http->limit_down, c.down);
        EXPECT_EQ(http->limit_up, c.up);
        const std::string expected = c.folder_changes ? "/saved/folder" : start_folder;
        EXPECT_EQ(window->shared()->download_dir(), expected);
        EXPECT_EQ(window->widgets().dir_label->text().toStdString(), expected);
        EXPECT_EQ(bt->download_dir, expected);
        close_and_drain();
    }
}

// Having no settings differs from having settings without limits: the latter count as 0, as in the
// third row of the test above, while here the HTTP engine gets 51200 and 1024.
TEST_F(LifecycleTest, WithoutSettingsTheHttpEngineGetsTheStartLimits) {
    open_ready(fake_services());
    EXPECT_EQ(http->limit_down, 51200);
    EXPECT_EQ(http->limit_up, 1024);
    EXPECT_EQ(bt->limit_down, -1);  // the BitTorrent engine keeps its own defaults
}

TEST_F(LifecycleTest, SavedTasksAreRestoredBeforeTheCollectorStarts) {
    // The adjacent raw strings join into one JSON list with a single task. The file must be there
    // before the window opens, since the restore is part of the start-up.
    write_file(dir / ".tasks.json",
               R"([{"download_id":"test_1234","magnet":"magnet:?xt=urn:btih:1&dn=saved","status":"downloading",)"
               R"("progress":0,"name":"saved","size":0,"save_path":"/x","seeding_stopped":false,"completed_time":null}])");
    open_ready(simulation_services());
    // An empty pending list together with one id shows that the saved entry was turned into a task
    // and not just read.
    EXPECT_TRUE(window->shared()->downloader()->pending_tasks().empty());
    ASSERT_EQ(window->shared()->downloader()->download_ids().size(), 1u);
    // The first snapshot already holds the restored task.
    ASSERT_TRUE(wait_until([this] {
        std::lock_guard<std::mutex> l(window->shared()->download_data_lock);
        return window->shared()->download_data_cache != nullptr;
    }));
    // Taken only after the wait has ended: its condition locks the same mutex, which is not
    // recursive, and the collector needs it to store a snapshot.
    std::lock_guard<std::mutex> l(window->shared()->download_data_lock);
    EXPECT_EQ(window->shared()->download_data_cache->data.size(), 1u);
}

// Both files give two entries. The object has two members; the text has two characters, although
// they take six bytes in UTF-8, so the count goes by characters and not by bytes.
TEST_F(LifecycleTest, ATaskFileThatIsNoListStillReachesTheRestore) {
    // An object or a text in place of the list: each member name or character
    // is reported as a failed entry, as the restore reports any odd entry.
    struct Case {
        const char* file;
        const char* start_line;
    };
    const Case cases[] = {
        {R"({"a": 1, "b": 2})", "[恢复] 开始恢复 2 个BT任务...\n"},
        {R"("任务")", "[恢复] 开始恢复 2 个BT任务...\n"},
    };
    for (const auto& c : cases) {
        write_file(dir / ".tasks.json", c.file);
        // The restore prints during the start-up, so the capture has to begin before the window
        // opens.
        testing::internal::CaptureStdout();
        open_ready(simulation_services());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.start_line), std::string::npos) << out;
        std::size_t failures = 0;
        // Counts the failure lines. Going on one byte past a hit is enough, because the searched
        // text begins with a bracket that does not occur in it again.
        for (std::size_t at = out.find("[恢复] 恢复BT任务失败: "); at != std::string::npos;
             at = out.find("[恢复] 恢复BT任务失败: ", at + 1)) {
            ++failures;
        }
        EXPECT_EQ(failures, 2u) << out;
        EXPECT_NE(out.find("[恢复] BT任务恢复完成，共 0 个\n"), std::string::npos) << out;
        EXPECT_TRUE(window->shared()->downloader()->download_ids().empty());
        close_and_drain();
    }
}

// Each engine gets a task after the start-up, because the close skips the save of an engine
// without tasks.
TEST_F(LifecycleTest, CloseSavesTasksAndEndsWithStatusZero) {
    open_ready(fake_services());
    bt->table.set("aaaa", {{"status", "downloading"}});
    http->table.set("http_1_1", {{"status", "paused"}});
    window->widgets().root->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(bt->save_calls, 1);
    EXPECT_EQ(bt->stop_calls, 1);
    EXPECT_EQ(http->save_calls, 1);
    EXPECT_TRUE(window->state().closed);
    EXPECT_FALSE(window->widgets().root->isVisible());
    EXPECT_FALSE(window->shared()->collector_running.load());
}

// Runs the close with two failure settings of the fake torrent engine. The save counter still
// reads 1, so the attempt was made, and the failure keeps neither the stop nor the HTTP save from
// following.
TEST_F(LifecycleTest, AFailedSaveAtCloseStillSavesTheOtherEngineAndCloses) {
    for (const int failure : {1, 2}) {
        bt = std::make_shared<FakeTorrentState>();
        http = std::make_shared<FakeHttpState>();
        // The whole vector is compared below, so a status from the round before would make the
        // second round fail.
        exits.clear();
        open_ready(fake_services());
        bt->save_failure = failure;
        bt->table.set("aaaa", {{"status", "downloading"}});
        http->table.set("http_1_1", {{"status", "paused"}});
        window->widgets().root->close();
        EXPECT_EQ(exits, std::vector<int>{0}) << failure;
        EXPECT_EQ(bt->save_calls, 1);
        EXPECT_EQ(bt->stop_calls, 1);
        EXPECT_EQ(http->save_calls, 1);
        EXPECT_TRUE(window->state().closed);
        EXPECT_FALSE(window->widgets().root->isVisible());
        close_and_drain();
    }
}

// Stopping the torrent engine does not depend on there being tasks; saving does.
TEST_F(LifecycleTest, CloseWithNoTasksWritesNothing) {
    open_ready(fake_services());
    window->widgets().root->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(bt->save_calls, 0);
    EXPECT_EQ(bt->stop_calls, 1);
    EXPECT_EQ(http->save_calls, 0);
}

// Uses open() instead of open_ready(), so the close comes before any engine exists.
TEST_F(LifecycleTest, CloseBeforeTheStartUpSavesNothing) {
    open(fake_services());
    window->widgets().root->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    // qWait() runs the event loop, which gives a timer that is still pending the chance to fire.
    QTest::qWait(150);  // the start-up timer no longer acts
    EXPECT_EQ(window->shared()->downloader(), nullptr);
    EXPECT_FALSE(window->state()._core_ready);
    EXPECT_EQ(bt->save_calls, 0);
    EXPECT_EQ(bt->stop_calls, 0);
}

TEST_F(LifecycleTest, SimulationEngineTaskFileIsWrittenOnlyWithTasks) {
    // No task: an earlier task file stays byte for byte.
    const std::string earlier = "[\n  {\"download_id\": \"kept\"}\n]";
    write_file(dir / ".tasks.json", earlier);
    open_ready(simulation_services());
    // Empties whatever the restore left pending from the earlier file, so the close finds no task
    // of either kind.
    window->shared()->downloader()->set_pending_tasks(Json::array());
    window->widgets().root->close();
    EXPECT_EQ(read_file(dir / ".tasks.json"), earlier);
    close_and_drain();

    // With a task the file is written.
    std::filesystem::remove(dir / ".tasks.json");
    open_ready(simulation_services());
    press_start("magnet:?xt=urn:btih:1&dn=ubuntu");
    // The close must not come before the task exists, or nothing would be written.
    ASSERT_TRUE(wait_until([this] { return status_text() == "● 已开始BT下载"; }));
    window->widgets().root->close();
    const Json saved = Json::parse(read_file(dir / ".tasks.json"));
    ASSERT_EQ(saved.size(), 1u);
    // The name is the `dn` value of the magnet link.
    EXPECT_EQ(saved[0]["name"], "ubuntu");
}

// The gate holds a worker inside the engine's add call while the window closes. Exit status and
// save are checked with the worker still blocked, and the gate is opened only afterwards.
TEST_F(LifecycleTest, CloseDoesNotWaitForRunningWorkers) {
    Gate gate;
    // The fake keeps a pointer to this local gate, so the worker has to be finished before the
    // test body ends; the wait for zero threads below sees to that.
    bt->add_gate = &gate;
    open_ready(fake_services());
    bt->table.set("aaaa", {{"status", "downloading"}});
    press_start("magnet:?xt=urn:btih:1");
    ASSERT_GE(window->shared()->background_threads->load(), 2);  // collector and the blocked worker
    window->widgets().root->close();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(bt->save_calls, 1);
    // At least one thread is still counted, so the close returned without waiting for the worker.
    EXPECT_GE(window->shared()->background_threads->load(), 1);

    // The worker finishes after the close: its hand-off no longer acts.
    gate.open();
    ASSERT_TRUE(wait_until([this] { return window->shared()->background_threads->load() == 0; }));
    QTest::qWait(50);
    // A hand-off that still acted would have emptied the entry, as a successful start does in an
    // open window.
    EXPECT_EQ(window->widgets().magnet_entry->toPlainText().toStdString(), "magnet:?xt=urn:btih:1");
}

TEST_F(LifecycleTest, RunReturnsTheEventLoopStatusAfterClose) {
    open_ready(fake_services());
    // The close has to happen inside the event loop that run() starts, so it is put on a timer
    // before run() blocks.
    QTimer::singleShot(20, window->widgets().root, [this] { window->widgets().root->close(); });
    EXPECT_EQ(window->run(), 0);
    EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace sorvane::test
