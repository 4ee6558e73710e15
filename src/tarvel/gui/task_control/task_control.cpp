// Task control: the action buttons, the list's context menu, the double
// click and the pause, resume and delete workers.
#include "tarvel/gui/task_control/task_control.h"

#include <algorithm>
#include <mutex>

#include <QAbstractItemView>
#include <QAction>
#include <QBoxLayout>
#include <QMenu>
#include <QPushButton>

#include "tarvel/gui/main_window.h"
#include "tarvel/gui/task_control/task_actions.h"
#include "tarvel/gui/task_list_model.h"
#include "tarvel/gui/widgets.h"
#include "tarvel/gui/window_shared.h"
#include "ui/guard.h"
#include "ui/qt_text.h"

namespace sorvane {

using task_control::TaskAction;

namespace {

// The model row under a vertical position of the list's viewport, or -1.
int row_at(const TaskTreeView* tree, const QPoint& pos) {
    // Only the height counts: x is fixed at 1, so a click to the right of the last column still
    // finds its row. Below the last row the index is invalid and the result is -1.
    const QModelIndex index = tree->indexAt(QPoint(1, pos.y()));
    return index.isValid() ? index.row() : -1;
}

// The thread gets copies of everything, the shared pointer included, so the shared state outlives
// the worker even if the window goes first.
void start_task_worker(const std::shared_ptr<WindowShared>& shared, TaskAction action, const std::string& id,
                       bool delete_files) {
    start_background_thread(shared, [shared, action, id, delete_files] {
        task_control::run_task_worker(*shared, action, id, delete_files);
    });
}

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

// Covers both a null record and one without entries, as returned when the engine is missing.
bool empty_record(const DownloadStatus& record) { return record.is_null() || record.empty(); }

}  // namespace

TaskControl::TaskControl(TaskControlHost host) : host_(std::move(host)) {}

// The commands capture `this`, so the TaskControl must live as long as the buttons can be clicked.
// The window is the connections' context object: Qt drops them when it is destroyed.
void TaskControl::build_action_buttons(QWidget* parent, QBoxLayout* row, const QFont& font, WindowWidgets& ui) {
    auto button = [&](const QString& caption, const char* color, const char* name, const char* where,
                      std::function<void()> command) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(font);
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 0px; padding: 4px 12px; }")
                             .arg(qs(host_.colors->at(color))));
        // Copies `where` and `command`, since the click comes after this method has returned.
        // `where` is a bare pointer, so callers must pass string literals.
        QObject::connect(b, &QPushButton::clicked, host_.window, [where, command] { guarded(where, command); });
        return b;
    };
    ui.pause_btn = button(QStringLiteral("⏸ 暂停"), "primary", "pause_btn", "暂停", [this] { pause_selected(); });
    ui.resume_btn = button(QStringLiteral("▶ 开始"), "success", "resume_btn", "开始", [this] { resume_selected(); });
    ui.delete_btn =
        button(QStringLiteral("🗑 删除任务"), "warning", "delete_btn", "删除任务", [this] { delete_selected(false); });
    ui.delete_all_btn =
        button(QStringLiteral("✕ 彻底删除"), "error", "delete_all_btn", "彻底删除", [this] { delete_selected(true); });
    row->addWidget(ui.pause_btn);
    row->addSpacing(8);
    row->addWidget(ui.resume_btn);
    row->addSpacing(8);
    row->addWidget(ui.delete_btn);
    row->addSpacing(8);
    row->addWidget(ui.delete_all_btn);
}

void TaskControl::build_context_menu(WindowWidgets& ui) {
    TaskTreeView* tree = host_.tree;
    // The tree emits customContextMenuRequested only under this policy.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tree, &QWidget::customContextMenuRequested, host_.window, [this, tree](const QPoint& pos) {
        // For a scroll area the signal's position is in viewport coordinates, so it is mapped
        // through the viewport and not the tree. row_at expects the same coordinates.
        guarded("右键菜单", [&] { show_context_menu(pos, tree->viewport()->mapToGlobal(pos)); });
    });
    tree->on_left_double_click = [this](const QPoint& pos) { guarded("打开文件", [&] { on_double_click(pos); }); };

    // One menu, owned by the window, is built once and shown again for each right click. Its
    // entries hold no task id; they act on the selection at the time they are triggered.
    menu_ = new QMenu(host_.window);
    menu_->setObjectName(QStringLiteral("context_menu"));
    auto entry = [this](const QString& caption, const char* where, std::function<void()> command) {
        QAction* action = menu_->addAction(caption);
        QObject::connect(action, &QAction::triggered, host_.window, [where, command] { guarded(where, command); });
        return action;
    };
    ui.context_menu = menu_;
    ui.ctx_pause_action = entry(QStringLiteral("暂停"), "暂停", [this] { pause_selected(); });
    ui.ctx_resume_action = entry(QStringLiteral("恢复"), "恢复", [this] { resume_selected(); });
    menu_->addSeparator();
    ui.ctx_delete_action = entry(QStringLiteral("删除任务（保留文件）"), "删除任务", [this] { delete_selected(false); });
    ui.ctx_delete_all_action = entry(QStringLiteral("彻底删除（含文件）"), "彻底删除", [this] { delete_selected(true); });
    menu_->addSeparator();
    ui.ctx_open_location_action = entry(QStringLiteral("打开文件所在目录"), "打开目录", [this] { open_location(); });
}

