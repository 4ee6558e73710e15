/*
 * Builds the main window, arms its start-up timers, tears it down again, and fills in working
 * defaults for services the caller left unset. The constructor fills the services first because
 * later code calls them without a null test, then builds the window out of sight and shows it
 * complete. After that it publishes itself through shared_, the one object background threads see,
 * and starts timers that wait for the event loop entered by run(). The destructor cuts that link
 * before it destroys the widgets.
 */
#include "tarvel/gui/main_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "core/geometry.h"
#include "core/paths.h"
#include "tarvel/gui/clipboard/clipboard_monitor.h"
#include "tarvel/gui/help/update_check.h"
#include "tarvel/gui/task_control/task_control.h"
#include "tarvel/gui/theme.h"
#include "ui/guard.h"
#include "ui/qt_text.h"
#include "ui/window_icon.h"
#include "tarvel/gui/widgets.h"
#include "version/version.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

// A modal box whose title and text are always plain text (they carry outside
// text); returns the button pressed.
QMessageBox::StandardButton exec_plain_box(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                                           const std::string& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
    QMessageBox box(parent);
    // Without this Qt guesses the format, and text that looks like markup would be rendered as
    // such.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(icon);
    box.setWindowTitle(qs(title));
    box.setText(qs(text));
    box.setStandardButtons(buttons);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    // exec() runs its own event loop, so timers and hand-offs go on while the box is open.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::string default_folder() {
#if defined(_WIN32)
    return "D:\\Sorvane下载";
#else
    // An unset or empty HOME gives a folder relative to the working directory. With
    // HOME=/home/user the result is /home/user/Sorvane下载.
    const char* home = std::getenv("HOME");
    if (home && *home) return path_to_utf8(path_from_utf8(home) / path_from_utf8("Sorvane下载"));
    return "./downloads";
#endif
}

}  // namespace

// Replaces just the empty entries, so whatever the caller injected stays. Optional hooks such as
// boot_log and disable_ime are not filled here; their callers test them first.
void SimpleTorrentDownloaderGUI::fill_default_services() {
    if (!services_.now) {
        // Seconds since the epoch with their fraction; start_download subtracts two such values.
        services_.now = [] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count();
        };
    }
    if (!services_.message_box) {
        services_.message_box = [](QWidget* parent, BoxKind kind, const std::string& title, const std::string& text) {
            exec_plain_box(parent,
                           kind == BoxKind::error     ? QMessageBox::Critical
                           : kind == BoxKind::warning ? QMessageBox::Warning
                                                      : QMessageBox::Information,
                           title, text, QMessageBox::Ok);
        };
    }
    if (!services_.open_path) {
        services_.open_path = [](const std::string& path) {
            // fromLocalFile keeps characters such as # and % as part of the path, where parsing
            // the string as a URL would give them a meaning.
            QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)));
        };
    }
    if (!services_.exit_process) {
        services_.exit_process = [](int status) {
            // _Exit runs no destructors or exit handlers and need not write out buffered output,
            // so the streams are flushed by hand first.
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(status);
        };
    }
    if (services_.default_download_dir.empty()) services_.default_download_dir = default_folder();

    // Task control and the clipboard monitor.
    if (!services_.ask_yes_no) {
        services_.ask_yes_no = [](QWidget* parent, const std::string& title, const std::string& text) {
            // Enter answers yes, as the default button; Escape or the close box counts as no.
            return exec_plain_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::Yes) == QMessageBox::Yes;
        };
    }
    if (!services_.choose_folder) {
        services_.choose_folder = [](QWidget* parent, const std::string& title, const std::string& start_dir) {
            // A cancelled chooser gives an empty string, which callers take as no choice.
            return QFileDialog::getExistingDirectory(parent, qs(title), qs(start_dir)).toStdString();
        };
    }
    if (!services_.read_clipboard) {
        services_.read_clipboard = []() -> std::optional<std::string> {
            const QClipboard* clipboard = QGuiApplication::clipboard();
            if (!clipboard) return std::nullopt;
            const QString text = clipboard->text();
            // A clipboard without text, for example one holding just an image, reads as no value
            // rather than as an empty string.
            if (text.isEmpty()) return std::nullopt;
            return text.toStdString();
        };
    }
}

