// Task control: the action buttons, the list's context menu, the double
// click and the pause, resume and delete workers.
#include <QAbstractItemView>
#include <QMenu>

#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/task_control/task_actions.h"
#include "tarvel/gui/task_list_model.h"
#include "tarvel/gui/task_row.h"
#include "tarvel/gui/widgets.h"

namespace sorvane {

using task_control::TaskAction;

namespace {

// The model row under a vertical position of the list's viewport, or -1.
int row_at(const TaskTreeView* tree, const QPoint& pos) {
    const QModelIndex index = tree->indexAt(QPoint(1, pos.y()));
    return index.isValid() ? index.row() : -1;
}

void start_task_worker(const std::shared_ptr<WindowShared>& shared, TaskAction action, const std::string& id,
                       bool delete_files) {
    start_background_thread(shared, [shared, action, id, delete_files] {
        task_control::run_task_worker(*shared, action, id, delete_files);
    });
}

}  // namespace

void SimpleTorrentDownloaderGUI::show_context_menu(const QPoint& pos, const QPoint& global_pos) {
    const int row = row_at(ui_.download_tree, pos);
    if (row < 0) return;
    select_ids({ui_.task_model->id_at(row)});
    ui_.context_menu->popup(global_pos);
}

void SimpleTorrentDownloaderGUI::btn_pause_selected() {
    for (const auto& id : selected_ids()) pause_download(id);
}

void SimpleTorrentDownloaderGUI::btn_resume_selected() {
    for (const auto& id : selected_ids()) resume_download(id);
}

void SimpleTorrentDownloaderGUI::btn_delete_task() { delete_selected(false); }

void SimpleTorrentDownloaderGUI::btn_delete_all() { delete_selected(true); }

void SimpleTorrentDownloaderGUI::ctx_pause() { btn_pause_selected(); }

void SimpleTorrentDownloaderGUI::ctx_resume() { btn_resume_selected(); }

void SimpleTorrentDownloaderGUI::delete_selected(bool delete_files) {
    const std::vector<std::string> ids = selected_ids();
    if (ids.empty()) {
        show_warning("请先选择要删除的任务");
        return;
    }
    const bool yes = delete_files
                         ? services_.ask_yes_no(ui_.root, "确认彻底删除",
                                                "确定要彻底删除选中的任务吗？\n\n注意：这将同时删除已下载的文件，此操作不可恢复！")
                         : services_.ask_yes_no(ui_.root, "确认删除",
                                                "确定要删除选中的任务吗？\n\n注意：下载的文件会保留在下载目录中。");
    if (!yes) return;

    ui_.task_model->remove_ids(ids);
    {
        std::lock_guard<std::mutex> lock(shared_->download_data_lock);
        if (shared_->download_data_cache != hidden_snapshot_) hidden_after_delete_.clear();
        hidden_snapshot_ = shared_->download_data_cache;
    }
    hidden_after_delete_.insert(ids.begin(), ids.end());

    if (delete_files) update_status("正在删除任务…", colors.at("warning"));
    for (const auto& id : ids) delete_download(id, delete_files);
}

void SimpleTorrentDownloaderGUI::pause_download(const std::string& download_id) {
    start_task_worker(shared_, TaskAction::pause, download_id, false);
}

void SimpleTorrentDownloaderGUI::resume_download(const std::string& download_id) {
    start_task_worker(shared_, TaskAction::resume, download_id, false);
}

void SimpleTorrentDownloaderGUI::delete_download(const std::string& download_id, bool delete_files) {
    start_task_worker(shared_, TaskAction::remove, download_id, delete_files);
}

namespace {

// The owning engine's record of a task; empty when that engine is missing.
// An error of the status query goes to the caller.
DownloadStatus record_of(const WindowShared& shared, const std::string& id) {
    if (is_http_id(id)) {
        auto engine = shared.http_downloader();
        return engine ? engine->get_download_status(id) : DownloadStatus();
    }
    auto engine = shared.downloader();
    return engine ? engine->get_download_status(id) : DownloadStatus();
}

bool empty_record(const DownloadStatus& record) { return record.is_null() || record.empty(); }

}  // namespace

void SimpleTorrentDownloaderGUI::ctx_open_location() {
    for (const auto& id : selected_ids()) {
        const DownloadStatus record = record_of(*shared_, id);
        if (empty_record(record)) continue;
        if (auto target = task_control::open_location_target(is_http_id(id), record)) {
            guarded("打开目录", [&] { services_.open_path(*target); });
        }
    }
}

void SimpleTorrentDownloaderGUI::on_double_click_task(const QPoint& pos) {
    const int row = row_at(ui_.download_tree, pos);
    if (row < 0) return;
    const std::string id = ui_.task_model->id_at(row);
    if (!task_control::opens_on_double_click(ui_.task_model->cells_at(row)[1].toStdString())) return;
    const DownloadStatus record = record_of(*shared_, id);
    if (empty_record(record)) return;
    if (auto target = task_control::open_file_target(is_http_id(id), record)) {
        guarded("打开文件", [&] { services_.open_path(*target); });
    }
}

}  // namespace sorvane
