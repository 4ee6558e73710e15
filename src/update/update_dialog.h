#pragma once

// The update dialog "发现新版本": the offered version, its change notes, and
// the installer download with its progress. Modal, always on top.

#include <functional>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include "update/update_client.h"
#include "update/update_options.h"

class QDialog;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace sorvane::platform {
class InstallerFile;
}

namespace sorvane::update {

class InstallerDownload;
class DialogWindow;

// How much of the service's texts the dialog lays out, in code points: the
// change notes (with lines of at most kShownNotesLine), each version text,
// and a failure in the one-line progress label. Longer texts are cut, longer
// lines broken, so the dialog opens and scrolls at once whatever the service
// sends.
inline constexpr std::size_t kShownNotesLength = 20000;
inline constexpr std::size_t kShownNotesLine = 400;
inline constexpr std::size_t kShownVersionLength = 40;
inline constexpr std::size_t kShownLabelLength = 200;

// Where the download's worker posts its reports: the dialog's window while
// the dialog is open, nothing once it has closed. Shared with the worker,
// which may outlive the dialog.
struct ReportTarget {
    std::mutex mutex;
    QObject* receiver = nullptr;
    // Runs `fn` on the receiver's thread, unless the dialog has closed.
    void post(std::function<void()> fn);
};

struct UpdateDialogServices {
    UpdateOptions options;
    // Where icon.ico lies; empty: no icon.
    std::string program_dir;
    // A modal error box over `parent`. Empty: a QMessageBox with plain text.
    std::function<void(QWidget* parent, const std::string& title, const std::string& text)> error_box;
};

// What the dialog leaves behind: `result` true only when the installer was
// downloaded and verified; then `installer` holds it open for the start.
struct UpdateOutcome {
    bool result = false;
    std::optional<std::string> download_path;
    std::shared_ptr<platform::InstallerFile> installer;
};

class UpdateDialog {
public:
    // Builds the window and shows it, modal.
    UpdateDialog(QWidget* parent, Json update_info, UpdateDialogServices services);
    ~UpdateDialog();
    UpdateDialog(const UpdateDialog&) = delete;
    UpdateDialog& operator=(const UpdateDialog&) = delete;

    // Waits, running the event loop, until the dialog has been destroyed.
    UpdateOutcome show();

    void on_later();
    void on_close();
    void on_download();
    void setup_ui();
    // The parts of the window under its title, top to bottom.
    void add_version_card(QWidget* container, QVBoxLayout* main);
    void add_notes_card(QWidget* container, QVBoxLayout* main);
    void add_button_row(QWidget* container, QVBoxLayout* main);
    void add_progress_area(QWidget* container, QVBoxLayout* main);

    bool result = false;
    Json update_info;
    std::optional<std::string> download_path;

    QPointer<QDialog> dialog;
    const std::map<std::string, std::string> colors;
    std::map<std::string, QFont> fonts;
    QFrame* progress_frame = nullptr;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* later_btn = nullptr;
    QPushButton* download_btn = nullptr;

    // Observation: the window is gone for the user; a transfer or its
    // signature check is running.
    bool destroyed() const { return destroyed_; }
    bool downloading() const { return download_ != nullptr; }
    // Where the dialog's window goes on a screen with this geometry: its
    // top-left corner at half the room left beside it across and half the
    // room left above and below it down, each rounded down.
    static QPoint centred_position(const QRect& screen);

private:
    void destroy();
    void on_progress(int percent);
    void on_verified(std::shared_ptr<platform::InstallerFile> file);
    void on_failed(const std::string& error);
    void refresh();
    void style_download_btn(bool hover);
    void style_later_btn(bool hover);

    UpdateDialogServices services_;
    QPointer<DialogWindow> window_;
    std::shared_ptr<ReportTarget> reports_ = std::make_shared<ReportTarget>();
    std::unique_ptr<InstallerDownload> download_;
    std::shared_ptr<platform::InstallerFile> installer_;
    bool destroyed_ = false;
};

// Makes an UpdateDialog over `parent` and returns what its show() returns.
UpdateOutcome show_update_dialog(QWidget* parent, Json update_info, UpdateDialogServices services);

}  // namespace sorvane::update
