// The help menu, the about box, the user agreement, and the window's network
// and update checks against an update service of the test on loopback.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <fstream>
#include <stdexcept>

#include "core/text.h"
#include "platform/installer.h"
#include "support/deep_json.h"
#include "tarvel/gui/help/help_texts.h"
#include "update/slow_check.h"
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

// The longest stretch the UI thread went without serving its timers, measured
// by a 10 ms timer's gaps while it runs.
class StallMeter {
public:
    StallMeter() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (clock_.isValid()) longest_ms_ = std::max(longest_ms_, clock_.restart());
            else clock_.start();
        });
        timer_.start(10);
    }
    qint64 longest_ms() const { return longest_ms_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ms_ = 0;
};

// The standard output and error of the process while it lives.
class CapturedOutput {
public:
    CapturedOutput() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~CapturedOutput() { text(); }
    // Ends the capture (once) and returns both streams.
    const std::string& text() {
        if (!done_) {
            done_ = true;
            text_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        }
        return text_;
    }

private:
    bool done_ = false;
    std::string text_;
};

class HelpTest : public WindowTest {
protected:
    // Every update dialog that opens is read and then left by "稍后再说",
    // or by "下载并安装" when `press_download` is set; or, with `on_dialog`
    // set, handed to it every 20 ms while it is visible (the dialog runs its
    // own event loop: a test reaches it only through timers).
    struct DialogSeen {
        std::string current, latest;
    };
    std::vector<DialogSeen> dialogs;
    bool press_download = false;
    std::function<void(QDialog*)> on_dialog;
    QTimer dialog_reader;
    std::vector<std::string> started;

    void TearDown() override {
        WindowTest::TearDown();
        EXPECT_TRUE(installer_workers_ended());
    }

    void SetUp() override {
        QObject::connect(&dialog_reader, &QTimer::timeout, [this] {
            if (!window) return;
            for (QDialog* d : window->widgets().root->findChildren<QDialog*>(QStringLiteral("update_dialog"))) {
                if (!d->isVisible()) continue;
                if (on_dialog) {
                    on_dialog(d);
                    continue;
                }
                auto* download = d->findChild<QPushButton*>(QStringLiteral("download_btn"));
                if (download->text() != QStringLiteral("下载并安装")) continue;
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
        const int before = window->shared()->background_threads->load();  // the collector's
        window->check_for_update(manual);
        ASSERT_TRUE(wait_until([&] { return window->shared()->background_threads->load() == before; }, std::chrono::milliseconds(15000)));
        QTest::qWait(100);
    }
};

TEST_F(HelpTest, HelpMenuOpensBelowTheLabelWithItsThreeEntries) {
    open_ready(fake_services());
    // The label sits at the window's right edge; moved left, the menu fits
    // on the (small) offscreen screen and is not pushed back by the toolkit.
    for (const QPoint shift : {QPoint(-300, 0), QPoint(40, 25)}) {
        window->widgets().root->move(window->widgets().root->pos() + shift);
        QTest::qWait(20);
        window->show_help_menu();
        QMenu* menu = nullptr;
        ASSERT_TRUE(wait_until([&] {
            for (QMenu* m : window->widgets().root->findChildren<QMenu*>(QStringLiteral("help_menu")))
                if (m->isVisible()) menu = m;
            return menu != nullptr;
        }));
        std::vector<std::string> entries;
        for (QAction* a : menu->actions()) entries.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        EXPECT_EQ(entries, (std::vector<std::string>{"检查更新", "-", "用户协议", "-", "关于"}));
        const QPoint corner = window->widgets().help_btn->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(menu->pos(), QPoint(corner.x(), corner.y() + window->widgets().help_btn->height()));
        menu->hide();
        QTest::qWait(20);
    }
}

TEST_F(HelpTest, TheMenusCheckEntryRunsTheCheckThatReportsEveryOutcome) {
    auto service = https_test_server(
        [](const SeenRequest&) { return json_reply(R"({"success": true, "data": {"has_update": false}})"); });
    open_ready(services_with(loopback_update_options(service->base_url(), dir.str())));
    window->show_help_menu();
    QMenu* menu = window->widgets().root->findChild<QMenu*>(QStringLiteral("help_menu"));
    ASSERT_TRUE(menu);
    QAction* check = menu->actions().front();
    ASSERT_EQ(check->text().toStdString(), "检查更新");
    check->trigger();
    // The silent check would show nothing for this reply.
    ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }, std::chrono::milliseconds(15000)));
    EXPECT_EQ(boxes[0].kind, BoxKind::information);
    EXPECT_EQ(boxes[0].title, "检查更新");
    EXPECT_EQ(boxes[0].text, "当前已是最新版本！");
    EXPECT_EQ(service->request_count(), 1u);
}

