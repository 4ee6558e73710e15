#pragma once

// The window side of the network check and the update check: the probes at
// start-up and their silent retries, one update check at a time, the update
// dialog, and the installer start.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tarvel/gui/app_services.h"
#include "tarvel/gui/companion_host.h"
#include "update/update_options.h"

namespace sorvane::update {
struct UpdateVerdict;
}

namespace sorvane {

// What the update check takes from the window.
struct UpdateCheckHost : CompanionHost {
    explicit UpdateCheckHost(CompanionHost base) : CompanionHost(std::move(base)) {}

    // The update service's endpoints, time-outs and installer steps; none:
    // no check sends anything.
    std::optional<update::UpdateOptions> options;
    std::string program_dir;      // where the dialog finds icon.ico
    bool* dialog_open = nullptr;  // the window's state: an update dialog is open
    std::function<bool()> closed;  // the window is gone for the user
    // `color` empty: the status line keeps its colour.
    std::function<void(const std::string& text, const std::string& color)> update_status;
    std::function<void(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text)> message_box;
    // Before the installer starts: both engines' task files saved.
    std::function<void()> save_tasks;
    // Once it has started: the BitTorrent monitor stopped, then the process ended.
    std::function<void()> stop_torrent_monitoring;
    std::function<void(int status)> end_process;
};

// Everything here runs on the UI thread; the probes and the request run on
// worker threads of the window, whose outcome comes back through its
// hand-off while the window is open.
class UpdateCheck {
public:
    explicit UpdateCheck(UpdateCheckHost host);

    // The reachability probe ("ok", "server_down" or "no_internet"); blocks.
    std::string check_network_type() const;
    // The start-up sequence: a probe, then the silent check, or the offline
    // box and the silent retries.
    void check_network_then_update();
    // One retry: the check once the network is back, else the next retry.
    void retry_network_then_update();
    // One check at a time; `show_no_update_msg` also reports "no update" and
    // errors, not only an offer.
    void check_for_update(bool show_no_update_msg);

private:
    // Probes on a worker thread; `then` gets the outcome on the UI thread.
    void probe_network(std::function<void(bool online)> then);
    void arm_network_retry();
    void on_update_verdict(update::UpdateVerdict&& verdict);
    void offer_update(nlohmann::json update_info);
    void box(BoxKind kind, const std::string& title, const std::string& text);

    UpdateCheckHost host_;
    // A check's request is out; a manual check asked for its outcome.
    bool running_ = false;
    bool reports_ = false;
};

}  // namespace sorvane
