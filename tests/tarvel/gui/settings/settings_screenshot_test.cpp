// Renders each page of the settings dialog and the port-check report
// offscreen and writes the pictures to the build folder (settings_*.png,
// port_check_report.png), which docs/ keeps copies of.
#include <QImage>
#include <QMessageBox>
#include <QPixmap>

#include "tarvel/gui/settings/settings_rules.h"
#include "picture_check.h"
#include "settings_fixture.h"

namespace sorvane::test {
namespace {

class SettingsScreenshotTest : public SettingsTest {};

TEST_F(SettingsScreenshotTest, EveryPageAndThePortCheckReport) {
    open_ready(fake_services());
    window->shared()->set_download_dir("D:\\Sorvane下载");
    window->state().current_download_limit = 20480;
    window->state().current_upload_limit = 1024;
    open_dialog();
    struct Page {
        int index;
        const char* file;
    };
    for (const Page& p : std::vector<Page>{{0, "settings_download.png"},
                                           {1, "settings_speed.png"},
                                           {2, "settings_seeding.png"},
                                           {3, "settings_trackers.png"}}) {
        select(p.index);
        if (p.index == 3) {
            for (const char* url : {"https://tracker.example.org/announce", "udp://tracker.example.net:6969/announce"}) {
                type_into(window->state().settings.settings_tracker_entry, url);
                QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("add_tracker_btn")),
                                  Qt::LeftButton);
            }
        }
        QTest::qWait(30);
        const QPixmap shot = dialog()->grab();
        EXPECT_TRUE(picture_of_size(shot, QSize(550, 400))) << p.file;
        EXPECT_TRUE(shot.save(QString::fromLatin1(p.file))) << p.file;

        // Every widget of the page lies inside the dialog and gets its size.
        for (QWidget* w : dialog()->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->objectName().isEmpty()) continue;
            const QRect r(w->mapTo(dialog(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(dialog()->rect().contains(r)) << p.file << " " << w->objectName().toStdString();
        }
    }
    press_cancel();

    // The report as the program's box shows it: plain text, information icon.
    const Json result = {{"listening", true},
                         {"external_ip", "203.0.113.24"},
                         {"port_mapping", true},
                         {"suggestions",
                          {"建议在路由器中开启UPnP功能", "如使用防火墙，请开放6881-6891端口",
                           "部分网络环境（如公司/学校）可能限制P2P连接"}}};
    QMessageBox box(window->widgets().root);
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("端口检测"));
    box.setText(QString::fromStdString(settings::port_report_text(result)));
    box.setStandardButtons(QMessageBox::Ok);
    box.show();
    QTest::qWait(30);
    const QPixmap report = box.grab();
    EXPECT_TRUE(picture_at_least(report, QSize(250, 150)));  // ten lines of text and a button
    EXPECT_TRUE(report.save(QStringLiteral("port_check_report.png")));
    box.close();
}

}  // namespace
}  // namespace sorvane::test
