// The task list: the collector thread, the periodic refresh and the filters.
#include <algorithm>
#include <chrono>
#include <exception>

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QTimer>

#include "core/format.h"
#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/task_control/task_control.h"
#include "tarvel/gui/task_list_model.h"
#include "tarvel/gui/widgets.h"

namespace sorvane {

namespace {
// Time between two collector passes; the duration of a pass comes on top of it.
constexpr auto kCollectorPause = std::chrono::milliseconds(800);
constexpr int kRefreshPeriodMs = 1000;
}  // namespace

// Body of the collector thread. It works only on the shared state, queries the engines and builds
// the rows without the lock, and takes the lock just to swap the pointer, so the window never
// waits for an engine here.
void SimpleTorrentDownloaderGUI::_collect_download_data(const std::shared_ptr<WindowShared>& shared) {
    while (shared->collector_running.load()) {
        try {
            DownloadTable bt;
            DownloadTable http;
            if (auto engine = shared->downloader()) bt = engine->get_all_downloads();
            if (auto engine = shared->http_downloader()) http = engine->get_all_downloads();
            auto snapshot = build_snapshot(std::move(bt), std::move(http), shared->format_size, shared->format_speed);
            std::lock_guard<std::mutex> lock(shared->download_data_lock);
            shared->download_data_cache = std::move(snapshot);
        } catch (...) {
            // A failed pass publishes nothing: the previous snapshot stays.
        }
        // The lock is already released at this point, as its scope ended with the try block. A
        // true result means the wait was cut short by a wake-up, and the thread ends without
        // sitting out the pause.
        if (shared->collector_wake.wait_for(kCollectorPause)) break;
    }
}

void SimpleTorrentDownloaderGUI::update_downloads() {
    if (!shared_->downloader() && !shared_->http_downloader()) return;

    std::shared_ptr<const TaskSnapshot> snapshot;
    {
        std::lock_guard<std::mutex> lock(shared_->download_data_lock);
        snapshot = shared_->download_data_cache;
    }
    static const TaskSnapshot empty_snapshot;
    const TaskSnapshot& snap = snapshot ? *snapshot : empty_snapshot;

    const std::unordered_set<std::string>* hidden = task_control_->hidden_rows(snapshot);
    const std::vector<std::string> selected = selected_ids();
    ui_.task_model->apply(snap, state_.current_filter, hidden);
    if (!selected.empty()) {
        std::vector<std::string> kept;
        for (const auto& id : selected)
            if (ui_.task_model->row_of(id) >= 0) kept.push_back(id);
        if (!kept.empty() && kept != selected_ids()) select_ids(kept);
    }

    ui_.total_speed_label->setText(QStringLiteral("↓ ") + QString::fromStdString(shared_->format_speed(snap.total_dl)));
    ui_.total_upload_label->setText(QStringLiteral("↑ ") + QString::fromStdString(shared_->format_speed(snap.total_ul)));
}

void SimpleTorrentDownloaderGUI::periodic_refresh() {
    if (state_.closed) return;
    // A refresh that fails part-way still arms the next one: the chain never dies.
    guarded("刷新任务列表", [this] { update_downloads(); });
    if (!state_.closed) QTimer::singleShot(kRefreshPeriodMs, ui_.root, [this] { periodic_refresh(); });
}

void SimpleTorrentDownloaderGUI::set_filter(const std::string& filter_type) {
    state_.current_filter = filter_type;
    style_filter_tab(ui_.filter_all, filter_type == "all");
    style_filter_tab(ui_.filter_downloading, filter_type == "downloading");
    style_filter_tab(ui_.filter_completed, filter_type == "completed");
    update_downloads();
}

}  // namespace sorvane
