#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/engine.h"
#include "tarvel/engines/engine_selection.h"
#include "update/update_options.h"

class QWidget;

namespace sorvane {

class SimpleTorrentDownloaderGUI;

// The kind of a message box: its icon.
enum class BoxKind { information, warning, error };

// Everything the main window takes from outside. main() fills it with the
// real services; tests fill it with loopback engines and recorders.
//
// Every std::function left empty means the production behaviour, supplied by
// the window itself (see the remark on each field).
struct AppServices {
    EngineSelection engines;  // the BitTorrent engine factory and formatter pair
    // Constructs the HTTP engine for a download folder; throws when it cannot start.
    std::function<std::unique_ptr<HttpDownloadEngine>(const std::string& download_dir)> make_http_engine;
    // One start-up log line for a stage. Empty: no log.
    std::function<void(const std::string& stage)> boot_log;
    std::string program_dir;  // where the data files, icon.ico and LICENSE.txt live

    // The download folder the window starts with. Empty: "D:\Sorvane下载" on
    // Windows, the folder "Sorvane下载" in the user's home folder elsewhere.
    std::string default_download_dir;

    // Wall-clock time in seconds since 1970 (the repeat guard of the intake).
    // Empty: the system clock.
    std::function<double()> now;

    // A modal message box over `parent`; returns when it is closed. The text
    // is always shown as plain text. Empty: a QMessageBox.
    std::function<void(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text)> message_box;

    // The shell's "open" for a folder or file. Empty: QDesktopServices.
    std::function<void(const std::string& path)> open_path;

    // The network check and silent update check, armed 1500 ms after the
    // window is built. Empty: the window's own check_network_then_update.
    std::function<void(SimpleTorrentDownloaderGUI& window)> check_network_then_update;

    // Switches the input method off: -1 for every thread of the process,
    // 0 for the calling thread (Windows). Empty: nothing.
    std::function<void(int thread_id)> disable_ime;

    // Ends the process after the window has closed and saved. Empty: flush
    // the standard streams and end the process at once, without waiting for
    // worker threads (std::_Exit). Tests record the status instead.
    std::function<void(int status)> exit_process;

    // The folder chooser over `parent` (null: none) with `title` (empty:
    // none), opened in `start_dir`; the chosen folder, or empty when the user
    // cancelled. Empty: the toolkit's folder dialog.
    std::function<std::string(QWidget* parent, const std::string& title, const std::string& start_dir)> choose_folder;

    // --- task control and the clipboard monitor ---
    // A modal yes/no question over `parent` (plain text); true for yes.
    // Empty: a QMessageBox with the buttons Yes and No.
    std::function<bool(QWidget* parent, const std::string& title, const std::string& text)> ask_yes_no;
    // The clipboard's text, read on the UI thread; none when the clipboard
    // holds no text or cannot be read. Empty: the system clipboard.
    std::function<std::optional<std::string>()> read_clipboard;

    // --- update check and installer start ---
    // The update service's endpoints, time-outs and installer steps. None:
    // neither the start-up check nor the help menu's check sends anything
    // (the window tests that do not test them); main() gives the built-in ones.
    std::optional<update::UpdateOptions> update;
};

}  // namespace sorvane
