// Renders the about box, the user agreement and the update dialog (offered,
// downloading, failed) offscreen into the build folder; docs/ keeps copies.
#include <functional>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>

#include "tarvel/gui/help/help_texts.h"
#include "update/update_dialog.h"
#include "update/update_fixture.h"
#include "picture_check.h"
#include "window_fixture.h"

namespace sorvane::test {
namespace {

// Two tests show windows, let the event loop run for 50 ms so that they can be laid out and
// painted, and save a grab of each as a PNG under a relative name, hence in the working directory.
// The update dialog is driven through its own handlers against a loopback server that stalls one
// download and answers 404 to the other, so both states stand still while they are grabbed. A test
// fails when a dialog doesn't reach its state or an image can't be saved.
const update::Json kOffer = {
    {"has_update", true},
    {"client_version", "1.2.5"},
    {"current_version", "1.3.0"},
    {"changelog", "1. HTTP 多连接下载更稳定\n2. 任务列表刷新更快\n3. 修复若干已知问题"},
};

TEST_F(WindowTest, ScreenshotsOfTheAboutBoxAndTheAgreement) {
    open_ready(fake_services());
    // The about box as the program shows it (the fixture records boxes instead).
    QMessageBox about(window->widgets().root);
    about.setTextFormat(Qt::PlainText);
    about.setIcon(QMessageBox::Information);
    about.setWindowTitle(QStringLiteral("关于"));
    about.setText(QString::fromStdString(help::about_text()));
    about.show();
    QTest::qWait(50);
    const QPixmap about_shot = about.grab();
    EXPECT_TRUE(picture_at_least(about_shot, QSize(200, 100)));
    EXPECT_TRUE(about_shot.save(QStringLiteral("about_box.png")));
    about.close();

    window->show_user_agreement();
    QDialog* agreement = window->widgets().root->findChild<QDialog*>(QStringLiteral("agreement_window"));
    ASSERT_TRUE(agreement);
    QTest::qWait(50);
    const QPixmap agreement_shot = agreement->grab();
    EXPECT_TRUE(picture_of_size(agreement_shot, QSize(500, 400)));
    EXPECT_TRUE(agreement_shot.save(QStringLiteral("user_agreement.png")));
    agreement->close();
}

TEST_F(WindowTest, ScreenshotsOfTheUpdateDialog) {
    ScratchDir scratch("shots");
    auto service = https_test_server([](const SeenRequest& r) {
        if (r.target == "/missing.exe") return ScriptedResponse::text(404, "missing");
        ScriptedResponse body = ScriptedResponse::text(200, std::string(400000, 'x'));
        body.stall_after = 250000;  // holds at 62 %
        return body;
    });
    update::UpdateDialogServices s;
    s.options = loopback_update_options(service->base_url(), scratch.str());
    s.error_box = [](QWidget*, const std::string&, const std::string&) {};

    // Each state: the installer it downloads (none: as offered) and when it
    // has reached the state pictured.
    const struct {
        const char* file;
        const char* installer;
        std::function<bool(const update::UpdateDialog&)> reached;
    } states[] = {
        {"update_offered.png", nullptr, nullptr},
        {"update_downloading.png", "/setup.exe", [](const auto& d) { return d.progress_bar->value() == 62; }},
        {"update_failed.png", "/missing.exe",
         [](const auto& d) { return d.progress_label->text().startsWith(QStringLiteral("下载失败")); }},
    };
    for (const auto& state : states) {
        update::Json info = kOffer;
        if (state.installer) info["update_url"] = service->url(state.installer);
        update::UpdateDialog d(nullptr, info, s);
        if (state.reached) {
            d.on_download();
            ASSERT_TRUE(wait_until([&] { return state.reached(d); }, std::chrono::milliseconds(15000))) << state.file;
        }
        QTest::qWait(50);
        const QPixmap shot = d.dialog->grab();
        EXPECT_TRUE(picture_of_size(shot, QSize(400, 420))) << state.file;
        EXPECT_TRUE(shot.save(QString::fromLatin1(state.file)));
        // Everything lies inside the fixed 400x420 window.
        for (QWidget* w : d.dialog->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->objectName().isEmpty()) continue;
            const QRect r(w->mapTo(d.dialog, QPoint(0, 0)), w->size());
            EXPECT_TRUE(d.dialog->rect().contains(r)) << state.file << " " << w->objectName().toStdString();
        }
        d.on_close();
    }
}

}  // namespace
}  // namespace sorvane::test
