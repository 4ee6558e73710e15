/*
 * Runs the real update dialog against local HTTPS servers, from opening through download and
 * signature check to the outcome that show() returns. The fixture replaces the signature check and
 * the error box with recorders, so a test can tell what was verified and what the user was told. A
 * download goes on while events are handled, so tests start it with on_download or a click and
 * then wait on a condition. A dialog ends by being put off, closed or finished, and only a
 * finished download may hand over an installer.
 */
#include "update/update_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/installer.h"
#include "support/qt_wait.h"
#include "slow_check.h"
#include "update_fixture.h"

namespace sorvane::test {
namespace {

using namespace std::chrono_literals;
using update::Json;
using update::UpdateDialog;

// What one call of the error box would have shown.
struct Box {
    std::string title, text;
};

// Keeps the records of both replaced steps for one test; the dialogs are locals of the test body
// and so are gone before the fixture they point into.
class UpdateDialogTest : public UpdateServiceTest {
protected:
    std::vector<Box> boxes;
    std::vector<std::string> verified;

    // Options for the given server with both outside steps replaced: the signature check passes
    // and notes the path, and the error box notes its texts instead of opening a window that would
    // wait for a user.
    update::UpdateDialogServices services(const std::string& base) {
        update::UpdateDialogServices s;
        s.options = options_for(base);
        s.options.verify_installer = [this](const platform::InstallerFile& f, std::string*) {
            verified.push_back(f.path());
            return true;
        };
        s.error_box = [this](QWidget*, const std::string& title, const std::string& text) {
            boxes.push_back({title, text});
        };
        return s;
    }

    // Reads a label or a text field by its object name. If neither exists it returns "?", so a
    // renamed widget fails a comparison instead of leading to a null pointer.
    static std::string text_of(QDialog* root, const char* name) {
        if (auto* l = root->findChild<QLabel*>(QString::fromLatin1(name))) return l->text().toStdString();
        if (auto* t = root->findChild<QPlainTextEdit*>(QString::fromLatin1(name))) return t->toPlainText().toStdString();
        return "?";
    }
    // The path the dialog is expected to download to: a fixed name in the scratch folder, whatever
    // the link is called.
    std::string installer() const { return (scratch / "sorvane_update.exe").string(); }
};

TEST_F(UpdateDialogTest, ShowsTheReplysFieldsOrTheirDefaults) {
    {
        UpdateDialog d(nullptr,
                       Json{{"has_update", true}, {"client_version", "1.2.5"}, {"current_version", "1.3.0"},
                            {"changelog", "1. 更快的下载\n2. 修复问题"}},
                       services(kClosedLoopback));
        EXPECT_EQ(d.dialog->windowTitle().toStdString(), "发现新版本");
        EXPECT_EQ(d.dialog->size(), QSize(400, 420));
        EXPECT_TRUE(d.dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(d.dialog->windowModality(), Qt::ApplicationModal);
        // The constructor already shows the dialog; show() is not needed for it to appear.
        EXPECT_TRUE(d.dialog->isVisible());
        EXPECT_EQ(text_of(d.dialog, "title_label"), "发现新版本");
        EXPECT_EQ(text_of(d.dialog, "current_version_label"), "当前版本: v1.2.5");
        EXPECT_EQ(text_of(d.dialog, "latest_version_label"), "最新版本: v1.3.0");
        EXPECT_EQ(text_of(d.dialog, "changelog_text"), "1. 更快的下载\n2. 修复问题");
        EXPECT_TRUE(d.dialog->findChild<QPlainTextEdit*>(QStringLiteral("changelog_text"))->isReadOnly());
        EXPECT_FALSE(d.progress_frame->isVisible());
        EXPECT_EQ(d.later_btn->text().toStdString(), "稍后再说");
        EXPECT_EQ(d.download_btn->text().toStdString(), "下载并安装");
        d.on_later();
        EXPECT_TRUE(d.destroyed());
        // Once the dialog has ended, show() returns its outcome at once. Putting the update off
        // gives no result and no path.
        const update::UpdateOutcome out = d.show();
        EXPECT_FALSE(out.result);
        EXPECT_FALSE(out.download_path);
    }
    // With no fields at all the versions read 未知 and the notes get a standard line, so no label
    // stays empty.
    UpdateDialog bare(nullptr, Json::object(), services(kClosedLoopback));
    EXPECT_EQ(text_of(bare.dialog, "current_version_label"), "当前版本: v未知");
    EXPECT_EQ(text_of(bare.dialog, "latest_version_label"), "最新版本: v未知");
    EXPECT_EQ(text_of(bare.dialog, "changelog_text"), "暂无更新说明");
    // Closing ends the dialog just as the later button does.
    bare.on_close();
    EXPECT_TRUE(bare.destroyed());
}

TEST_F(UpdateDialogTest, OpensCentredOnTheScreenRoundingDown) {
    // The dialog is 400 by 420. For 1365 by 767 the halves are 482.5 and 173.5, which become 482
    // and 173. On a screen of 399 by 419 the half is -0.5 and must become -1, where plain integer
    // division would give 0. The last screen starts at 1920, -200, and its origin is added to the
    // result.
    const struct {
        QRect screen;
        QPoint expected;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), QPoint(760, 330)},
        {QRect(0, 0, 1365, 767), QPoint(482, 173)},
        {QRect(0, 0, 399, 419), QPoint(-1, -1)},
        {QRect(1920, -200, 1280, 1024), QPoint(1920 + 440, -200 + 302)},  // a second screen
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateDialog::centred_position(c.screen), c.expected) << c.screen.width();

