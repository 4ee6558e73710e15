// The UI message queue's drain and the status line.
#include <algorithm>

#include <QLabel>
#include <QTimer>

#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/status_texts.h"
#include "tarvel/gui/widgets.h"

namespace sorvane {

namespace {
constexpr int kStatusWrapPixels = 300;
}  // namespace

void SimpleTorrentDownloaderGUI::process_queue() {
    if (state_.closed) return;
    // A handler that fails ends the pass; its message is dropped and the
    // messages behind it wait for the next pass.
    guarded("消息队列", [this] {
        while (auto message = shared_->message_queue.get_nowait()) {
            if (message->msg_type == "refresh") {
                update_downloads();
                continue;
            }
            const char* key = message->msg_type == "success"   ? "success"
                              : message->msg_type == "error"   ? "error"
                              : message->msg_type == "warning" ? "warning"
                                                               : "text";
            update_status(message->msg_text, colors.at(key));
        }
    });
    if (!state_.closed) QTimer::singleShot(100, ui_.root, [this] { process_queue(); });
}

void SimpleTorrentDownloaderGUI::update_status(const std::string& text, const std::string& color) {
    const QString line = QString::fromStdString(status_line_text(text));
    ui_.nav_status->setText(line);
    // Wide enough for the text on one line, wrapping only beyond 300 pixels.
    ui_.nav_status->setMinimumWidth(std::min(kStatusWrapPixels, ui_.nav_status->fontMetrics().horizontalAdvance(line) + 2));
    if (!color.empty()) {
        state_.status_color = color;
        ui_.nav_status->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; }")
                                      .arg(QString::fromStdString(colors.at("surface")), QString::fromStdString(color)));
    }
}

void SimpleTorrentDownloaderGUI::show_warning(const std::string& msg) {
    box(BoxKind::warning, "提示", msg);
    update_status(msg, colors.at("warning"));
}

}  // namespace sorvane