TEST_F(HelpTest, AboutShowsTheVersionAndContactLines) {
    open_ready(fake_services());
    window->show_help_menu();
    QMenu* menu = window->widgets().root->findChild<QMenu*>(QStringLiteral("help_menu"));
    ASSERT_TRUE(menu);
    menu->actions().back()->trigger();
    ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].kind, BoxKind::information);
    EXPECT_EQ(boxes[0].title, "关于");
    const auto lines = lines_of(boxes[0].text);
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
    const std::vector<Case> cases = {
        {std::nullopt, help::builtin_agreement_text()},
        {std::string("自定义协议\n第二行"), "自定义协议\n第二行"},
        {std::string(), ""},
    };
    open_ready(fake_services());
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "LICENSE.txt");
        if (c.file) write_file(dir / "LICENSE.txt", *c.file);
        window->widgets().root->move(window->widgets().root->pos() + QPoint(30, 20));  // centred where the window is now
        window->show_user_agreement();
        QDialog* agreement = window->widgets().root->findChild<QDialog*>(QStringLiteral("agreement_window"));
        ASSERT_TRUE(agreement);
        EXPECT_TRUE(boxes.empty()) << last_box_text();
        EXPECT_EQ(agreement->findChild<QPlainTextEdit*>()->toPlainText().toStdString(), c.expected);
        EXPECT_TRUE(agreement->findChild<QPlainTextEdit*>()->isReadOnly());
        EXPECT_EQ(agreement->windowTitle().toStdString(), "用户协议");
        EXPECT_EQ(agreement->size(), QSize(500, 400));
        EXPECT_EQ(agreement->pos(), QPoint(window->widgets().root->x() + (window->widgets().root->width() - 500) / 2,
                                           window->widgets().root->y() + (window->widgets().root->height() - 400) / 2));
        // Modal: the main window takes no input while it is open.
        EXPECT_EQ(QApplication::activeModalWidget(), agreement);
        auto* agree = agreement->findChild<QPushButton*>(QStringLiteral("agree_btn"));
        EXPECT_EQ(agree->text().toStdString(), "我已阅读并同意");
        QTest::mouseClick(agree, Qt::LeftButton);
        ASSERT_TRUE(wait_until([this] {
            return window->widgets().root->findChild<QDialog*>(QStringLiteral("agreement_window")) == nullptr;
        }));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    const std::string builtin = help::builtin_agreement_text();
    EXPECT_EQ(builtin.rfind("Sorvane下载器 用户许可协议\n\n", 0), 0u);
    for (const char* head : {"\n一、软件许可\n", "\n二、使用限制\n", "\n三、免责声明\n", "\n四、隐私声明\n"})
        EXPECT_NE(builtin.find(head), std::string::npos) << head;
    EXPECT_EQ(builtin.substr(builtin.size() - std::string("\n\n继续使用本软件即表示您同意以上条款。").size()),
              "\n\n继续使用本软件即表示您同意以上条款。");
}

