// The help menu, the about box and the user agreement window.
#include <filesystem>
#include <exception>
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/geometry.h"
#include "core/paths.h"
#include "ui/guard.h"
#include "tarvel/gui/help/help_texts.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/widgets.h"
#include "ui/qt_text.h"
#include "ui/window_icon.h"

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
    QDialog* window = nullptr;
    try {
        const std::string text = help::read_agreement(services_.program_dir);

        window = new QDialog(ui_.root);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("agreement_window"));
        window->setWindowOpacity(0.0);
        window->hide();
        window->setWindowTitle(QStringLiteral("用户协议"));
        window->setStyleSheet(qs("QDialog#agreement_window { background: " + colors.at("bg") + "; }"));
        window->resize(500, 400);
        set_window_icon(window, services_.program_dir);

        // Centred over the main window where it is now.
        if (ui_.root->layout()) ui_.root->layout()->activate();
        window->move(ui_.root->x() + static_cast<int>(centre_offset(ui_.root->width(), 500)),
                     ui_.root->y() + static_cast<int>(centre_offset(ui_.root->height(), 400)));
        window->setWindowOpacity(1.0);
        window->setWindowModality(Qt::ApplicationModal);
        window->show();

        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(10);
        auto* area = new QPlainTextEdit(window);
        area->setObjectName(QStringLiteral("agreement_text"));
        area->setFont(fonts["body"]);
        area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->document()->setDocumentMargin(20);
        area->setStyleSheet(qs("QPlainTextEdit { background: " + colors.at("surface") + "; color: " +
                               colors.at("text") + "; border: none; }"));
        area->setPlainText(qs(text));
        area->setReadOnly(true);
        layout->addWidget(area, 1);

        auto* row = new QWidget(window);
        row->setObjectName(QStringLiteral("agreement_buttons"));
        row->setStyleSheet(qs("background: " + colors.at("bg") + ";"));
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* agree = new QPushButton(QStringLiteral("我已阅读并同意"), row);
        agree->setObjectName(QStringLiteral("agree_btn"));
        agree->setFont(fonts["body"]);
        agree->setCursor(Qt::PointingHandCursor);
        agree->setStyleSheet(qs("QPushButton { background: " + colors.at("primary") +
                                "; color: white; border: none; padding: 5px 20px; }"));
        row_layout->addStretch(1);
        row_layout->addWidget(agree);
        row_layout->addStretch(1);
        layout->addWidget(row);
        QObject::connect(agree, &QPushButton::clicked, window, &QDialog::close);
    } catch (const std::exception& e) {
        box(BoxKind::error, "错误", std::string("无法显示用户协议: ") + e.what());
    }
}

}  // namespace sorvane
