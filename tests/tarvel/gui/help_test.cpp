// The help menu, the about box, the user agreement, and the window's network
// and update checks against an update service of the test on loopback.
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <fstream>

#include "platform/installer.h"
#include "tarvel/gui/help/help_texts.h"
#include "update/update_fixture.h"
#include "version/version.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

using namespace std::chrono_literals;

// The tests drive the main window through its help functions and judge it by what the user would
// see: recorded message boxes, dialogs, the status line and the process exit. Update checks run on
// a background thread against a scripted loopback server, so a test starts a check, lets the event
// loop run until a condition holds, and then compares. A repeating timer in the fixture answers
// update dialogs as they appear, which leaves the test body free to wait for the result.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        // The piece after the last newline is kept even when it is empty: "a\n" gives "a" and "",
        // and an empty text gives one empty line. The line counts below rely on this.
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

ScriptedResponse json_reply(const std::string& body) {
    ScriptedResponse r = ScriptedResponse::text(200, body);
    // The assignment replaces whatever headers the text reply had, so the content type is not sent
    // twice.
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

// Adds to the window fixture a timer that reads and answers update dialogs, services whose
// installer steps are stubs, and a helper that runs one check to its end. Tests choose the answer
// through `press_download` and read the results from `dialogs` and `started`.
class HelpTest : public WindowTest {
protected:
    // Every update dialog that opens is read and then left by "稍后再说",
    // or by "下载并安装" when `press_download` is set.
    struct DialogSeen {
        std::string current, latest;
    };
    std::vector<DialogSeen> dialogs;
    bool press_download = false;
    QTimer dialog_reader;
    // Paths handed to the installer stub of `services_with`; a test that puts in its own stub
    // leaves this list alone.
    std::vector<std::string> started;

    void SetUp() override {
        // Polling from a timer works even while a dialog is modal, because a nested event loop
        // still delivers timeouts. A direct call from the test body would have to wait until the
        // dialog had closed.
        QObject::connect(&dialog_reader, &QTimer::timeout, [this] {
            // The timer runs from the start of the test, also while no window is open.
            if (!window) return;
            for (QDialog* d : window->root->findChildren<QDialog*>(QStringLiteral("update_dialog"))) {
                if (!d->isVisible()) continue;
                auto* download = d->findChild<QPushButton*>(QStringLiteral("download_btn"));
                // A dialog whose button reads something else is not waiting for this answer.
                // Without the test, one dialog could be recorded and clicked again at a later
                // tick.
                if (download->text() != QStringLiteral("下载并安装")) continue;
                // The labels are read before the click, since the click may close the dialog they
                // belong to.
                dialogs.push_back({d->findChild<QLabel*>(QStringLiteral("current_version_label"))->text().toStdString(),
                                   d->findChild<QLabel*>(QStringLiteral("latest_version_label"))->text().toStdString()});
                if (press_download) {
                    download->click();
                } else {
                    d->findChild<QPushButton*>(QStringLiteral("later_btn"))->click();
                }
            }
        });
        dialog_reader.start(20);
    }

    AppServices services_with(const update::UpdateOptions& options) {
        AppServices s = fake_services();
        // Only the checks a test starts itself; the offline test turns the
        // start-up sequence back on.
        s.check_network_then_update = [](SimpleTorrentDownloaderGUI&) {};
        // The options must be stored before the two stubs below, which are written into the stored
        // copy.
        s.update = options;
        // Accepting any file lets a test serve plain filler bytes as the installer.
        s.update->verify_installer = [](const platform::InstallerFile&, std::string*) { return true; };
        s.update->start_installer = [this](const platform::InstallerFile& f, std::string*) {
            started.push_back(f.path());
            return true;
        };
        return s;
    }

    // Runs a check and waits until its worker has ended and its outcome is in.
    void check_and_settle(bool manual) {
        // Taken before the check starts, so that a return to this count means the check's worker
        // has ended. The short wait afterwards lets the event loop handle what the worker posted.
        const int before = window->background_thread_count();  // the collector's
        window->check_for_update(manual);
        ASSERT_TRUE(wait_until([&] { return window->background_thread_count() == before; }, 15000));
        QTest::qWait(100);
    }
};

TEST_F(HelpTest, HelpMenuOpensBelowTheLabelWithItsThreeEntries) {
    open_ready(fake_services());
    // The label sits at the window's right edge; moved left, the menu fits
    // on the (small) offscreen screen and is not pushed back by the toolkit.
    for (const QPoint shift : {QPoint(-300, 0), QPoint(40, 25)}) {
        window->root->move(window->root->pos() + shift);
        QTest::qWait(20);
        window->show_help_menu();
        QMenu* menu = nullptr;
        ASSERT_TRUE(wait_until([&] {
            // A menu from the round before may still exist as a hidden child, so the visible one
            // is picked rather than the first one found.
            for (QMenu* m : window->root->findChildren<QMenu*>(QStringLiteral("help_menu")))
                if (m->isVisible()) menu = m;
            return menu != nullptr;
        }));
        std::vector<std::string> entries;
        for (QAction* a : menu->actions()) entries.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        EXPECT_EQ(entries, (std::vector<std::string>{"检查更新", "-", "用户协议", "-", "关于"}));
        const QPoint corner = window->help_btn->mapToGlobal(QPoint(0, 0));
        // The menu's top left corner must meet the label's bottom left corner in screen
        // coordinates.
        EXPECT_EQ(menu->pos(), QPoint(corner.x(), corner.y() + window->help_btn->height()));
        menu->hide();
        QTest::qWait(20);
    }
}

TEST_F(HelpTest, AboutShowsTheVersionAndContactLines) {
    open_ready(fake_services());
    window->show_help_menu();
    QMenu* menu = window->root->findChild<QMenu*>(QStringLiteral("help_menu"));
    ASSERT_TRUE(menu);
    // The about entry is the last action, so it can be triggered without knowing its index among
    // the separators.
    menu->actions().back()->trigger();
    ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].kind, BoxKind::information);
    EXPECT_EQ(boxes[0].title, "关于");
    const auto lines = lines_of(boxes[0].text);
    // Expected layout: the version, a blank, two filled lines, a blank and two more filled lines.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], std::string("Sorvane下载器 v") + APP_VERSION);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[4], "");
    for (int i : {2, 3, 5, 6}) EXPECT_FALSE(lines[i].empty()) << i;
    EXPECT_EQ(boxes[0].text, help::about_text());
}