TEST_F(HelpTest, AgreementFileThatIsNotUtf8GivesTheErrorBoxAndNoWindow) {
    write_file(dir / "LICENSE.txt", "协议\xff\xfe");
    open_ready(fake_services());
    window->show_user_agreement();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::error);
    EXPECT_EQ(boxes[0].title, "错误");
    EXPECT_EQ(boxes[0].text.rfind("无法显示用户协议: ", 0), 0u);
    EXPECT_NE(boxes[0].text.find("UTF-8"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(window->widgets().root->findChild<QDialog*>(QStringLiteral("agreement_window")), nullptr);
}

TEST_F(HelpTest, ManualCheckReportsEveryOutcomeAndTheSilentOneNothing) {
    std::string reply;
    int status = 200;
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
    const std::vector<Case> cases = {
        {kClosedLoopback, 200, "", BoxKind::error, "检查更新失败:\n检查失败: 连接失败"},
        {service->base_url(), 403, "", BoxKind::error, "检查更新失败:\n请求被拒绝"},
        {service->base_url(), 200, "not json", BoxKind::error, "检查更新失败:\n检查失败: [json.exception.parse_error"},
        {service->base_url(), 200, "[]", BoxKind::error, "检查更新失败:\n回复不是 JSON 对象"},
        {service->base_url(), 200, R"({"success": false, "message": "维护中"})", BoxKind::error, "检查更新失败:\n维护中"},
        {service->base_url(), 200, R"({"success": true, "data": {"has_update": false}})", BoxKind::information,
         "当前已是最新版本！"},
        // A hostile service: nesting far too deep, in the data or the
        // message, and a message of a million characters.
        {service->base_url(), 200, R"({"success":true,"data":{"has_update":false,"x":)" + deep_json(50000) + "}}",
         BoxKind::error, "检查更新失败:\n检查失败: JSON 嵌套超过 64 层"},
        {service->base_url(), 200, R"({"success":false,"message":)" + deep_json(50000) + "}", BoxKind::error,
         "检查更新失败:\n检查失败: JSON 嵌套超过 64 层"},
        {service->base_url(), 200, R"({"success":false,"message":")" + std::string(1000000, 'm') + "\"}",
         BoxKind::error, "检查更新失败:\nmmmm"},
    };
    for (const auto& c : cases) {
        status = c.status;
        reply = c.reply;
        open_ready(services_with(loopback_update_options(c.base, dir.str())));
        boxes.clear();
        check_and_settle(true);
        ASSERT_EQ(boxes.size(), 1u) << c.text_prefix;
        EXPECT_EQ(boxes[0].kind, c.kind);
        EXPECT_EQ(boxes[0].title, "检查更新");
        EXPECT_EQ(boxes[0].text.rfind(c.text_prefix, 0), 0u) << boxes[0].text.substr(0, 200);
        EXPECT_LT(utf8_length(boxes[0].text), 1100u);  // what a box lays out at once
        if (c.kind == BoxKind::error) {
            EXPECT_EQ(boxes[0].text.find("当前已是最新版本"), std::string::npos);
        }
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
    for (bool manual : {false, true}) {
        window->check_for_update(manual);
        ASSERT_TRUE(wait_until([&] { return dialogs.size() == (manual ? 2u : 1u); }, std::chrono::milliseconds(15000)));
        ASSERT_TRUE(wait_until([&] { return !window->state().update_dialog_open; }));
    }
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
        if (r.target == "/auth.php") return ScriptedResponse::text(up ? 200 : 500, "probe");
        ++checks;
        return json_reply(R"({"success": true, "data": {"has_update": false}})");
    });
    AppServices s = services_with(loopback_update_options(service->base_url(), dir.str()));
    s.check_network_then_update = nullptr;  // the window's own start-up sequence
    open_ready(std::move(s));
    ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }, std::chrono::milliseconds(15000)));
    EXPECT_EQ(boxes[0].kind, BoxKind::warning);
    EXPECT_EQ(boxes[0].title, "无网络连接");
    EXPECT_EQ(boxes[0].text, "当前无网络连接，请检查网络后重试。\n\n本地功能可正常使用。");
    EXPECT_EQ(status_text(), "● 网络不可用，部分功能受限");
    EXPECT_EQ(window->state().status_color, window_palette().at("warning"));
    // Several silent retries (every 300 ms here) change nothing.
    const std::size_t probes_before = service->request_count();
    ASSERT_TRUE(wait_until([&] { return service->request_count() >= probes_before + 3; }, std::chrono::milliseconds(15000)));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(status_text(), "● 网络不可用，部分功能受限");
    EXPECT_EQ(checks.load(), 0);

    up = true;
    ASSERT_TRUE(wait_until([&] { return checks.load() == 1; }, std::chrono::milliseconds(15000)));
    ASSERT_TRUE(wait_until([this] { return status_text() == "● 就绪"; }));
    EXPECT_EQ(window->state().status_color, window_palette().at("success"));
    const std::size_t after = service->request_count();
    QTest::qWait(1000);  // no further probes or checks
    EXPECT_EQ(service->request_count(), after);
    EXPECT_EQ(checks.load(), 1);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(HelpTest, ALongChangeNoteOpensTheDialogAtOnceAndTheWindowNeverStalls) {
    const std::string note(1000000, 'n');  // no break anywhere
    std::mutex mutex;
    std::chrono::steady_clock::time_point served;
    auto service = https_test_server([&](const SeenRequest&) {
        std::lock_guard<std::mutex> lock(mutex);
        served = std::chrono::steady_clock::now();
        return json_reply(R"({"success": true, "data": {"has_update": true, "current_version": "2.0", "changelog": ")" +
                          note + R"("}})");
    });
    open_ready(services_with(loopback_update_options(service->base_url(), dir.str())));
    std::optional<std::chrono::steady_clock::duration> shown_after;
    std::string notes_end;
    on_dialog = [&](QDialog* d) {
        if (!shown_after) {
            std::lock_guard<std::mutex> lock(mutex);
            shown_after = std::chrono::steady_clock::now() - served;
        }
        // Scroll the notes to their end, as a reader would, then leave.
        auto* notes = d->findChild<QPlainTextEdit*>(QStringLiteral("changelog_text"));
        notes->verticalScrollBar()->setValue(notes->verticalScrollBar()->maximum());
        d->grab();
        notes_end = notes->toPlainText().right(3).toStdString();
        d->findChild<QPushButton*>(QStringLiteral("later_btn"))->click();
    };

    StallMeter meter;
    window->check_for_update(true);
    ASSERT_TRUE(wait_until([&] { return shown_after && !window->state().update_dialog_open; }, std::chrono::milliseconds(15000)));
    QTest::qWait(50);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(*shown_after).count(), 200 * kTimeScale);
    EXPECT_LT(meter.longest_ms(), 100 * kTimeScale);
    EXPECT_EQ(notes_end, "nn…");
    EXPECT_TRUE(boxes.empty()) << last_box_text();
}

