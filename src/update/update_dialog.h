#pragma once

// The update dialog "发现新版本": the offered version, its change notes, and
// the installer download with its progress. Modal, always on top.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QFont>
#include <QPointer>

#include "update/update_client.h"
#include "update/update_options.h"

class QDialog;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace sorvane::platform {
class InstallerFile;
}

namespace sorvane::update {

class InstallerDownload;
class DialogWindow;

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

    // Observation: the window is gone for the user; a transfer is running.
    bool destroyed() const { return destroyed_; }
    bool downloading() const { return download_ != nullptr; }
    // The dialog's screen position for a screen of this size: "400x420+x+y".
    static std::string centred_geometry(int screen_width, int screen_height);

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
    std::unique_ptr<InstallerDownload> download_;
    std::shared_ptr<platform::InstallerFile> installer_;
    bool destroyed_ = false;
};

// Makes an UpdateDialog over `parent` and returns what its show() returns.
UpdateOutcome show_update_dialog(QWidget* parent, const Json& update_info, UpdateDialogServices services);

// Sets icon.ico of `program_dir` as the window's icon when it exists; any
// failure leaves the default icon.
void _set_dialog_icon(QWidget* dialog, const std::string& program_dir);

}  // namespace sorvane::update
