#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <QFont>
#include <QPoint>
#include <QPointer>

#include "tarvel/gui/app_services.h"
#include "tarvel/gui/companion_host.h"
#include "tarvel/gui/settings/settings_variables.h"
#include "tarvel/gui/window_parts.h"
#include "tarvel/gui/window_shared.h"

class QAction;
class QBoxLayout;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace sorvane {

class ClickLabel;
class ClipboardMonitor;
class RootWindow;
class SettingsDialog;
class TaskControl;
class TaskListModel;
class TaskTreeView;
class UpdateCheck;

// The program's main window. Each of its named methods is a short call into
// its layout, its companions (task control, clipboard monitor, settings,
// help and update check) or the engines. Everything here runs on the UI
// thread unless a method says otherwise; background threads see only
// `shared()`. Its widgets and state are private; tests and diagnostics look
// at them through widgets(), state() and clipboard().
class SimpleTorrentDownloaderGUI {
public:
    // Builds and shows the window and arms its timers; does not enter the
    // event loop. A QApplication must exist.
    explicit SimpleTorrentDownloaderGUI(AppServices services);
    ~SimpleTorrentDownloaderGUI();
    SimpleTorrentDownloaderGUI(const SimpleTorrentDownloaderGUI&) = delete;
    SimpleTorrentDownloaderGUI& operator=(const SimpleTorrentDownloaderGUI&) = delete;

    // Runs the event loop until the window has closed; returns its status.
    int run();

    // --- the named methods that callers and tests use directly ---
    void update_dir_label();
    // `color` empty: the label keeps its colour.
    void update_status(const std::string& text, const std::string& color = "");
    void show_warning(const std::string& msg);
    void start_download_with_dir(const std::string& download_dir);
    void clear_magnet();
    void show_paste_menu(const QPoint& global_pos);
    void update_downloads();
    void set_filter(const std::string& filter_type);
    void show_clipboard_prompt(const std::string& url, const std::string& url_type);
    void show_settings_dialog();
    void check_port_status();
    void show_help_menu();
    void show_user_agreement();
    void check_network_then_update();
    void check_for_update(bool show_no_update_msg = false);
    bool clipboard_var() const;

    // --- the probe (tests, diagnostics) ---
    const WindowWidgets& widgets() const { return ui_; }
    WindowState& state() { return state_; }
    const WindowState& state() const { return state_; }
    const std::shared_ptr<WindowShared>& shared() const { return shared_; }
    ClipboardMonitor& clipboard() { return *clipboard_; }
    // Ids of the selected rows, in list order; selects exactly `ids`.
    std::vector<std::string> selected_ids() const;
    void select_ids(const std::vector<std::string>& ids);

private:
    // --- layout and theme ---
    void setup_styles();
    void setup_ui();
    // The parts of the layout, top to bottom; each records its widgets in ui_.
    QWidget* build_title_bar();
    QWidget* build_input_card(QWidget* content);
    QWidget* build_magnet_entry(QWidget* input_section);
    QWidget* build_button_row(QWidget* input_section);
    QWidget* build_list_card(QWidget* content);
    QBoxLayout* build_list_header(QWidget* list_section);
    QWidget* build_task_table(QWidget* list_section);
    QWidget* build_footer();
    void ensure_download_dir_exists();

    // --- engine lifecycle ---
    void _deferred_init();
    void init_downloader();
    // init_downloader's steps after the BitTorrent engine is made.
    void announce_torrent_engine(bool real, std::size_t pending_count);
    void start_http_engine();
    void apply_saved_settings(BitTorrentEngine& engine);
    void report_init_failure(const std::string& what);
    void _restore_http_tasks();
    void _on_close();

    // --- message queue and status line ---
    void process_queue();

    // --- intake ---
    void start_download(const std::optional<std::string>& download_dir = std::nullopt);
    void _start_magnet_download(const std::string& magnet_link, const std::optional<std::string>& download_dir);
    void _start_http_download(const std::string& url, const std::optional<std::string>& download_dir);

    // --- task list ---
    // The collector loop; runs on its own thread until collector_running is cleared.
    static void _collect_download_data(const std::shared_ptr<WindowShared>& shared);

    // --- task control ---
    // `pos`: the pointer in the list's viewport; `global_pos`: on the screen.
    void show_context_menu(const QPoint& pos, const QPoint& global_pos);
    void btn_pause_selected();
    void btn_resume_selected();
    void btn_delete_task();
    void btn_delete_all();
    void ctx_pause();
    void ctx_resume();
    void ctx_open_location();
    void on_double_click_task(const QPoint& pos);
    // Each starts one worker thread for the id and returns at once.
    void pause_download(const std::string& download_id);
    void resume_download(const std::string& download_id);
    void delete_download(const std::string& download_id, bool delete_files = false);

    // --- clipboard monitor ---
    void _init_clipboard_monitor();
    void check_clipboard();
    void toggle_clipboard_monitor();

    // --- settings menu and port check ---
    void show_settings_menu();
    // Shows the port-check report for a self-test result (UI thread).
    void show_port_check_result(const Json& result);

    // --- help menu and about box (help/help_menu.cpp) ---
    void show_about();

    // --- network check and update check (help/update_check.cpp) ---
    void _init_update_check();
    // The probes block; any thread may call them.
    std::string _check_network_type() const;
    bool _check_network() const;
    void _retry_network_then_update();

    std::shared_ptr<BitTorrentEngine> downloader() const { return shared_->downloader(); }
    std::shared_ptr<HttpDownloadEngine> http_downloader() const { return shared_->http_downloader(); }
    std::string download_dir() const { return shared_->download_dir(); }
    void set_download_dir(const std::string& folder) { shared_->set_download_dir(folder); }
    void hand_off(std::function<void()> fn) { shared_->hand_off(std::move(fn)); }
    CompanionHost companion_host() const;

    void boot_log(const std::string& stage);
    void box(BoxKind kind, const std::string& title, const std::string& text);
    void set_add_btn_enabled(bool enabled);
    void periodic_refresh();
    void style_filter_tab(ClickLabel* tab, bool active);
    void fill_default_services();
    // The close sequence's save steps, also run before an installer starts:
    // both engines' task files, with their console lines under `tag`, and,
    // with `stop_monitor`, the BitTorrent engine's monitor stopped after its
    // file.
    void save_engine_tasks(const std::string& tag, bool stop_monitor = false);
    void stop_torrent_monitoring();
    // The window is gone for the user; the process ends with `status`.
    void end_process(int status);

    const std::map<std::string, std::string>& colors;
    std::map<std::string, QFont> fonts;
    AppServices services_;
    std::shared_ptr<WindowShared> shared_;
    std::unique_ptr<RootWindow> root_owner_;
    WindowWidgets ui_;
    WindowState state_;
    std::unique_ptr<TaskControl> task_control_;
    std::unique_ptr<ClipboardMonitor> clipboard_;
    std::unique_ptr<UpdateCheck> update_check_;
};

}  // namespace sorvane
