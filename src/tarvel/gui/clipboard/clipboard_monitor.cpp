// The clipboard monitor: the tick chain, the checks on their own threads,
// and the prompt that offers a new link.
#include "tarvel/gui/clipboard/clipboard_monitor.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

#include "core/console.h"
#include "core/geometry.h"
#include "core/text.h"
#include "tarvel/gui/clipboard/clipboard_prompt.h"
#include "tarvel/gui/clipboard/clipboard_rules.h"
#include "ui/guard.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/widgets.h"
#include "tarvel/gui/window_shared.h"

namespace sorvane {

namespace clipboard {

namespace {

// The slot one check and its handed-off read share. The read's hand-off
// holds a Reply; a reply destroyed without an answer (the hand-off was
// dropped) still frees the waiting checker.
class ReadSlot {
public:
    // The first answer wins. The reader's text is followed by the empty answer from Reply's
    // destructor, which must not overwrite it.
    void answer(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        text_ = std::move(text);
        done_ = true;
        cv_.notify_all();
    }
    // The text when the read answered within `wait`, else empty.
    std::string wait_for(std::chrono::milliseconds wait) {
        // The predicate covers an answer that came before the wait began as well as spurious
        // wake-ups.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, wait, [this] { return done_; })) {
            done_ = true;  // a late answer is dropped
            return {};
        }
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string text_;
};

// Guarantees that its slot gets an answer, at the latest on destruction. It cannot be copied, so
// holders share one Reply through a shared_ptr and the destructor runs when the last of them lets
// go.
class Reply {
public:
    explicit Reply(std::shared_ptr<ReadSlot> slot) : slot_(std::move(slot)) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { slot_->answer({}); }
    void answer(std::string text) { slot_->answer(std::move(text)); }

private:
    std::shared_ptr<ReadSlot> slot_;
};

}  // namespace

// Everything the thread needs comes in as arguments, and the window is reached only through
// closures handed to the UI thread.
void clipboard_check_thread(const std::shared_ptr<WindowShared>& shared, const ClipboardRead& read, int interval_ms) {
    try {
        auto slot = std::make_shared<ReadSlot>();
        auto reply = std::make_shared<Reply>(slot);
        // get_clipboard: the read itself runs on the UI thread.
        shared->hand_off([reply, read] {
            std::string text;
            try {
                // A missing reader and a clipboard without text both become the empty string,
                // which the checker treats as nothing new.
                if (read) text = trim(read().value_or(std::string()));
            } catch (...) {
                text.clear();
            }
            reply->answer(std::move(text));
        });
        // Gives up this thread's own share, so the handed-off closure alone keeps the Reply alive.
        // If that closure is discarded, the destructor answers at once; with this share still
        // held, the wait would run its full 100 ms.
        reply.reset();
        const std::string text = slot->wait_for(std::chrono::milliseconds(kReadWaitMs));
        // An empty read leaves the recorded text alone, so copying a link, clearing the clipboard
        // and copying the same link again does not offer it twice.
        if (!text.empty() && text != shared->last_clipboard_content()) {
            // Recorded before it is classified, so text that is no link is also looked at only
            // once.
            shared->set_last_clipboard_content(text);
            if (auto kind = classify(text)) {
                shared->hand_off([shared, text, kind = *kind] {
                    shared->run_on_window([&](SimpleTorrentDownloaderGUI& w) { w.show_clipboard_prompt(text, kind); });
                });
            }
        }
    } catch (...) {
        // Swallowed: the next tick is armed below in every case.
    }
    // Armed after the check is over, so checks of one chain do not overlap. With an interval of
    // 2000 ms and a read that timed out after 100 ms, the next tick comes about 2100 ms after this
    // one.
    shared->hand_off([shared, interval_ms] {
        shared->run_on_window([interval_ms](SimpleTorrentDownloaderGUI& w) { w.clipboard().arm_tick(interval_ms); });
    });
}

}  // namespace clipboard

ClipboardMonitor::ClipboardMonitor(ClipboardHost host) : host_(std::move(host)) {}

void ClipboardMonitor::start() {
    if (host_.monitor_checked()) arm_tick(200);
}

void ClipboardMonitor::arm_tick(int delay_ms) {
    if (host_.closed()) return;
    // The window is the timer's context object: if it is destroyed first, the tick never fires.
    // check() asks closed() again because the window may close during the delay.
    QTimer::singleShot(delay_ms, host_.window, [this] { guarded("剪贴板监控", [this] { check(); }); });
}

void ClipboardMonitor::check() {
    if (host_.closed()) return;
    // While off, the chain keeps ticking without starting a thread, so switching on again needs no
    // restart.
    if (!state_._clipboard_monitor_enabled) {
        arm_tick(state_._clipboard_check_interval);
        return;
    }
    // Copies for the thread, which must not touch this object: state_ and host_ belong to the UI
    // thread.
    auto shared = host_.shared;
    clipboard::ClipboardRead read = host_.read_clipboard;
    const int interval = state_._clipboard_check_interval;
    try {
        // The next tick is armed by the thread when it ends, or by the handler below when it could
        // not start. Arming in both places would double the chain.
        start_background_thread(shared, [shared, read, interval] { clipboard::clipboard_check_thread(shared, read, interval); });
    } catch (...) {
        // No thread: the chain goes on from here.
        arm_tick(interval);
    }
}

// Sets only the flag. The chain reads it at its next tick, and a check already under way is not
// stopped.
void ClipboardMonitor::toggle() { state_._clipboard_monitor_enabled = host_.monitor_checked(); }

void ClipboardMonitor::show_prompt(const std::string& url, const std::string& url_type) {
    if (state_._prompt_open) return;
    // Set before anything is built and cleared by finish or drop_prompt; a path that skipped both
    // would suppress every later prompt.
    state_._prompt_open = true;
    ClipboardPrompt* prompt = nullptr;
    QWidget* window = host_.window;
    try {
        // Clears only the minimized bit, so a maximized window comes back maximized.
        if (window->isMinimized()) window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);

        prompt = new ClipboardPrompt(window, *host_.colors, url, url_type, host_.download_dir());
        prompt->setWindowOpacity(0.0);
        guarded("设置图标", [&] {
            if (!window->windowIcon().isNull()) prompt->setWindowIcon(window->windowIcon());
        });
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // The screen's own origin is added because a screen need not start at 0,0. The 380 and
            // 200 must match the fixed size set in ClipboardPrompt's constructor.
            const QRect geo = screen->geometry();
            prompt->move(geo.x() + static_cast<int>(centre_offset(geo.width(), 380)),
                         geo.y() + static_cast<int>(centre_offset(geo.height(), 200)));
        }
        // Wired before it is shown, so no click can meet an empty handler.
        wire_prompt(prompt);

