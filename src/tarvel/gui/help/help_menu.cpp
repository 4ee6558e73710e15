// The help menu, the about box and the opening of the user agreement window.
#include <exception>
#include <functional>

#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QTimer>

#include "ui/guard.h"
#include "tarvel/gui/help/agreement_window.h"
#include "tarvel/gui/help/help_texts.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/widgets.h"

namespace sorvane {

void SimpleTorrentDownloaderGUI::show_help_menu() {
    auto* menu = new QMenu(ui_.root);
    menu->setObjectName(QStringLiteral("help_menu"));
    menu->setTearOffEnabled(false);
    // Each entry runs once the menu has closed, from the event loop: the
    // menu is deleted then, never under a running entry.
    const auto entry = [this, menu](const QString& text, const char* where, std::function<void()> fn) {
        QObject::connect(menu->addAction(text), &QAction::triggered, ui_.root, [this, where, fn] {
            QTimer::singleShot(0, ui_.root, [this, where, fn] {
                guarded(where, [this, &fn] {
                    if (!state_.closed) fn();
                });
            });
        });
    };
    entry(QStringLiteral("检查更新"), "检查更新", [this] { check_for_update(true); });
    menu->addSeparator();
    entry(QStringLiteral("用户协议"), "用户协议", [this] { show_user_agreement(); });
    menu->addSeparator();
    entry(QStringLiteral("关于"), "关于", [this] { show_about(); });
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);

    // The label's place is current once pending layout work is done.
    if (ui_.root->layout()) ui_.root->layout()->activate();
    const QPoint corner = ui_.help_btn->mapToGlobal(QPoint(0, 0));
    menu->popup(QPoint(corner.x(), corner.y() + ui_.help_btn->height()));
}

void SimpleTorrentDownloaderGUI::show_about() { box(BoxKind::information, "关于", help::about_text()); }

void SimpleTorrentDownloaderGUI::show_user_agreement() {
    try {
        const std::string text = help::read_agreement(services_.program_dir);
        (new AgreementWindow(ui_.root, colors, services_.program_dir))->open_with(text, fonts["body"]);
    } catch (const std::exception& e) {
        box(BoxKind::error, "错误", std::string("无法显示用户协议: ") + e.what());
    }
}

}  // namespace sorvane