TEST_F(HelpTest, AgreementComesFromLicenseFileOrTheBuiltInText) {
    struct Case {
        std::optional<std::string> file;  // none: no LICENSE.txt
        std::string expected;
    };
    // A missing file and an empty one differ: the first falls back to the built-in text, the
    // second shows an empty agreement.
    const std::vector<Case> cases = {
        {std::nullopt, help::builtin_agreement_text()},
        {std::string("自定义协议\n第二行"), "自定义协议\n第二行"},
        {std::string(), ""},
    };
    open_ready(fake_services());
    for (const auto& c : cases) {
        // Clears the file of the round before; removing one that doesn't exist is no error.
        std::filesystem::remove(dir / "LICENSE.txt");
        if (c.file) write_file(dir / "LICENSE.txt", *c.file);
        window->root->move(window->root->pos() + QPoint(30, 20));  // centred where the window is now
        window->show_user_agreement();
        QDialog* agreement = window->root->findChild<QDialog*>(QStringLiteral("agreement_window"));
        ASSERT_TRUE(agreement);
        EXPECT_TRUE(boxes.empty()) << last_box_text();
        EXPECT_EQ(agreement->findChild<QPlainTextEdit*>()->toPlainText().toStdString(), c.expected);
        EXPECT_TRUE(agreement->findChild<QPlainTextEdit*>()->isReadOnly());
        EXPECT_EQ(agreement->windowTitle().toStdString(), "用户协议");
        EXPECT_EQ(agreement->size(), QSize(500, 400));
        // Half of the spare width and height lies on either side: over a window 900 wide the
        // dialog starts 200 to the right of its left edge.
        EXPECT_EQ(agreement->pos(), QPoint(window->root->x() + (window->root->width() - 500) / 2,
                                           window->root->y() + (window->root->height() - 400) / 2));
        // Modal: the main window takes no input while it is open.
        EXPECT_EQ(QApplication::activeModalWidget(), agreement);
        auto* agree = agreement->findChild<QPushButton*>(QStringLiteral("agree_btn"));
        EXPECT_EQ(agree->text().toStdString(), "我已阅读并同意");
        QTest::mouseClick(agree, Qt::LeftButton);
        // Waiting until the dialog is no longer a child, not merely hidden, keeps the next round
        // from finding the old one.
        ASSERT_TRUE(wait_until([this] {
            return window->root->findChild<QDialog*>(QStringLiteral("agreement_window")) == nullptr;
        }));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    const std::string builtin = help::builtin_agreement_text();
    EXPECT_EQ(builtin.rfind("Sorvane下载器 用户许可协议\n\n", 0), 0u);
    for (const char* head : {"\n一、软件许可\n", "\n二、使用限制\n", "\n三、免责声明\n", "\n四、隐私声明\n"})
        EXPECT_NE(builtin.find(head), std::string::npos) << head;
    // Compares the tail of the text, so the closing sentence must be the very end, with no newline
    // after it.
    EXPECT_EQ(builtin.substr(builtin.size() - std::string("\n\n继续使用本软件即表示您同意以上条款。").size()),
              "\n\n继续使用本软件即表示您同意以上条款。");
}

TEST_F(HelpTest, AgreementFileThatIsNotUtf8GivesTheErrorBoxAndNoWindow) {
    // The bytes ff and fe can't occur in UTF-8, so decoding has to fail whatever stands before
    // them.
    write_file(dir / "LICENSE.txt", "协议\xff\xfe");
    open_ready(fake_services());
    window->show_user_agreement();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::error);
    EXPECT_EQ(boxes[0].title, "错误");
    EXPECT_EQ(boxes[0].text.rfind("无法显示用户协议: ", 0), 0u);
    EXPECT_NE(boxes[0].text.find("UTF-8"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(window->root->findChild<QDialog*>(QStringLiteral("agreement_window")), nullptr);
}

TEST_F(HelpTest, ManualCheckReportsEveryOutcomeAndTheSilentOneNothing) {
    std::string reply;
    int status = 200;
    // One server serves all rounds; the handler reads `status` and `reply` by reference, so they
    // are set before each check.
    auto service = https_test_server([&](const SeenRequest&) {
        return status == 200 ? json_reply(reply) : ScriptedResponse::text(status, "no");
    });
    struct Case {
        std::string base;
        int status;
        std::string reply;
        BoxKind kind;
        std::string text_prefix;
    };
    // Cases run from no connection through a refused request, broken JSON and JSON of the wrong
    // kind to a refusal by the service and a valid "no update". Only the start of the text is
    // compared, which leaves the parser's own wording open.
    const std::vector<Case> cases = {
        {kClosedLoopback, 200, "", BoxKind::error, "检查更新失败:\n检查失败: 连接失败"},
        {service->base_url(), 403, "", BoxKind::error, "检查更新失败:\n请求被拒绝"},
        {service->base_url(), 200, "not json", BoxKind::error, "检查更新失败:\n检查失败: [json.exception.parse_error"},
        {service->base_url(), 200, "[]", BoxKind::error, "检查更新失败:\n回复不是 JSON 对象"},
        {service->base_url(), 200, R"({"success": false, "message": "维护中"})", BoxKind::error, "检查更新失败:\n维护中"},
        {service->base_url(), 200, R"({"success": true, "data": {"has_update": false}})", BoxKind::information,
         "当前已是最新版本！"},
    };
    for (const auto& c : cases) {
        status = c.status;
        reply = c.reply;
        open_ready(services_with(loopback_update_options(c.base, dir.str())));
        // The list lives in the fixture and would otherwise carry the box of the round before into
        // the count.
        boxes.clear();
        check_and_settle(true);
        ASSERT_EQ(boxes.size(), 1u) << c.text_prefix;
        EXPECT_EQ(boxes[0].kind, c.kind);
        EXPECT_EQ(boxes[0].title, "检查更新");
        EXPECT_EQ(boxes[0].text.rfind(c.text_prefix, 0), 0u) << boxes[0].text;
        if (c.kind == BoxKind::error) {
            EXPECT_EQ(boxes[0].text.find("当前已是最新版本"), std::string::npos);
        }
        // The same outcome again without the manual flag; the count must stay at the one box of
        // the manual check.
        check_and_settle(false);
        EXPECT_EQ(boxes.size(), 1u) << c.text_prefix;  // silent: nothing
        close_and_drain();
    }
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(HelpTest, AnOfferOpensTheDialogInBothModes) {
    auto service = https_test_server([](const SeenRequest&) {
        return json_reply(R"({"success": true, "data": {"has_update": true, "client_version": "1.2.5",)"
                          R"( "current_version": "9.9.9"}})");
    });
    open_ready(services_with(loopback_update_options(service->base_url(), dir.str())));
    // The silent check comes first, so one dialog is expected after it and two after the manual
    // one.
    for (bool manual : {false, true}) {
        window->check_for_update(manual);
        ASSERT_TRUE(wait_until([&] { return dialogs.size() == (manual ? 2u : 1u); }, 15000));
        // The next check starts only after the window has let go of the dialog.
        ASSERT_TRUE(wait_until([&] { return !window->update_dialog_open(); }));
    }
    // In the reply `current_version` is the newest release and `client_version` the one in use:
    // 9.9.9 appears as the latest, 1.2.5 as the current.
    EXPECT_EQ(dialogs[0].latest, "最新版本: v9.9.9");
    EXPECT_EQ(dialogs[1].current, "当前版本: v1.2.5");
    EXPECT_TRUE(boxes.empty()) << last_box_text();
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(exits.empty());
}

TEST_F(HelpTest, OfflineStartShowsOneBoxRetriesSilentlyAndChecksOnceTheServiceIsUp) {
    std::atomic<bool> up{false};
    std::atomic<int> checks{0};
    auto service = https_test_server([&](const SeenRequest& r) {
        // Requests for this path are connection probes; anything else counts as an update check.
        if (r.target == "/auth.php") return ScriptedResponse::text(up ? 200 : 500, "probe");
        ++checks;
        return json_reply(R"({"success": true, "data": {"has_update": false}})");
    });
    AppServices s = services_with(loopback_update_options(service->base_url(), dir.str()));
    s.check_network_then_update = nullptr;  // the window's own start-up sequence
    open_ready(std::move(s));
    ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }, 15000));
    EXPECT_EQ(boxes[0].kind, BoxKind::warning);
    EXPECT_EQ(boxes[0].title, "无网络连接");
    EXPECT_EQ(boxes[0].text, "当前无网络连接，请检查网络后重试。\n\n本地功能可正常使用。");
    EXPECT_EQ(status_text(), "● 网络不可用，部分功能受限");
    EXPECT_EQ(window->status_color(), window->colors.at("warning"));
    // Several silent retries (every 300 ms here) change nothing.
    const std::size_t probes_before = service->request_count();
    // At least three more requests must come in. As `checks` is still 0 afterwards, they were all
    // probes.
    ASSERT_TRUE(wait_until([&] { return service->request_count() >= probes_before + 3; }, 15000));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(status_text(), "● 网络不可用，部分功能受限");
    EXPECT_EQ(checks.load(), 0);

    // The next retry now succeeds, which must lead to one check and the ready status without
    // another box.
    up = true;
    ASSERT_TRUE(wait_until([&] { return checks.load() == 1; }, 15000));
    ASSERT_TRUE(wait_until([this] { return status_text() == "● 就绪"; }));
    EXPECT_EQ(window->status_color(), window->colors.at("success"));
    const std::size_t after = service->request_count();
    // Longer than three retry intervals of 300 ms, so a retry timer left running would show in the
    // count.
    QTest::qWait(1000);  // no further probes or checks
    EXPECT_EQ(service->request_count(), after);
    EXPECT_EQ(checks.load(), 1);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(HelpTest, AVerifiedInstallerIsStartedAfterTheTasksAreSavedThenTheProcessEnds) {
    const std::string installer(12000, 'I');
    // The reply must contain the server's own address, which is known only once it runs. The
    // handler therefore shares a string that is filled in afterwards.
    auto base = std::make_shared<std::string>();
    auto service = https_test_server([base, installer](const SeenRequest& r) {
        if (r.target == "/setup.exe") return ScriptedResponse::text(200, installer);
        return json_reply(R"({"success": true, "data": {"has_update": true, "update_url": ")" + *base +
                          R"(/setup.exe"}})");
    });
    *base = service->base_url();
    {
        // The table is changed under the engine's mutex, as other threads may use it. This gives
        // the save a task to work on.
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.set("6f0c2d4e8a1b3c5d7e9f0a1b2c3d4e5f6a7b8c9d", {{"status", "downloading"}, {"name", "a"}});
    }
    // The refused start comes first because it leaves the process running; the second round goes
    // through to the exit.
    for (bool start_fails : {true, false}) {
        AppServices s = services_with(loopback_update_options(service->base_url(), dir.str()));
        if (start_fails) {
            s.update->start_installer = [](const platform::InstallerFile&, std::string* error) {
                *error = "测试：拒绝启动";
                return false;
            };
        }
        open_ready(std::move(s));
        boxes.clear();
        press_download = true;
        // The counter runs on over both rounds, so each round compares with its own starting
        // value.
        const int saves_before = bt->save_calls;
        window->check_for_update(true);
        if (start_fails) {
            ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }, 15000));
            EXPECT_EQ(boxes[0].title, "错误");
            EXPECT_EQ(boxes[0].text, "无法启动安装程序: 测试：拒绝启动");
            EXPECT_TRUE(exits.empty());
            EXPECT_FALSE(window->closed());  // the program runs on
        } else {
            ASSERT_TRUE(wait_until([this] { return !exits.empty(); }, 15000));
            EXPECT_EQ(exits, std::vector<int>{0});
            // Exactly one entry, since the first round's stub refused without recording anything.
            EXPECT_EQ(started, std::vector<std::string>{(dir / "sorvane_update.exe").string()});
            EXPECT_TRUE(window->closed());
            EXPECT_TRUE(boxes.empty()) << last_box_text();
        }
        // Holds for both rounds: tasks are saved and the engine is stopped even when the installer
        // then fails to start.
        EXPECT_GT(bt->save_calls.load(), saves_before);
        EXPECT_GE(bt->stop_calls.load(), 1);
        close_and_drain();
    }
}

}  // namespace
}  // namespace sorvane::test