    // The real dialog, with and without a parent, on the offscreen screen
    // (wider than high: across and down must not be mixed up).
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_NE(screen.width(), screen.height());
    // Plain division is enough here as long as the screen is no smaller than the dialog, because
    // both ways of rounding agree for values from zero up.
    const QPoint centre(screen.x() + (screen.width() - 400) / 2, screen.y() + (screen.height() - 420) / 2);
    QWidget parent;
    // The parent sits near the corner, so a dialog placed by its parent would not land on the
    // centre of the screen.
    parent.move(screen.x() + 10, screen.y() + 20);
    parent.show();
    for (QWidget* owner : {static_cast<QWidget*>(nullptr), &parent}) {
        UpdateDialog d(owner, Json{{"has_update", true}}, services(kClosedLoopback));
        EXPECT_EQ(d.dialog->pos(), centre);
        EXPECT_EQ(d.dialog->geometry().size(), QSize(400, 420));
        d.on_later();
    }
}

// Texts of any length, without a single break, from the service: the dialog
// still opens and scrolls at once.
TEST_F(UpdateDialogTest, OverlongTextsAreCutAndBrokenSoTheDialogOpensAtOnce) {
    // One million characters without a break: the worst case for a layout that has to wrap lines.
    const std::string run(1000000, 'a');
    {
        // The process's first dialog also loads the fonts and styles: not
        // what is measured here.
        UpdateDialog first(nullptr, Json{{"changelog", "1. 修复问题"}}, services(kClosedLoopback));
        // Grabbing renders the dialog into a picture, which forces layout and painting to happen
        // now.
        first.dialog->grab();
        first.on_later();
    }
    QElapsedTimer opening;
    opening.start();
    UpdateDialog d(nullptr, Json{{"client_version", run}, {"current_version", run}, {"changelog", run}},
                   services(kClosedLoopback));
    auto* notes = d.dialog->findChild<QPlainTextEdit*>(QStringLiteral("changelog_text"));
    d.dialog->grab();  // laid out and painted
    const qint64 opened_ms = opening.elapsed();
    // Allows 200 ms for building, layout and painting together, stretched by the time scale of the
    // test setup.
    EXPECT_LT(opened_ms, 200 * kTimeScale);

    const std::string shown = notes->toPlainText().toStdString();
    EXPECT_EQ(shown, display_text(run, update::kShownNotesLength, update::kShownNotesLine));
    // The ellipsis takes three bytes in UTF-8, so the last three bytes are that one character.
    EXPECT_EQ(shown.substr(shown.size() - 3), "…");
    // Version labels are cut much shorter than the notes, after 40 characters, since each is a
    // single short line.
    EXPECT_EQ(text_of(d.dialog, "current_version_label"), "当前版本: v" + std::string(40, 'a') + "…");
    EXPECT_EQ(text_of(d.dialog, "latest_version_label"), "最新版本: v" + std::string(40, 'a') + "…");

    QElapsedTimer scrolling;
    scrolling.start();
    // Jumping to the end makes the text field lay out and paint its last lines, which the first
    // picture did not need.
    notes->verticalScrollBar()->setValue(notes->verticalScrollBar()->maximum());
    d.dialog->grab();
    EXPECT_LT(scrolling.elapsed(), 100 * kTimeScale);
    d.on_later();
}

TEST_F(UpdateDialogTest, WithoutUpdateUrlOnlyTheErrorBoxAppears) {
    // A missing link and an empty one must behave alike.
    for (const Json& info : {Json{{"has_update", true}}, Json{{"has_update", true}, {"update_url", ""}}}) {
        boxes.clear();
        UpdateDialog d(nullptr, info, services(kClosedLoopback));
        d.on_download();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "错误");
        EXPECT_EQ(boxes[0].text, "无效的更新链接");
        // Buttons, caption, progress area and path are all as before the click: the link is
        // checked before the dialog changes to its downloading state.
        EXPECT_TRUE(d.download_btn->isEnabled());
        EXPECT_TRUE(d.later_btn->isEnabled());
        EXPECT_EQ(d.download_btn->text().toStdString(), "下载并安装");
        EXPECT_FALSE(d.progress_frame->isVisible());
        EXPECT_FALSE(d.download_path);
        d.on_later();
    }
}