TEST_F(HelpTest, APasswordInTheInstallerAddressIsNeverShownOrLogged) {
    auto base = std::make_shared<std::string>();
    auto service = https_test_server([base](const SeenRequest& r) {
        if (r.target == "/setup.exe") return ScriptedResponse::text(404, "missing");
        return json_reply(R"({"success": true, "data": {"has_update": true, "update_url": ")" + *base + R"("}})");
    });
    const std::string port = std::to_string(service->port());
    *base = "https://alice:s3cret@127.0.0.1:" + port + "/setup.exe";
    std::string label;
    on_dialog = [&](QDialog* d) {
        auto* download = d->findChild<QPushButton*>(QStringLiteral("download_btn"));
        if (download->text() == QStringLiteral("下载并安装")) {
            download->click();
        } else if (download->text() == QStringLiteral("重新下载")) {  // failed
            label = d->findChild<QLabel*>(QStringLiteral("progress_label"))->text().toStdString();
            d->findChild<QPushButton*>(QStringLiteral("later_btn"))->click();
        }
    };
    CapturedOutput output;
    open_ready(services_with(loopback_update_options(service->base_url(), dir.str())));
    window->check_for_update(true);
    ASSERT_TRUE(wait_until([&] { return !label.empty() && !window->state().update_dialog_open; }, std::chrono::milliseconds(15000)));
    close_and_drain();
    const std::string shown_url = "https://***@127.0.0.1:" + port + "/setup.exe";
    // The label shows as much of the text as fits its one line.
    const std::string full = "下载失败: HTTP 404 错误: " + shown_url;
    const std::string ellipsis = "…";
    const bool cut = label.size() > ellipsis.size() && label.compare(label.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0;
    EXPECT_TRUE(label == full || (cut && full.rfind(label.substr(0, label.size() - ellipsis.size()), 0) == 0)) << label;
    EXPECT_EQ(label.find("s3cret"), std::string::npos);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "下载失败");
    EXPECT_EQ(boxes[0].text, "更新包下载失败:\nHTTP 404 错误: " + shown_url + "\n\n请稍后重试或手动下载安装。");
    EXPECT_EQ(output.text().find("s3cret"), std::string::npos) << output.text();
    EXPECT_NE(output.text().find("[启动] 运行模式"), std::string::npos);  // the capture saw the console
}

