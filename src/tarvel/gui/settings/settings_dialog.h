#pragma once

// The settings dialog "软件设置": a column of four categories on the left and
// one page at a time on the right (download folder, speed limits, seeding,
// private trackers). The pages only collect values in the window's dialog
// fields; "保存" applies and saves them (settings_save.cpp).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/engine.h"
#include "tarvel/gui/app_services.h"
#include "tarvel/gui/settings/settings_variables.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace sorvane {

// What the dialog reads and sets on the window and its engines.
struct SettingsHost {
    QWidget* window = nullptr;  // the main window: the dialog's parent
    const std::map<std::string, std::string>* colors = nullptr;
    std::string program_dir;
    SettingsVariables* vars = nullptr;
    std::int64_t* current_download_limit = nullptr;  // KB/s
    std::int64_t* current_upload_limit = nullptr;    // KB/s
    std::function<std::shared_ptr<BitTorrentEngine>()> downloader;
    std::function<std::shared_ptr<HttpDownloadEngine>()> http_downloader;
    std::function<std::string()> download_dir;
    std::function<void(const std::string& folder)> set_download_dir;
    // `color` empty: the status line keeps its colour.
    std::function<void(const std::string& text, const std::string& color)> update_status;
    std::function<void()> update_dir_label;
    std::function<void(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text)> message_box;
    std::function<std::string(const std::string& start_dir)> choose_folder;

    const std::string& color(const char* key) const { return colors->at(key); }
};

// Applies every value of the dialog at once, in a fixed order (folder,
// limits, seeding, trackers, the BitTorrent engine's own saves), then writes
// the settings file itself. Returns false, after showing the "保存失败" box
// over `dialog`, when that write fails; what earlier steps did stays done.
bool apply_and_save_settings(const SettingsHost& host, QWidget* dialog);

class SettingsDialog : public QDialog {
public:
    // Builds the dialog over the window, sets the dialog fields anew, shows it
    // (application-modal, without a nested event loop) on page 0.
    explicit SettingsDialog(SettingsHost host);

    void select_item(int index);
    void show_download_settings();
    void show_speed_settings();
    void show_seeding_settings();
    void show_tracker_settings();
    void _browse_download_dir();
    void set_mode(const std::string& mode);
    void update_mode_buttons();
    void _add_tracker_in_settings();
    void _del_tracker_in_settings();
    void save_and_close();

    // The categories, in page order: text and page builder.
    std::vector<std::pair<std::string, void (SettingsDialog::*)()>> settings_items;
    int current_index() const { return current_index_; }

    QFrame* main_container = nullptr;
    QFrame* left_frame = nullptr;
    QFrame* right_frame = nullptr;
    QFrame* content_frame = nullptr;
    QFrame* btn_frame = nullptr;
    std::vector<QPushButton*> left_buttons;
    QPushButton* cancel_btn = nullptr;
    QPushButton* confirm_btn = nullptr;

    // The widgets of the page shown; null while another page is shown.
    QPointer<QLineEdit> dir_entry;
    QPointer<QPushButton> browse_btn;
    QPointer<QCheckBox> seeding_check;
    QPointer<QPushButton> balanced_btn;
    QPointer<QPushButton> conservative_btn;
    QPointer<QPushButton> unlimited_btn;
    QPointer<QComboBox> download_combo;
    QPointer<QComboBox> upload_combo;
    // The speed page's highlighted mode: {"current": key}; one per showing.
    std::map<std::string, std::string> selected_mode;

private:
    // The constructor's parts: the frames (returns the right column's
    // layout), the dialog fields set anew, the category column, the bottom row.
    QVBoxLayout* build_frames();
    void reset_fields();
    void build_category_buttons();
    void build_button_row(QVBoxLayout* right);
    // Destroys the page shown and returns the layout of a fresh one.
    QVBoxLayout* fresh_page();
    void add_page_title(QVBoxLayout* page, const char* title, int gap_below);
    // A label of the page on its surface, in the palette's `fore`, at the left.
    QLabel* add_page_label(QVBoxLayout* page, const QString& text, const QFont& font, const char* fore);
    // The speed page's parts, top to bottom.
    void add_speed_hint(QVBoxLayout* page);
    void add_mode_buttons(QVBoxLayout* page);
    QComboBox* add_limit_field(QVBoxLayout* page, const char* title, const char* name,
                               const std::vector<std::string>& presets, const std::string& text,
                               std::optional<std::string>& var, int gap_below);
    QString style(const char* back, const char* fore, const QString& extra = QString()) const;

    SettingsHost host_;
    SettingsVariables& vars_;
    QWidget* page_ = nullptr;
    int current_index_ = -1;
};

}  // namespace sorvane