        prompt->setWindowOpacity(1.0);
        prompt->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        prompt->show();
        prompt_ = prompt;
        // Marks the link as seen, so a prompt opened by a direct call is not offered again by the
        // next tick.
        host_.shared->set_last_clipboard_content(url);
    } catch (const std::exception& e) {
        // A prompt that could not be built must not silence the monitor.
        drop_prompt(prompt);
        console_line(std::string("[错误] 剪贴板提示窗口创建失败: ") + e.what());
    } catch (...) {
        drop_prompt(prompt);
        console_line("[错误] 剪贴板提示窗口创建失败");
    }
}

// Takes null too, for a constructor that threw. It deletes at once, unlike finish, because none of
// the prompt's handlers is running here.
void ClipboardMonitor::drop_prompt(ClipboardPrompt* prompt) {
    state_._prompt_open = false;
    prompt_ = nullptr;
    delete prompt;
}

// The prompt's handlers; they run on the UI thread.
void ClipboardMonitor::wire_prompt(ClipboardPrompt* prompt) {
    // Copied into both answers. It captures the prompt itself and not prompt_, so it closes the
    // right one and clears the member only if that still points to it.
    auto finish = [this, prompt] {
        state_._prompt_open = false;
        if (prompt_ == prompt) prompt_ = nullptr;
        // The handler that called this is still running: the prompt goes
        // once control is back in the event loop.
        prompt->hide();
        prompt->deleteLater();
    };
    prompt->on_select_save_path = [this, prompt] {
        // Lowered while the folder dialog is open so that the prompt does not cover it, and raised
        // again on both ways out, including a throw.
        prompt->set_top_most(false);
        std::string folder;
        try {
            folder = host_.choose_folder(prompt, "选择保存路径", host_.download_dir());
        } catch (...) {
            prompt->set_top_most(true);
            throw;
        }
        prompt->set_top_most(true);
        // Empty means the user cancelled: the earlier folder stays.
        if (!folder.empty()) {
            prompt->save_dir = folder;
            prompt->path_label->setText(QString::fromStdString(clipboard::shown_folder(folder)));
        }
    };
    prompt->on_yes = [this, prompt, finish] {
        // Link and folder are copied out because the prompt is deleted before the delayed start
        // below runs.
        const std::string link = prompt->url;
        const std::string folder = prompt->save_dir;
        finish();
        host_.set_input_text(link);
        // The start runs from the event loop, after this handler has returned and the link is in
        // the input box.
        QTimer::singleShot(100, host_.window, [this, folder] {
            guarded("开始下载", [&] { host_.start_download_with_dir(folder); });
        });
    };
    prompt->on_no = finish;
}

// The window's clipboard-monitor methods.

void SimpleTorrentDownloaderGUI::_init_clipboard_monitor() {
    ClipboardHost host(companion_host());
    host.read_clipboard = services_.read_clipboard;
    host.choose_folder = services_.choose_folder;
    // The hooks ask the window each time they are called, so the monitor sees current values and
    // not those from set-up.
    host.closed = [this] { return state_.closed; };
    host.monitor_checked = [this] { return clipboard_var(); };
    host.download_dir = [this] { return download_dir(); };
    host.set_input_text = [this](const std::string& link) { ui_.magnet_entry->setPlainText(QString::fromStdString(link)); };
    host.start_download_with_dir = [this](const std::string& folder) { start_download_with_dir(folder); };
    clipboard_ = std::make_unique<ClipboardMonitor>(std::move(host));
    // Comes last, since start() already uses the host's hooks.
    clipboard_->start();
}

// This and the two methods below use clipboard_ without a check, so _init_clipboard_monitor must
// have run first.
void SimpleTorrentDownloaderGUI::check_clipboard() { clipboard_->check(); }

void SimpleTorrentDownloaderGUI::toggle_clipboard_monitor() { clipboard_->toggle(); }

void SimpleTorrentDownloaderGUI::show_clipboard_prompt(const std::string& url, const std::string& url_type) {
    clipboard_->show_prompt(url, url_type);
}

}  // namespace sorvane
