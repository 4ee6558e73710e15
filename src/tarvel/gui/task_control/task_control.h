#pragma once

// Task control: the action buttons under the list, the list's context menu
// and double click, and the pause, resume and delete workers.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvel/gui/companion_host.h"
#include "tarvel/gui/task_row.h"
#include "tarvel/gui/window_parts.h"

class QBoxLayout;
class QFont;
class QPoint;
class QWidget;

namespace sorvane {

class WindowShared;

// What task control takes from the window; the window is the parent of the
// questions and the menu.
struct TaskControlHost : CompanionHost {
    explicit TaskControlHost(CompanionHost base) : CompanionHost(std::move(base)) {}

    TaskTreeView* tree = nullptr;
    TaskListModel* model = nullptr;
    // `color` empty: the status line keeps its colour.
    std::function<void(const std::string& text, const std::string& color)> update_status;
    std::function<void(const std::string& msg)> show_warning;
    std::function<bool(QWidget* parent, const std::string& title, const std::string& text)> ask_yes_no;
    std::function<void(const std::string& path)> open_path;
};

class TaskControl {
public:
    explicit TaskControl(TaskControlHost host);

    // Adds the four action buttons to `row` (children of `parent`), each
    // wired to its command, and records them in `ui`.
    void build_action_buttons(QWidget* parent, QBoxLayout* row, const QFont& font, WindowWidgets& ui);
    // Builds the list's context menu with its five entries, records them in
    // `ui`, and wires the list's right click and double click.
    void build_context_menu(WindowWidgets& ui);

    // `pos`: the pointer in the list's viewport; `global_pos`: on the screen.
    void show_context_menu(const QPoint& pos, const QPoint& global_pos);
    void pause_selected();
    void resume_selected();
    // Asks first; takes the rows out of the list at once and starts a worker per task.
    void delete_selected(bool delete_files);
    void open_location();
    void on_double_click(const QPoint& pos);
    // Each starts one worker thread for the id and returns at once.
    void pause_download(const std::string& download_id);
    void resume_download(const std::string& download_id);
    void delete_download(const std::string& download_id, bool delete_files);

    // Ids of the selected rows, in list order; selects exactly `ids`.
    std::vector<std::string> selected_ids() const;
    void select_ids(const std::vector<std::string>& ids);

    // The rows a delete took out, while the list still shows the snapshot
    // taken before the delete; null once a newer snapshot has come.
    const std::unordered_set<std::string>* hidden_rows(const std::shared_ptr<const TaskSnapshot>& snapshot);

private:
    TaskControlHost host_;
    QMenu* menu_ = nullptr;
    std::unordered_set<std::string> hidden_after_delete_;
    std::shared_ptr<const TaskSnapshot> hidden_snapshot_;
};

}  // namespace sorvane