// A dialog's button whose handler throws: the guard reports the failure on
// the console, the dialog stays open and answers its other button, and the
// window goes on (its next check opens a dialog again).
TEST_F(HelpTest, AThrowingDialogSlotIsReportedAndTheDialogAndTheWindowGoOn) {
    auto service = https_test_server([](const SeenRequest&) {
        return json_reply(R"({"success": true, "data": {"has_update": true, "current_version": "9.9.9"}})");
    });
    AppServices s = services_with(loopback_update_options(service->base_url(), dir.str()));
    // "下载并安装" without an installer address shows "无效的更新链接";
    // that box fails here.
    s.message_box = [this](QWidget*, BoxKind kind, const std::string& title, const std::string& text) {
        boxes.push_back({kind, title, text});
        if (text == "无效的更新链接") throw std::runtime_error("消息框无法显示");
    };
    bool open_after_throw = false, buttons_after_throw = false;
    on_dialog = [&](QDialog* d) {
        auto* download = d->findChild<QPushButton*>(QStringLiteral("download_btn"));
        auto* later = d->findChild<QPushButton*>(QStringLiteral("later_btn"));
        download->click();
        open_after_throw = d->isVisible();
        buttons_after_throw = download->isEnabled() && later->isEnabled() && download->text() == QStringLiteral("下载并安装");
        later->click();
    };
    CapturedOutput output;
    open_ready(std::move(s));
    window->check_for_update(true);
    ASSERT_TRUE(wait_until([&] { return !boxes.empty() && !window->state().update_dialog_open; }, std::chrono::milliseconds(15000)));
    EXPECT_TRUE(open_after_throw);
    EXPECT_TRUE(buttons_after_throw);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "错误");

    // The window answers: a status line, and a second check whose dialog the
    // test's reader leaves by "稍后再说".
    on_dialog = nullptr;
    window->update_status("仍在运行");
    EXPECT_EQ(status_text(), "● 仍在运行");
    window->check_for_update(true);
    ASSERT_TRUE(wait_until([&] { return dialogs.size() == 1u && !window->state().update_dialog_open; }, std::chrono::milliseconds(15000)));
    EXPECT_EQ(dialogs[0].latest, "最新版本: v9.9.9");
    EXPECT_FALSE(window->state().closed);
    EXPECT_TRUE(exits.empty());
    const std::string out = output.text();
    EXPECT_NE(out.find("[错误] 下载并安装 失败: 消息框无法显示"), std::string::npos) << out;
}

TEST_F(HelpTest, ClosingTheDialogDuringASlowSignatureCheckIsImmediateAndStartsNothing) {
    auto base = std::make_shared<std::string>();
    auto service = https_test_server([base](const SeenRequest& r) {
        if (r.target == "/setup.exe") return serve_bytes(r, std::string(12000, 'I'), false);
        return json_reply(R"({"success": true, "data": {"has_update": true, "update_url": ")" + *base +
                          R"(/setup.exe"}})");
    });
    *base = service->base_url();
    auto check = std::make_shared<SlowCheck>();
    AppServices s = services_with(loopback_update_options(service->base_url(), dir.str()));
    s.update->verify_installer = SlowCheck::step(check);
    std::optional<qint64> close_ms;
    bool hidden = false;
    on_dialog = [&](QDialog* d) {
        auto* download = d->findChild<QPushButton*>(QStringLiteral("download_btn"));
        if (download->text() == QStringLiteral("下载并安装")) download->click();
        if (close_ms || !check->is(&SlowCheck::entered)) return;
        QElapsedTimer closing;
        closing.start();
        d->close();  // the title bar's close button
        close_ms = closing.elapsed();
        hidden = !d->isVisible();
    };
    open_ready(std::move(s));
    StallMeter meter;
    window->check_for_update(true);
    ASSERT_TRUE(wait_until([&] { return close_ms && !window->state().update_dialog_open; }, std::chrono::milliseconds(15000)));
    EXPECT_LT(*close_ms, 200 * kTimeScale);
    EXPECT_TRUE(hidden);
    EXPECT_LT(meter.longest_ms(), 100 * kTimeScale);
    EXPECT_FALSE(check->is(&SlowCheck::returned));

    // The check passes after all; its worker ends on its own, hands nothing over.
    check->release();
    ASSERT_TRUE(installer_workers_ended());
    QTest::qWait(100);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(window->state().closed);
    EXPECT_TRUE(boxes.empty()) << last_box_text();
    EXPECT_EQ(bt->stop_calls.load(), 0);
}

