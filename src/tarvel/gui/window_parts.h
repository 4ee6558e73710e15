#pragma once

// The main window's named widgets and its own state, as the window's parts
// and its probe share them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <QPointer>

#include "tarvel/gui/settings/settings_variables.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace sorvane {

class ClickLabel;
class RootWindow;
class SettingsDialog;
class TaskListModel;
class TaskTreeView;

// The main window's named widgets, all owned by `root`; null until the
// layout is built.
struct WindowWidgets {
    RootWindow* root = nullptr;
    ClickLabel* settings_btn = nullptr;
    ClickLabel* help_btn = nullptr;
    QLabel* footer_label = nullptr;
    ClickLabel* dir_label = nullptr;
    QPlainTextEdit* magnet_entry = nullptr;
    QPushButton* add_btn = nullptr;
    QLabel* nav_status = nullptr;
    QPushButton* clear_btn = nullptr;
    QCheckBox* clipboard_btn = nullptr;
    ClickLabel* total_speed_label = nullptr;
    ClickLabel* total_upload_label = nullptr;
    ClickLabel* filter_all = nullptr;
    ClickLabel* filter_downloading = nullptr;
    ClickLabel* filter_completed = nullptr;
    TaskTreeView* download_tree = nullptr;
    TaskListModel* task_model = nullptr;
    QMenu* context_menu = nullptr;
    QPushButton* pause_btn = nullptr;
    QPushButton* resume_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QPushButton* delete_all_btn = nullptr;
    // The context menu's entries, in menu order.
    QAction* ctx_pause_action = nullptr;
    QAction* ctx_resume_action = nullptr;
    QAction* ctx_delete_action = nullptr;
    QAction* ctx_delete_all_action = nullptr;
    QAction* ctx_open_location_action = nullptr;
    QPointer<QMenu> settings_menu;  // exists while popped up
    QPointer<SettingsDialog> settings_dialog;
};

// The main window's own state beside its widgets (UI thread only).
struct WindowState {
    std::string current_filter = "all";
    std::int64_t current_download_limit = 51200;  // KB/s, 0 = unlimited
    std::int64_t current_upload_limit = 1024;     // KB/s, 0 = unlimited
    bool _core_ready = false;
    // Link text -> wall-clock seconds of its last accepted press; created by
    // the first accepted press.
    std::optional<std::map<std::string, double>> _last_add_time;
    SettingsVariables settings;  // the settings dialog's fields, anew at each opening
    std::string status_color;    // the status line's colour
    bool closed = false;         // the window is gone for the user
    bool update_dialog_open = false;
};

}  // namespace sorvane