TEST_F(UpdateDialogTest, AFailedDownloadOffersARetryThatStartsAfresh) {
    // The server reads this flag by reference on each request, so one server can fail the first
    // download and serve the second.
    bool fail = true;
    const std::string body(20000, 'z');
    auto server = https_server([&](const SeenRequest& r) {
        if (fail) return ScriptedResponse::text(404, "missing");
        return serve_bytes(r, body, false);
    });
    UpdateDialog d(nullptr, Json{{"update_url", server->url("/setup.exe")}}, services(server->base_url()));
    d.on_download();
    // on_download returns while the transfer is still running, so these lines see the busy state:
    // both buttons locked, the progress area open and the target path already set.
    EXPECT_FALSE(d.download_btn->isEnabled());
    EXPECT_FALSE(d.later_btn->isEnabled());
    EXPECT_EQ(d.download_btn->text().toStdString(), "下载中...");
    EXPECT_TRUE(d.progress_frame->isVisible());
    EXPECT_EQ(d.download_path, std::optional<std::string>(installer()));
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }, 10s));
    const std::string error = "HTTP 404 错误: " + server->url("/setup.exe");
    EXPECT_EQ(d.progress_label->text().toStdString(), "下载失败: " + error);
    // The label also changes to the colour of a failure, not just its text.
    EXPECT_NE(d.progress_label->styleSheet().indexOf("#ef4444"), -1);
    EXPECT_EQ(boxes[0].title, "下载失败");
    EXPECT_EQ(boxes[0].text, "更新包下载失败:\n" + error + "\n\n请稍后重试或手动下载安装。");
    EXPECT_EQ(d.download_btn->text().toStdString(), "重新下载");
    EXPECT_TRUE(d.download_btn->isEnabled());
    EXPECT_TRUE(d.later_btn->isEnabled());
    EXPECT_TRUE(d.progress_frame->isVisible());
    EXPECT_FALSE(d.destroyed());
    // A 404 ends the download before there is a file to verify.
    EXPECT_TRUE(verified.empty());

    fail = false;
    // A real click instead of a direct call shows that the button, now labelled for a retry, is
    // still connected to the download.
    QTest::mouseClick(d.download_btn, Qt::LeftButton);
    // A finished download closes the dialog by itself, with no further click.
    ASSERT_TRUE(wait_until([&] { return d.destroyed(); }, 10s));
    EXPECT_EQ(d.progress_bar->value(), 100);
    EXPECT_EQ(d.progress_label->text().toStdString(), "下载完成！正在启动安装程序...");
    const update::UpdateOutcome out = d.show();
    EXPECT_TRUE(out.result);
    ASSERT_TRUE(out.installer);
    EXPECT_EQ(out.installer->path(), installer());
    EXPECT_EQ(read_file(installer()), body);
    // Verified exactly once, and by the path that is then handed over.
    EXPECT_EQ(verified, std::vector<std::string>{installer()});
    // Still only the box of the first attempt; the retry added none.
    EXPECT_EQ(boxes.size(), 1u);
}

// The failed state's label is one line of the fixed-width dialog: a long
// error ends in "…" within it, and the message box carries the whole text.
TEST_F(UpdateDialogTest, AFailureTooLongForTheLabelEndsInAnEllipsisInsideIt) {
    auto server = https_server([](const SeenRequest&) { return ScriptedResponse::text(404, "missing"); });
    // The long name makes the error wider than the label, because the message quotes the whole
    // address.
    const std::string path = "/" + std::string(150, 'p') + ".exe";
    UpdateDialog d(nullptr, Json{{"update_url", server->url(path)}}, services(server->base_url()));
    d.on_download();
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }, 10s));
    const QString shown = d.progress_label->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("下载失败: HTTP 404 错误: https://"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    // Measured in pixels with the label's own font, since the number of characters says little
    // about the width.
    EXPECT_LE(QFontMetrics(d.progress_label->font()).horizontalAdvance(shown), d.progress_label->contentsRect().width());
    EXPECT_NE(boxes[0].text.find(server->url(path)), std::string::npos) << boxes[0].text;
    d.on_later();
}