TEST_F(HelpTest, ADrippingServiceEndsTheCheckInTimeAndClicksMeanwhileSendNoSecondRequest) {
    std::atomic<bool> drip{true};
    auto service = https_test_server([&](const SeenRequest&) {
        ScriptedResponse r = json_reply(R"({"success": true, "data": {"has_update": false, "pad": ")" +
                                        std::string(600, 'p') + "\"}}");
        if (drip) {
            r.bytes_per_second = 10;  // one byte every 100 ms: never silent for a read time-out
            r.piece_bytes = 1;
        }
        return r;
    });
    update::UpdateOptions options = loopback_update_options(service->base_url(), dir.str());
    options.check_timeout = 1500ms;
    open_ready(services_with(options));

    const auto t0 = std::chrono::steady_clock::now();
    window->check_for_update(false);  // the silent check of the start-up
    ASSERT_TRUE(wait_until([&] { return service->request_count() == 1; }));
    window->check_for_update(true);  // "检查更新" while it runs, twice
    window->check_for_update(true);
    ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }, std::chrono::milliseconds(10000)));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 3500ms);
    ASSERT_EQ(boxes.size(), 1u);  // the running check answered the clicks
    EXPECT_EQ(boxes[0].kind, BoxKind::error);
    EXPECT_EQ(boxes[0].text, "检查更新失败:\n检查失败: 请求超时: 1500 毫秒内未完成");
    QTest::qWait(200);
    EXPECT_EQ(service->request_count(), 1u);

    // Once it has ended, the next click checks again.
    drip = false;
    boxes.clear();
    check_and_settle(true);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "当前已是最新版本！");
    EXPECT_EQ(service->request_count(), 2u);
}

TEST_F(HelpTest, AVerifiedInstallerIsStartedAfterTheTasksAreSavedThenTheProcessEnds) {
    const std::string installer(12000, 'I');
    auto base = std::make_shared<std::string>();
    auto service = https_test_server([base, installer](const SeenRequest& r) {
        if (r.target == "/setup.exe") return ScriptedResponse::text(200, installer);
        return json_reply(R"({"success": true, "data": {"has_update": true, "update_url": ")" + *base +
                          R"(/setup.exe"}})");
    });
    *base = service->base_url();
    {
        std::lock_guard<std::mutex> l(bt->mutex);
        bt->table.set("6f0c2d4e8a1b3c5d7e9f0a1b2c3d4e5f6a7b8c9d", {{"status", "downloading"}, {"name", "a"}});
    }
    for (bool start_fails : {true, false}) {
        AppServices s = services_with(loopback_update_options(service->base_url(), dir.str()));
        if (start_fails) {
            s.update->start_installer = [](const platform::InstallerFile&, std::string* error) {
                *error = "测试：拒绝启动";
                return false;
            };
        }
        CapturedOutput output;
        open_ready(std::move(s));
        boxes.clear();
        press_download = true;
        const int saves_before = bt->save_calls;
        const int stops_before = bt->stop_calls;
        window->check_for_update(true);
        if (start_fails) {
            ASSERT_TRUE(wait_until([this] { return !boxes.empty(); }, std::chrono::milliseconds(15000)));
            EXPECT_EQ(boxes[0].title, "错误");
            EXPECT_EQ(boxes[0].text, "无法启动安装程序: 测试：拒绝启动");
            EXPECT_TRUE(exits.empty());
            EXPECT_FALSE(window->state().closed);  // the program runs on
            // Saved, but nothing claims an exit, and the engines run on as
            // they were: the BitTorrent monitor was never stopped.
            const std::string out = output.text();
            EXPECT_NE(out.find("[保存] BT任务已保存 (1个)"), std::string::npos) << out;
            EXPECT_NE(out.find("[保存] HTTP任务列表为空，跳过保存"), std::string::npos) << out;
            EXPECT_NE(out.find("[错误] 无法启动安装程序: 测试：拒绝启动"), std::string::npos) << out;
            EXPECT_EQ(out.find("[退出]"), std::string::npos) << out;
            EXPECT_EQ(bt->stop_calls.load(), stops_before);
        } else {
            ASSERT_TRUE(wait_until([this] { return !exits.empty(); }, std::chrono::milliseconds(15000)));
            EXPECT_EQ(exits, std::vector<int>{0});
            EXPECT_EQ(started, std::vector<std::string>{(dir / "sorvane_update.exe").string()});
            EXPECT_TRUE(window->state().closed);
            EXPECT_TRUE(boxes.empty()) << last_box_text();
            EXPECT_EQ(bt->stop_calls.load(), stops_before + 1);  // stopped once the installer runs
            const std::string out = output.text();
            const auto saved = out.find("[保存] BT任务已保存 (1个)");
            const auto exiting = out.find("[退出] 安装程序已启动: " + (dir / "sorvane_update.exe").string());
            EXPECT_NE(saved, std::string::npos) << out;
            EXPECT_NE(exiting, std::string::npos) << out;
            EXPECT_LT(saved, exiting) << out;
        }
        EXPECT_GT(bt->save_calls.load(), saves_before);
        close_and_drain();
    }
}

}  // namespace
}  // namespace sorvane::test
