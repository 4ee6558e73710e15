// The main window as built: layout fields, theme, timers, status line and queue.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "tarvel/gui/status_texts.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

// Builds the main window on fake services and checks what it shows and which hooks it calls.
// Construction starts no engine: that happens from a timer once the event loop turns, so tests of
// the bare window use open() and tests that need engines use open_ready(). A test that replaces a
// hook does so before the services are moved into the window. Messages on the shared queue are
// also drained by the event loop, so the tests wait for an empty queue before they read the status
// line.
TEST_F(WindowTest, BuildsTheWindowWithItsNamedWidgets) {
    open(fake_services());
    RootWindow* root = window->widgets().root;
    EXPECT_EQ(root->windowTitle().toStdString(), "Sorvane下载器 v1.2.5");
    EXPECT_EQ(root->size(), QSize(880, 560));
    EXPECT_EQ(root->minimumSize(), QSize(880, 560));
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(root->windowOpacity(), 1.0);

    for (const char* name : {"settings_btn", "help_btn", "footer_label", "dir_label", "magnet_entry", "add_btn",
                             "nav_status", "clear_btn", "clipboard_btn", "total_speed_label", "total_upload_label",
                             "filter_all", "filter_downloading", "filter_completed", "download_tree", "pause_btn",
                             "resume_btn", "delete_btn", "delete_all_btn"}) {
        EXPECT_NE(root->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    }
    EXPECT_EQ(status_text(), "● 就绪");
    EXPECT_EQ(window->state().status_color, "#0cb07b");
    EXPECT_EQ(window->widgets().total_speed_label->text().toStdString(), "↓ 0 KB/s");
    EXPECT_EQ(window->widgets().total_upload_label->text().toStdString(), "↑ 0 KB/s");
    // A dynamic property that was never set reads as false, so this check, not the next one, shows
    // that the filter buttons carry the property at all.
    EXPECT_TRUE(window->widgets().filter_all->property("active").toBool());
    EXPECT_FALSE(window->widgets().filter_downloading->property("active").toBool());
    EXPECT_EQ(window->widgets().add_btn->text().toStdString(), "开始下载");
    EXPECT_TRUE(window->widgets().add_btn->isEnabled());
    EXPECT_TRUE(window->clipboard_var());
    EXPECT_EQ(window->widgets().dir_label->text().toStdString(), (dir / "downloads").string());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "downloads"));
    EXPECT_EQ(window->state().current_filter, "all");
    EXPECT_EQ(window->state().current_download_limit, 51200);
    EXPECT_EQ(window->state().current_upload_limit, 1024);
    EXPECT_EQ(window_palette().size(), 10u);
    EXPECT_EQ(window_palette().at("accent"), window_palette().at("warning"));

    // Nothing has started before the event loop ran.
    EXPECT_FALSE(window->state()._core_ready);
    EXPECT_EQ(window->shared()->downloader(), nullptr);
}

TEST(WindowGeometry, CentresWithFloorHalves) {
    EXPECT_EQ(main_window_geometry(1920, 1080), "880x560+520+260");
    EXPECT_EQ(main_window_geometry(881, 561), "880x560+0+0");
    // The offset is the difference to the screen halved and rounded down, also below zero: 799 -
    // 880 = -81 gives -41, where C++ integer division would give -40. The '+' stays in front of a
    // negative offset.
    EXPECT_EQ(main_window_geometry(799, 479), "880x560+-41+-41");
    EXPECT_EQ(main_window_geometry(800, 480), "880x560+-40+-40");
}

TEST_F(WindowTest, StartUpStagesAreLoggedInOrder) {
    std::vector<std::string> stages;
    AppServices s = fake_services();
    s.boot_log = [&](const std::string& stage) { stages.push_back(stage); };
    open_ready(std::move(s));
    // The fourth stage is logged only after the event loop has run the engine start-up, so a plain
    // open() would see three.
    EXPECT_EQ(stages, (std::vector<std::string>{"Tk 窗口对象创建完成", "主界面控件构建完成", "主窗口已显示（用户可见）",
                                                "下载引擎初始化完成"}));
}