void TaskControl::show_context_menu(const QPoint& pos, const QPoint& global_pos) {
    const int row = row_at(host_.tree, pos);
    if (row < 0) return;
    // The entries work on the selection, so the clicked row has to be selected before the menu
    // opens. It replaces whatever was selected, a multiple selection included.
    select_ids({host_.model->id_at(row)});
    // popup returns at once and does not wait for a choice.
    menu_->popup(global_pos);
}

// Starts one worker per selected task; with nothing selected it does nothing and, unlike delete,
// shows no warning.
void TaskControl::pause_selected() {
    for (const auto& id : selected_ids()) pause_download(id);
}

void TaskControl::resume_selected() {
    for (const auto& id : selected_ids()) resume_download(id);
}

// After a confirmation, takes the rows out of the list at once and leaves the engine work to one
// worker per task. Until a newer snapshot arrives, the cached one may still hold the deleted
// tasks, so their ids are remembered as hidden.
void TaskControl::delete_selected(bool delete_files) {
    // A copy taken up front: remove_ids below takes these rows out of the model, so the selection
    // could not be read afterwards.
    const std::vector<std::string> ids = selected_ids();
    if (ids.empty()) {
        host_.show_warning("请先选择要删除的任务");
        return;
    }
    const bool yes = delete_files
                         ? host_.ask_yes_no(host_.window, "确认彻底删除",
                                            "确定要彻底删除选中的任务吗？\n\n注意：这将同时删除已下载的文件，此操作不可恢复！")
                         : host_.ask_yes_no(host_.window, "确认删除",
                                            "确定要删除选中的任务吗？\n\n注意：下载的文件会保留在下载目录中。");
    if (!yes) return;

    host_.model->remove_ids(ids);
    {
        // The lock covers only the reads of the shared cache pointer; the hidden set is changed
        // outside it.
        std::lock_guard<std::mutex> lock(host_.shared->download_data_lock);
        // The hidden ids belong to one snapshot. Deleting A and then B under the same snapshot
        // hides {A, B}; if a new snapshot came in between, A is dropped and only B is hidden.
        if (host_.shared->download_data_cache != hidden_snapshot_) hidden_after_delete_.clear();
        // Snapshots are compared by pointer. Holding this one keeps its memory from being freed,
        // so a later snapshot cannot turn up at the same address and pass for it.
        hidden_snapshot_ = host_.shared->download_data_cache;
    }
    hidden_after_delete_.insert(ids.begin(), ids.end());

    // A provisional text; each worker's result comes later through the message queue and replaces
    // it.
    if (delete_files) host_.update_status("正在删除任务…", host_.colors->at("warning"));
    for (const auto& id : ids) delete_download(id, delete_files);
}

void TaskControl::pause_download(const std::string& download_id) {
    // The last argument matters only to a delete; pause and resume pass false.
    start_task_worker(host_.shared, TaskAction::pause, download_id, false);
}

void TaskControl::resume_download(const std::string& download_id) {
    start_task_worker(host_.shared, TaskAction::resume, download_id, false);
}

void TaskControl::delete_download(const std::string& download_id, bool delete_files) {
    start_task_worker(host_.shared, TaskAction::remove, download_id, delete_files);
}

// Goes through the selection on the calling thread. Tasks without a record or a target are
// skipped.
void TaskControl::open_location() {
    for (const auto& id : selected_ids()) {
        const DownloadStatus record = record_of(*host_.shared, id);
        if (empty_record(record)) continue;
        if (auto target = task_control::open_location_target(is_http_id(id), record)) {
            // Guarded for each task, so a folder that fails to open does not keep the next ones
            // from being tried. An error of the status query is outside this guard and goes to the
            // caller.
            guarded("打开目录", [&] { host_.open_path(*target); });
        }
    }
}

