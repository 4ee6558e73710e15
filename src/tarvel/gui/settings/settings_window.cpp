// The window's side of the settings: the menu under the settings label, the
// dialog's opening, and the port check on a worker thread.
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>

#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/settings/settings_dialog.h"
#include "tarvel/gui/settings/settings_rules.h"
#include "tarvel/gui/widgets.h"

namespace sorvane {

void SimpleTorrentDownloaderGUI::show_settings_menu() {
    auto* menu = new QMenu(ui_.root);
    menu->setObjectName(QStringLiteral("settings_menu"));
    // The menu deletes itself on closing, so every showing builds a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    // Passing the root widget as context ties the connection to its lifetime, so the captured
    // `this` is not called through it once that widget is destroyed.
    menu->addAction(QStringLiteral("软件设置"), ui_.root,
                    [this] { guarded("软件设置", [this] { show_settings_dialog(); }); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("端口检测"), ui_.root, [this] { guarded("端口检测", [this] { check_port_status(); }); });
    ui_.settings_menu = menu;

    // Pending layout first, so the label's geometry is current.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPoint corner = ui_.settings_btn->mapToGlobal(QPoint(0, 0));
    const auto [x, y] = settings::menu_position(corner.x(), corner.y(), ui_.settings_btn->height());
    // popup may shift the menu to keep it on the screen; the property keeps the position that was
    // asked for.
    menu->setProperty("requested_pos", QPoint(x, y));
    menu->popup(QPoint(x, y));
}

// Fills the host with pointers into this window's members and callbacks that capture `this`, so
// the dialog must not be used after the window is gone. The constructor shows the dialog without a
// nested loop, so this function returns while it is still open.
void SimpleTorrentDownloaderGUI::show_settings_dialog() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    SettingsHost host;
    host.window = ui_.root;
    host.colors = &colors;
    host.program_dir = services_.program_dir;
    host.vars = &state_.settings;
    host.current_download_limit = &state_.current_download_limit;
    host.current_upload_limit = &state_.current_upload_limit;
    // Engines and folder are fetched by call, so Save sees the current ones and not those present
    // at opening.
    host.downloader = [this] { return downloader(); };
    host.http_downloader = [this] { return http_downloader(); };
    host.download_dir = [this] { return download_dir(); };
    host.set_download_dir = [this](const std::string& folder) { set_download_dir(folder); };
    host.update_status = [this](const std::string& text, const std::string& color) { update_status(text, color); };
    host.update_dir_label = [this] { update_dir_label(); };
    host.message_box = services_.message_box;
    // The settings' chooser has no parent and no title.
    host.choose_folder = [choose = services_.choose_folder](const std::string& start_dir) {
        return choose(nullptr, "", start_dir);
    };
    ui_.settings_dialog = new SettingsDialog(std::move(host));
}

// Runs the engine's self-test on a worker thread and passes the result back to the window for
// show_port_check_result. Without an engine it only shows a box and starts no thread.
void SimpleTorrentDownloaderGUI::check_port_status() {
    std::shared_ptr<BitTorrentEngine> engine = downloader();
    if (!engine) {
        box(BoxKind::information, "端口检测", "下载器未初始化");
        return;
    }
    update_status("正在检测端口...", colors.at("warning"));
    // The worker captures this local copy and the engine, not `this`, so it never touches the
    // window directly.
    auto shared = shared_;
    start_background_thread(shared_, [shared, engine]() mutable {
        Json result = Json::object();
        try {
            // When the engine has no port check, or the check throws, result stays an empty object
            // and the report shows its fallback texts, such as "无法获取" for the address.
            if (engine->has_port_check()) result = engine->check_port_status();
        } catch (const std::exception& e) {
            // The report still comes, so the status line does not stay on the check.
            console_line(std::string("[错误] 端口检测失败: ") + e.what());
        }
        // Drops the worker's hold on the engine before the result is handed over; this is why the
        // lambda is mutable.
        engine.reset();
        // The queued job holds only a weak reference, so it does not keep the shared state alive;
        // if that is gone, the result is dropped.
        std::weak_ptr<WindowShared> weak = shared;
        shared->hand_off([weak, result] {
            if (auto s = weak.lock()) s->run_on_window([&](SimpleTorrentDownloaderGUI& w) { w.show_port_check_result(result); });
        });
    });
}

void SimpleTorrentDownloaderGUI::show_port_check_result(const Json& result) {
    box(BoxKind::information, "端口检测", settings::port_report_text(result));
    // The flag is read after the box call returns, so a window marked closed by then gets no
    // status update.
    if (!state_.closed) update_status("端口检测完成", colors.at("success"));
}

}  // namespace sorvane