TEST_F(WindowTest, UnusableDownloadFolderFallsBackToDotDownloads) {
    // The fallback folder is relative to the working directory, which belongs to the whole
    // process. It is moved into the scratch folder for this test and put back at the end.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // No folder can be created below a regular file, whatever rights the user has, so the default
    // folder is unusable for root as well.
    write_file(dir / "plain_file", "x");
    AppServices s = fake_services();
    s.default_download_dir = (dir / "plain_file" / "below").string();
    open(std::move(s));
    EXPECT_EQ(window->shared()->download_dir(), "./downloads");
    EXPECT_EQ(window->widgets().dir_label->text().toStdString(), "./downloads");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "downloads"));
    std::filesystem::current_path(cwd);
}

TEST_F(WindowTest, ExistingFileNamedLikeTheFolderCountsAsPresent) {
    // Existence alone satisfies the window: the path is kept although it is a regular file, and no
    // fallback takes place.
    write_file(dir / "taken", "x");
    AppServices s = fake_services();
    s.default_download_dir = (dir / "taken").string();
    open(std::move(s));
    EXPECT_EQ(window->shared()->download_dir(), (dir / "taken").string());
}

TEST_F(WindowTest, FolderLabelOpensTheCurrentFolder) {
    open_ready(fake_services());
    // Changed after the window was built, so the recorded path shows that a click uses the current
    // shared folder and not the one from construction.
    window->shared()->set_download_dir("/elsewhere");
    QTest::mouseClick(window->widgets().dir_label, Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{"/elsewhere"}));
}

// --- status line and message queue ---

// The line's text itself: status_texts_test.cpp.
TEST_F(WindowTest, StatusLineShowsItsTextCutAndPlainAndKeepsItsColour) {
    open(fake_services());
    const std::string long_text(40, 'x');
    window->update_status(long_text, "#e33c3c");
    EXPECT_EQ(status_text(), status_line_text(long_text));
    // An empty text still leaves the bullet and the blank behind it.
    window->update_status("");
    EXPECT_EQ(status_text(), "● ");
    EXPECT_EQ(window->state().status_color, "#e33c3c");  // no colour: it keeps the one it had
    // In plain text mode the label shows the tags as characters instead of rendering them.
    window->update_status("<b>bold</b>", "#0cb07b");
    EXPECT_EQ(window->widgets().nav_status->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->state().status_color, "#0cb07b");
}

TEST_F(WindowTest, QueueMessagesReachTheStatusLineInOrder) {
    open(fake_services());
    auto& q = window->shared()->message_queue;
    q.put("error", "坏了");
    // The wait turns the event loop in this same thread, so when it returns the drain callback has
    // finished and the message it took is on the status line.
    ASSERT_TRUE(wait_until([&] { return q.empty(); }));
    EXPECT_EQ(status_text(), "● 坏了");
    EXPECT_EQ(window->state().status_color, "#e33c3c");

    q.put("warning", "小心");
    ASSERT_TRUE(wait_until([&] { return q.empty(); }));
    EXPECT_EQ(window->state().status_color, "#e0910a");

    // An unknown kind is not dropped: its text is shown in a colour of its own, neither the error
    // nor the warning one.
    q.put("odd_kind", "其他");
    ASSERT_TRUE(wait_until([&] { return q.empty(); }));
    EXPECT_EQ(status_text(), "● 其他");
    EXPECT_EQ(window->state().status_color, "#1c2738");

    // However many drains the ten messages take, the last one put must be the one left showing.
    for (int i = 0; i < 10; ++i) q.put("success", "消息" + std::to_string(i));
    ASSERT_TRUE(wait_until([&] { return q.empty(); }));
    EXPECT_EQ(status_text(), "● 消息9");
    EXPECT_EQ(window->state().status_color, "#0cb07b");

    // A "refresh" is taken from the queue without touching the status line; were it shown like the
    // others, its empty text would leave only the bullet.
    q.put("refresh", "");
    ASSERT_TRUE(wait_until([&] { return q.empty(); }));
    EXPECT_EQ(status_text(), "● 消息9");
}

TEST_F(WindowTest, ShowWarningOpensABoxThenWritesTheStatusLine) {
    std::string status_during_box;
    // The recorder sees the status line as it was while the box was open.
    AppServices s = fake_services();
    // This hook replaces the fixture's recorder, so it has to store the box itself.
    s.message_box = [&](QWidget*, BoxKind kind, const std::string& title, const std::string& text) {
        boxes.push_back({kind, title, text});
        status_during_box = status_text();
    };
    open(std::move(s));
    window->show_warning("注意");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "提示");
    EXPECT_EQ(boxes[0].text, "注意");
    EXPECT_EQ(status_during_box, "● 就绪");
    EXPECT_EQ(status_text(), "● 注意");
    EXPECT_EQ(window->state().status_color, "#e0910a");
}

