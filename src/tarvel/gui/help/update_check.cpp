// The network check at start-up, its silent retries, and the update check
// with the update dialog and the installer start. The probes and the request
// run on a worker thread; their outcome comes back to the UI thread.
#include "tarvel/gui/help/update_check.h"

#include <exception>
#include <memory>
#include <utility>

#include <QTimer>
#include <QWidget>

#include "core/console.h"
#include "platform/installer.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/window_shared.h"
#include "ui/guard.h"
#include "update/update_client.h"
#include "update/update_dialog.h"
#include "version/version.h"

namespace sorvane {

UpdateCheck::UpdateCheck(UpdateCheckHost host) : host_(std::move(host)) {}

void UpdateCheck::box(BoxKind kind, const std::string& title, const std::string& text) {
    host_.message_box(host_.window, kind, title, text);
}

// The next probe, one retry interval from now.
void UpdateCheck::arm_network_retry() {
    const int wait = static_cast<int>(host_.options->retry_interval.count());
    QTimer::singleShot(wait, host_.window, [this] {
        guarded("网络重试", [this] {
            if (!host_.closed()) retry_network_then_update();
        });
    });
}

std::string UpdateCheck::check_network_type() const {
    if (!host_.options) return "no_internet";
    return update::check_network_type(*host_.options);
}

// `then` runs only while the window is open, so `this`, which the window
// owns, is alive whenever it runs.
void UpdateCheck::probe_network(std::function<void(bool online)> then) {
    if (!host_.options) return;
    auto shared = host_.shared;
    const update::UpdateOptions options = *host_.options;
    start_background_thread(shared, [shared, options, then = std::move(then)] {
        // The probes give up when the window has closed.
        const bool online =
            update::check_network_type(options, [shared] { return !shared->hand_off_open(); }) != "no_internet";
        shared->hand_off([shared, online, then] { shared->run_on_window([&](auto&) { then(online); }); });
    });
}

void UpdateCheck::check_network_then_update() {
    probe_network([this](bool online) {
        if (online) {
            check_for_update(false);
            return;
        }
        host_.update_status("网络不可用，部分功能受限", host_.colors->at("warning"));
        box(BoxKind::warning, "无网络连接", "当前无网络连接，请检查网络后重试。\n\n本地功能可正常使用。");
        if (host_.closed()) return;
        arm_network_retry();
    });
}

void UpdateCheck::retry_network_then_update() {
    probe_network([this](bool online) {
        if (online) {
            host_.update_status("就绪", host_.colors->at("success"));
            check_for_update(false);
            return;
        }
        arm_network_retry();
    });
}

void UpdateCheck::check_for_update(bool show_no_update_msg) {
    if (!host_.options) return;
    // One check at a time: asked again while one runs, the running check
    // answers for both, reporting its outcome when either asked for that.
    reports_ = reports_ || show_no_update_msg;
    if (running_) return;
    running_ = true;
    auto shared = host_.shared;
    const update::UpdateOptions options = *host_.options;
    try {
        start_background_thread(shared, [this, shared, options] {
            // The reply is parsed, bounded and judged here, off the UI
            // thread; only the verdict crosses, moved rather than copied.
            auto verdict = std::make_shared<update::UpdateVerdict>(
                update::judge_update_reply(update::UpdateClient(options).check_update(APP_VERSION)));
            shared->hand_off([this, shared, verdict] {
                shared->run_on_window([&](auto&) { on_update_verdict(std::move(*verdict)); });
            });
        });
    } catch (...) {
        running_ = false;
        reports_ = false;
        throw;
    }
}

void UpdateCheck::on_update_verdict(update::UpdateVerdict&& verdict) {
    const bool show_no_update_msg = reports_;
    running_ = false;
    reports_ = false;
    if (verdict.kind == update::UpdateVerdict::offer) {
        offer_update(std::move(verdict.data));
        return;
    }
    if (!show_no_update_msg) return;
    box(verdict.kind == update::UpdateVerdict::latest ? BoxKind::information : BoxKind::error, "检查更新",
        verdict.text);
}

void UpdateCheck::offer_update(nlohmann::json update_info) {
    // One dialog at a time: a second offer while one is open is dropped.
    if (*host_.dialog_open || !host_.options) return;
    update::UpdateDialogServices dialog_services;
    dialog_services.options = *host_.options;
    dialog_services.program_dir = host_.program_dir;
    dialog_services.error_box = [this](QWidget* parent, const std::string& title, const std::string& text) {
        host_.message_box(parent, BoxKind::error, title, text);
    };
    *host_.dialog_open = true;
    update::UpdateOutcome outcome;
    try {
        outcome = update::show_update_dialog(host_.window, std::move(update_info), std::move(dialog_services));
    } catch (...) {
        *host_.dialog_open = false;
        throw;
    }
    *host_.dialog_open = false;
    if (host_.closed() || !outcome.result || !outcome.installer) return;

    // Nothing of the running tasks is lost by the fast exit below. The
    // program is not exiting yet: the save lines say so only once the
    // installer has started, and a failed start leaves the engines running
    // as they were, the BitTorrent monitor included.
    host_.save_tasks();
    std::string error;
    if (!update::installer_starter(*host_.options)(*outcome.installer, &error)) {
        console_line("[错误] 无法启动安装程序: " + error);
        box(BoxKind::error, "错误", "无法启动安装程序: " + error);
        return;
    }
    host_.stop_torrent_monitoring();
    console_line("[退出] 安装程序已启动: " + outcome.installer->path());
    host_.end_process(0);
}

// The window's network-check and update-check methods.

void SimpleTorrentDownloaderGUI::_init_update_check() {
    UpdateCheckHost host(companion_host());
    host.options = services_.update;
    host.program_dir = services_.program_dir;
    host.dialog_open = &state_.update_dialog_open;
    host.closed = [this] { return state_.closed; };
    host.update_status = [this](const std::string& text, const std::string& color) { update_status(text, color); };
    host.message_box = services_.message_box;
    host.save_tasks = [this] { save_engine_tasks("[保存]"); };
    host.stop_torrent_monitoring = [this] { stop_torrent_monitoring(); };
    host.end_process = [this](int status) { end_process(status); };
    update_check_ = std::make_unique<UpdateCheck>(std::move(host));
}

std::string SimpleTorrentDownloaderGUI::_check_network_type() const { return update_check_->check_network_type(); }

bool SimpleTorrentDownloaderGUI::_check_network() const { return _check_network_type() != "no_internet"; }

void SimpleTorrentDownloaderGUI::check_network_then_update() { update_check_->check_network_then_update(); }

void SimpleTorrentDownloaderGUI::_retry_network_then_update() { update_check_->retry_network_then_update(); }

void SimpleTorrentDownloaderGUI::check_for_update(bool show_no_update_msg) {
    update_check_->check_for_update(show_no_update_msg);
}

}  // namespace sorvane