SimpleTorrentDownloaderGUI::SimpleTorrentDownloaderGUI(AppServices services)
    : colors(window_palette()), services_(std::move(services)), shared_(std::make_shared<WindowShared>()) {
    // Has to come first: the steps below use the default folder, and the timers and boxes call
    // services without checking them.
    fill_default_services();
    shared_->format_size = services_.engines.format_size ? services_.engines.format_size : &format_size_fallback_fn;
    shared_->format_speed =
        services_.engines.format_speed ? services_.engines.format_speed : &format_speed_fallback_fn;

    // 1. The root window, with the input method switched off around it.
    if (services_.disable_ime) guarded("输入法", [this] { services_.disable_ime(-1); });
    root_owner_ = std::make_unique<RootWindow>();
    ui_.root = root_owner_.get();
    ui_.root->setObjectName(QStringLiteral("SimpleTorrentDownloaderGUI"));
    if (services_.disable_ime) guarded("输入法", [this] { services_.disable_ime(0); });
    boot_log("Tk 窗口对象创建完成");

    // 2. Title.
    ui_.root->setWindowTitle(QStringLiteral("Sorvane下载器 v") + QStringLiteral(APP_VERSION));

    // 3. Icon, when present; any failure keeps the default icon.
    set_window_icon(ui_.root, services_.program_dir);

    // 4. Built transparent and hidden.
    ui_.root->setWindowOpacity(0.0);
    ui_.root->hide();

    // 5. Size and centred position.
    ui_.root->setMinimumSize(880, 560);
    ui_.root->resize(880, 560);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geo = screen->geometry();
        // The offset is relative to the screen, whose origin need not be zero. With a screen
        // starting at x = 1920 and an offset of 520, the window goes to 2440.
        const auto [x, y] = main_window_offset(geo.width(), geo.height());
        ui_.root->move(geo.x() + static_cast<int>(x), geo.y() + static_cast<int>(y));
    }

    // 6. The remaining start values are the member initialisers; the folder:
    shared_->set_download_dir(services_.default_download_dir);

    // 7. Download-folder check.
    ensure_download_dir_exists();

    // 8. Queue and clipboard fields are the member initialisers.

    // 9. Theme and layout.
    setup_styles();
    setup_ui();
    boot_log("主界面控件构建完成");

    // 10. Shown, once, complete.
    ui_.root->setWindowOpacity(1.0);
    ui_.root->show();
    boot_log("主窗口已显示（用户可见）");

    // Set once the widgets exist, since handed-off functions may use them. The raw pointer stays
    // valid until the destructor clears it.
    shared_->ui_window = this;
    shared_->set_hand_off_receiver(ui_.root);
    ui_.root->on_close_request = [this] { guarded("关闭窗口", [this] { _on_close(); }); };

    _init_update_check();

    // 11. The start-up timers, in this order.
    QTimer::singleShot(50, ui_.root, [this] { guarded("引擎启动", [this] { _deferred_init(); }); });
    // The root window is the context object of these timers: Qt drops pending ones when it is
    // destroyed, so the captured pointer is not used after that.
    QTimer::singleShot(100, ui_.root, [this] { process_queue(); });
    QTimer::singleShot(1000, ui_.root, [this] { periodic_refresh(); });
    QTimer::singleShot(1500, ui_.root, [this] {
        guarded("网络检查", [this] {
            // The user may close the window within the first 1.5 seconds; no probe is started
            // then.
            if (state_.closed) return;
            if (services_.check_network_then_update) {
                services_.check_network_then_update(*this);
            } else {
                check_network_then_update();
            }
        });
    });

    // 12. Clipboard monitor.
    _init_clipboard_monitor();
}

// The receiver goes first, so that work from other threads no longer reaches a window being
// destroyed. The collector's flag is cleared before the wake-up; the other way round it could
// wake, still see the flag set and go back to waiting. The widgets go last, while the remaining
// members still exist.
SimpleTorrentDownloaderGUI::~SimpleTorrentDownloaderGUI() {
    shared_->set_hand_off_receiver(nullptr);
    shared_->ui_window = nullptr;
    shared_->collector_running.store(false);
    shared_->collector_wake.set();
    root_owner_.reset();
}

int SimpleTorrentDownloaderGUI::run() {
    // The close request already goes to _on_close (set by the constructor).
    return QApplication::exec();
}

void SimpleTorrentDownloaderGUI::boot_log(const std::string& stage) {
    if (services_.boot_log) services_.boot_log(stage);
}

CompanionHost SimpleTorrentDownloaderGUI::companion_host() const { return {ui_.root, shared_, &colors}; }

void SimpleTorrentDownloaderGUI::box(BoxKind kind, const std::string& title, const std::string& text) {
    services_.message_box(ui_.root, kind, title, text);
}

// Any failure, such as a default on a drive the machine lacks, switches the folder in use to
// ./downloads and creates that. An exception from this second attempt reaches the caller. The
// shared folder must be set before the call.
void SimpleTorrentDownloaderGUI::ensure_download_dir_exists() {
    try {
        const fs::path folder = path_from_utf8(shared_->download_dir());
        if (!fs::exists(folder)) fs::create_directories(folder);
    } catch (...) {
        shared_->set_download_dir("./downloads");
        fs::create_directories(path_from_utf8("./downloads"));
    }
}

void SimpleTorrentDownloaderGUI::update_dir_label() { ui_.dir_label->setText(qs(shared_->download_dir())); }

// Reads as off while the layout has not yet made the button.
bool SimpleTorrentDownloaderGUI::clipboard_var() const { return ui_.clipboard_btn && ui_.clipboard_btn->isChecked(); }

}  // namespace sorvane