TEST_F(WindowTest, AFailingCallbackNeitherEscapesNorStopsTheQueue) {
    AppServices s = fake_services();
    bool hook_ran = false;
    s.check_network_then_update = [&](SimpleTorrentDownloaderGUI&) {
        // Set before the throw, so the wait below ends although the callback never returns
        // normally.
        hook_ran = true;
        throw std::runtime_error("network hook failed");
    };
    open_ready(std::move(s));
    ASSERT_TRUE(wait_until([&] { return hook_ran; }));
    // Put after the failure, so it can reach the status line only if the queue is still being
    // drained.
    window->shared()->message_queue.put("success", "之后");
    ASSERT_TRUE(wait_until([&] { return window->shared()->message_queue.empty(); }));
    EXPECT_EQ(status_text(), "● 之后");
}

}  // namespace
}  // namespace sorvane::test

namespace sorvane::test {
namespace {

TEST_F(WindowTest, TimersRunInTheirOrder) {
    using Clock = std::chrono::steady_clock;
    AppServices s = fake_services();
    Clock::time_point built, engine_start, network_check;
    bool queue_untouched_at_start = false;
    // Copied out first and captured by value: the wrapper overwrites this member, so calling
    // through the member would call the wrapper again.
    auto make = s.engines.make_torrent_engine;
    s.engines.make_torrent_engine = [&, make](const std::string& folder) {
        engine_start = Clock::now();
        // The one message put after open() is still there. Had a drain run before the engine
        // start-up, the size would be 0.
        queue_untouched_at_start = window->shared()->message_queue.size() == 1;
        return make(folder);
    };
    s.check_network_then_update = [&](SimpleTorrentDownloaderGUI&) { network_check = Clock::now(); };
    // Taken before the window arms its timers, so a slow construction can
    // only make the measured delays longer.
    built = Clock::now();
    open(std::move(s));
    // Queued before the event loop first turns, so the message is waiting ahead of both timers.
    window->shared()->message_queue.put("success", "排队");
    // A default time_point means that the hook has not run yet.
    ASSERT_TRUE(wait_until([&] { return network_check != Clock::time_point(); }));
    // The engine start-up (50 ms) ran before the first drain (100 ms).
    EXPECT_TRUE(queue_untouched_at_start);
    // Only lower bounds are checked, since a busy machine can delay a timer by any amount. The
    // limits leave 5 ms below the 50 ms timer and 10 ms below the 1.5 s one.
    EXPECT_GE(engine_start - built, std::chrono::milliseconds(45));
    EXPECT_GE(network_check - built, std::chrono::milliseconds(1490));
    EXPECT_EQ(status_text(), "● 排队");  // the drain came after the start-up's "就绪"
}

TEST_F(WindowTest, InputMethodIsSwitchedOffAroundTheRootWindow) {
    std::vector<int> calls;
    AppServices s = fake_services();
    s.disable_ime = [&](int thread) { calls.push_back(thread); };
    open(std::move(s));
    // Comparing the whole vector fixes the number of calls as well as their order, -1 before 0.
    EXPECT_EQ(calls, (std::vector<int>{-1, 0}));
}

TEST_F(WindowTest, TheProgramsMessageBoxShowsOutsideTextAsPlainText) {
    AppServices s = fake_services();
    s.message_box = nullptr;  // the real box
    open(std::move(s));
    std::string title, text;
    // Starts as the wrong value, so PlainText at the end can only have been read from the box.
    Qt::TextFormat format = Qt::RichText;
    // show_warning() blocks in the box's nested event loop, so the reader must be scheduled
    // beforehand. Its accept() ends that loop, and the locals it captures are still alive because
    // the call has not returned.
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                title = box->windowTitle().toStdString();
                text = box->text().toStdString();
                format = box->textFormat();
                box->accept();
            }
        }
    });
    window->show_warning("<a href='x'>服务器</a>");
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(text, "<a href='x'>服务器</a>");
    EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
}  // namespace sorvane::test
