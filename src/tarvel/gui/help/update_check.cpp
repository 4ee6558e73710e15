// The network check at start-up, its silent retries, and the update check
// with the update dialog and the installer start. The probes and the request
// run on a worker thread; their outcome comes back to the UI thread.
#include <exception>
#include <utility>

#include <QTimer>

#include "core/console.h"
#include "platform/installer.h"
#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/widgets.h"
#include "update/update_client.h"
#include "update/update_dialog.h"
#include "version/version.h"

namespace sorvane {

// The next probe, one retry interval from now.
void SimpleTorrentDownloaderGUI::arm_network_retry() {
    const int wait = static_cast<int>(services_.update->retry_interval.count());
    QTimer::singleShot(wait, ui_.root, [this] {
        guarded("网络重试", [this] {
            if (!state_.closed) _retry_network_then_update();
        });
    });
}

std::string SimpleTorrentDownloaderGUI::_check_network_type() const {
    if (!services_.update) return "no_internet";
    return update::check_network_type(*services_.update);
}

bool SimpleTorrentDownloaderGUI::_check_network() const { return _check_network_type() != "no_internet"; }

void SimpleTorrentDownloaderGUI::probe_network(std::function<void(SimpleTorrentDownloaderGUI&, bool online)> then) {
    if (!services_.update) return;
    auto shared = shared_;
    const update::UpdateOptions options = *services_.update;
    start_background_thread(shared_, [shared, options, then = std::move(then)] {
        // The probes give up when the window has closed.
        const bool online =
            update::check_network_type(options, [shared] { return !shared->hand_off_open(); }) != "no_internet";
        shared->hand_off([shared, online, then] { shared->run_on_window([&](auto& w) { then(w, online); }); });
    });
}

void SimpleTorrentDownloaderGUI::check_network_then_update() {
    probe_network([](SimpleTorrentDownloaderGUI& w, bool online) {
        if (online) {
            w.check_for_update(false);
            return;
        }
        w.update_status("网络不可用，部分功能受限", w.colors.at("warning"));
        w.box(BoxKind::warning, "无网络连接", "当前无网络连接，请检查网络后重试。\n\n本地功能可正常使用。");
        if (w.state_.closed) return;
        w.arm_network_retry();
    });
}

void SimpleTorrentDownloaderGUI::_retry_network_then_update() {
    probe_network([](SimpleTorrentDownloaderGUI& w, bool online) {
        if (online) {
            w.update_status("就绪", w.colors.at("success"));
            w.check_for_update(false);
            return;
        }
        w.arm_network_retry();
    });
}

void SimpleTorrentDownloaderGUI::check_for_update(bool show_no_update_msg) {
    if (!services_.update) return;
    // One check at a time: asked again while one runs, the running check
    // answers for both, reporting its outcome when either asked for that.
    update_check_reports_ = update_check_reports_ || show_no_update_msg;
    if (update_check_running_) return;
    update_check_running_ = true;
    auto shared = shared_;
    const update::UpdateOptions options = *services_.update;
    try {
        start_background_thread(shared_, [shared, options] {
            // The reply is parsed, bounded and judged here, off the UI
            // thread; only the verdict crosses, moved rather than copied.
            auto verdict = std::make_shared<update::UpdateVerdict>(
                update::judge_update_reply(update::UpdateClient(options).check_update(APP_VERSION)));
            shared->hand_off([shared, verdict] {
                shared->run_on_window([&](auto& w) { w.on_update_verdict(std::move(*verdict)); });
            });
        });
    } catch (...) {
        update_check_running_ = false;
        update_check_reports_ = false;
        throw;
    }
}

void SimpleTorrentDownloaderGUI::on_update_verdict(update::UpdateVerdict&& verdict) {
    const bool show_no_update_msg = update_check_reports_;
    update_check_running_ = false;
    update_check_reports_ = false;
    if (verdict.kind == update::UpdateVerdict::offer) {
        offer_update(std::move(verdict.data));
        return;
    }
    if (!show_no_update_msg) return;
    box(verdict.kind == update::UpdateVerdict::latest ? BoxKind::information : BoxKind::error, "检查更新",
        verdict.text);
}

void SimpleTorrentDownloaderGUI::offer_update(nlohmann::json update_info) {
    // One dialog at a time: a second offer while one is open is dropped.
    if (state_.update_dialog_open || !services_.update) return;
    update::UpdateDialogServices dialog_services;
    dialog_services.options = *services_.update;
    dialog_services.program_dir = services_.program_dir;
    dialog_services.error_box = [this](QWidget* parent, const std::string& title, const std::string& text) {
        services_.message_box(parent, BoxKind::error, title, text);
    };
    state_.update_dialog_open = true;
    update::UpdateOutcome outcome;
    try {
        outcome = update::show_update_dialog(ui_.root, std::move(update_info), std::move(dialog_services));
    } catch (...) {
        state_.update_dialog_open = false;
        throw;
    }
    state_.update_dialog_open = false;
    if (state_.closed || !outcome.result || !outcome.installer) return;

    // Nothing of the running tasks is lost by the fast exit below. The
    // program is not exiting yet: the save lines say so only once the
    // installer has started, and a failed start leaves the engines running
    // as they were, the BitTorrent monitor included.
    save_engine_tasks("[保存]");
    std::string error;
    if (!update::installer_starter(*services_.update)(*outcome.installer, &error)) {
        console_line("[错误] 无法启动安装程序: " + error);
        box(BoxKind::error, "错误", "无法启动安装程序: " + error);
        return;
    }
    stop_torrent_monitoring();
    console_line("[退出] 安装程序已启动: " + outcome.installer->path());
    end_process(0);
}

}  // namespace sorvane