// Works on the row under the pointer, not on the selection.
void TaskControl::on_double_click(const QPoint& pos) {
    const int row = row_at(host_.tree, pos);
    if (row < 0) return;
    const std::string id = host_.model->id_at(row);
    // The state is read from the row's second cell before the engine is asked, so a double click
    // on a task in another state costs no status query.
    if (!task_control::opens_on_double_click(host_.model->cells_at(row)[1].toStdString())) return;
    const DownloadStatus record = record_of(*host_.shared, id);
    if (empty_record(record)) return;
    if (auto target = task_control::open_file_target(is_http_id(id), record)) {
        guarded("打开文件", [&] { host_.open_path(*target); });
    }
}

// Returns each selected id once, in the list's order from top to bottom, whatever order the rows
// were selected in.
std::vector<std::string> TaskControl::selected_ids() const {
    std::vector<std::string> out;
    const QItemSelectionModel* sel = host_.tree->selectionModel();
    if (!sel || !sel->hasSelection()) return out;
    for (const QItemSelectionRange& range : sel->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) out.push_back(host_.model->id_at(r));
    }
    // The same row can occur in several ranges. Sorting by row puts its copies side by side, which
    // std::unique needs: rows 4, 2, 2 become 2, 2, 4 and then 2, 4.
    std::sort(out.begin(), out.end(),
              [this](const std::string& a, const std::string& b) { return host_.model->row_of(a) < host_.model->row_of(b); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Replaces the selection with the rows of these ids. Ids the model does not know are skipped, and
// when none is left the selection is cleared.
void TaskControl::select_ids(const std::vector<std::string>& ids) {
    std::vector<int> rows;
    for (const auto& id : ids) {
        const int r = host_.model->row_of(id);
        if (r >= 0) rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    // Joins neighbouring rows into one range to keep the selection small. Rows 1, 2, 2, 3, 7 give
    // the ranges 1 to 3 and 7 to 7; comparing with <= lets the repeated 2 pass as part of the run.
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1) ++j;
        selection.select(host_.model->index(rows[i], 0), host_.model->index(rows[j], 5));
        i = j + 1;
    }
    // A single call swaps the old selection for the new one, with no state in between where only
    // some of the rows are selected.
    host_.tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Gives the ids to leave out when this snapshot is shown, or null when there are none. Any
// snapshot other than the one current at the last delete clears the set, so a task whose delete
// failed can appear again. The pointer leads to a member and holds only until the set next
// changes.
const std::unordered_set<std::string>* TaskControl::hidden_rows(const std::shared_ptr<const TaskSnapshot>& snapshot) {
    if (snapshot != hidden_snapshot_) hidden_after_delete_.clear();
    return hidden_after_delete_.empty() ? nullptr : &hidden_after_delete_;
}

// The window's task-control methods.

void SimpleTorrentDownloaderGUI::show_context_menu(const QPoint& pos, const QPoint& global_pos) {
    // This and the methods below only forward, so task_control_ must exist before any of them is
    // called.
    task_control_->show_context_menu(pos, global_pos);
}
void SimpleTorrentDownloaderGUI::btn_pause_selected() { task_control_->pause_selected(); }
void SimpleTorrentDownloaderGUI::btn_resume_selected() { task_control_->resume_selected(); }
// Keeps the downloaded files; btn_delete_all passes true and has them deleted too.
void SimpleTorrentDownloaderGUI::btn_delete_task() { task_control_->delete_selected(false); }
void SimpleTorrentDownloaderGUI::btn_delete_all() { task_control_->delete_selected(true); }
void SimpleTorrentDownloaderGUI::ctx_pause() { task_control_->pause_selected(); }
void SimpleTorrentDownloaderGUI::ctx_resume() { task_control_->resume_selected(); }
void SimpleTorrentDownloaderGUI::ctx_open_location() { task_control_->open_location(); }
void SimpleTorrentDownloaderGUI::on_double_click_task(const QPoint& pos) { task_control_->on_double_click(pos); }
void SimpleTorrentDownloaderGUI::pause_download(const std::string& download_id) {
    task_control_->pause_download(download_id);
}
void SimpleTorrentDownloaderGUI::resume_download(const std::string& download_id) {
    task_control_->resume_download(download_id);
}
void SimpleTorrentDownloaderGUI::delete_download(const std::string& download_id, bool delete_files) {
    task_control_->delete_download(download_id, delete_files);
}
std::vector<std::string> SimpleTorrentDownloaderGUI::selected_ids() const { return task_control_->selected_ids(); }
void SimpleTorrentDownloaderGUI::select_ids(const std::vector<std::string>& ids) { task_control_->select_ids(ids); }

}  // namespace sorvane