TEST_F(UpdateDialogTest, ProgressShowsOnlyWithAKnownSize) {
    for (bool with_length : {true, false}) {
        auto server = https_server([&](const SeenRequest&) {
            ScriptedResponse r = ScriptedResponse::text(200, std::string(40000, 'p'));
            // Without a Content-Length the client cannot know the total, so there is nothing to
            // take a percentage of.
            r.add_content_length = with_length;
            r.bytes_per_second = 40000;  // about a second
            return r;
        });
        UpdateDialog d(nullptr, Json{{"update_url", server->url("/setup.exe")}}, services(server->base_url()));
        d.on_download();
        std::vector<std::string> seen;
        // The condition also samples the label each time it is asked and keeps a text only when it
        // differs from the last one, which gives the sequence the user would see.
        ASSERT_TRUE(wait_until([&] {
            const std::string now = d.progress_label->text().toStdString();
            if (seen.empty() || seen.back() != now) seen.push_back(now);
            return d.destroyed();
        }, 10s));
        EXPECT_EQ(seen.front(), "正在下载更新包...");
        EXPECT_EQ(seen.back(), "下载完成！正在启动安装程序...");
        bool percent_shown = false;
        // Looks for at least one text that begins with the running caption and ends in a percent
        // sign.
        for (const auto& s : seen) percent_shown |= s.rfind("正在下载... ", 0) == 0 && s.back() == '%';
        EXPECT_EQ(percent_shown, with_length);
        // With an unknown size the bar stays at 0 even after success; the finished state shows
        // only in the label.
        EXPECT_EQ(d.progress_bar->value(), with_length ? 100 : 0);
        EXPECT_TRUE(d.show().result);
    }
}

TEST_F(UpdateDialogTest, ClosingDuringASlowSignatureCheckHidesTheDialogAtOnceAndHandsNothingOver) {
    auto server = https_server([](const SeenRequest& r) { return serve_bytes(r, std::string(20000, 'v'), false); });
    auto check = std::make_shared<SlowCheck>();
    update::UpdateDialogServices s = services(server->base_url());
    // Takes the place of the recording check, so the worker is held inside the verification until
    // the test releases it.
    s.options.verify_installer = SlowCheck::step(check);
    UpdateDialog d(nullptr, Json{{"update_url", server->url("/setup.exe")}}, std::move(s));
    d.on_download();
    // Wait until the check has begun, so that the close falls into the verification and not into
    // the transfer.
    ASSERT_TRUE(wait_until([&] { return check->is(&SlowCheck::entered); }));
    EXPECT_TRUE(d.downloading());

    QElapsedTimer closing;
    closing.start();
    d.dialog->close();  // the title bar's close button
    const qint64 close_ms = closing.elapsed();
    // The check is still held at this point, so a close that waited for the worker would take far
    // longer than this limit.
    EXPECT_LT(close_ms, 200 * kTimeScale);
    EXPECT_TRUE(d.destroyed());
    EXPECT_FALSE(d.dialog->isVisible());
    EXPECT_FALSE(check->is(&SlowCheck::returned));  // still checking, on its own

    // The check passes after all: the worker ends and nothing is handed over.
    check->release();
    ASSERT_TRUE(installer_workers_ended());
    EXPECT_TRUE(check->is(&SlowCheck::returned));
    // Gives events still queued for the dialog time to arrive, so a late success would be seen by
    // the lines below.
    QTest::qWait(50);
    const update::UpdateOutcome out = d.show();
    EXPECT_FALSE(out.result);
    EXPECT_FALSE(out.installer);
    EXPECT_TRUE(boxes.empty());
    // The late success must not touch the label either.
    EXPECT_NE(d.progress_label->text().toStdString(), "下载完成！正在启动安装程序...");
}

TEST_F(UpdateDialogTest, ClosingDuringATransferCancelsItAndNothingIsHandedOver) {
    auto server = https_server([](const SeenRequest&) {
        ScriptedResponse r = ScriptedResponse::text(200, std::string(50000, 'c'));
        // The server stops after 10,000 of 50,000 bytes, so progress gets above zero but the
        // transfer cannot complete before the close.
        r.stall_after = 10000;
        return r;
    });
    UpdateDialog d(nullptr, Json{{"update_url", server->url("/setup.exe")}}, services(server->base_url()));
    d.on_download();
    ASSERT_TRUE(wait_until([&] { return d.progress_bar->value() > 0; }, 10s));
    EXPECT_TRUE(d.downloading());
    d.dialog->close();  // the title bar's close button
    EXPECT_TRUE(d.destroyed());
    // Unlike a failure, a cancelled transfer is over at once and leaves the dialog with no
    // download to retry.
    EXPECT_FALSE(d.downloading());
    QTest::qWait(100);
    const update::UpdateOutcome out = d.show();
    EXPECT_FALSE(out.result);
    EXPECT_FALSE(out.installer);
    // The partial file never reaches the signature check, and a cancel by the user is not reported
    // as an error.
    EXPECT_TRUE(verified.empty());
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace sorvane::test
