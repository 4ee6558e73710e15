// The clipboard monitor: the tick chain, the checks on their own threads,
// and the prompt that offers a new link.
#include "tarvel/gui/clipboard/clipboard_monitor.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <QFileDialog>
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
    void answer(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        text_ = std::move(text);
        done_ = true;
        cv_.notify_all();
    }
    // The text when the read answered within `wait`, else empty.
    std::string wait_for(std::chrono::milliseconds wait) {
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

void clipboard_check_thread(const std::shared_ptr<WindowShared>& shared, const ClipboardRead& read, int interval_ms) {
    try {
        auto slot = std::make_shared<ReadSlot>();
        auto reply = std::make_shared<Reply>(slot);
        // get_clipboard: the read itself runs on the UI thread.
        shared->hand_off([reply, read] {
            std::string text;
            try {
                if (read) text = trim(read().value_or(std::string()));
            } catch (...) {
                text.clear();
            }
            reply->answer(std::move(text));
        });
        reply.reset();
        const std::string text = slot->wait_for(std::chrono::milliseconds(kReadWaitMs));
        if (!text.empty() && text != shared->last_clipboard_content()) {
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
    shared->hand_off([shared, interval_ms] {
        shared->run_on_window([interval_ms](SimpleTorrentDownloaderGUI& w) { w.arm_clipboard_tick(interval_ms); });
    });
}

}  // namespace clipboard

void SimpleTorrentDownloaderGUI::_init_clipboard_monitor() {
    if (clipboard_var()) arm_clipboard_tick(200);
}

void SimpleTorrentDownloaderGUI::arm_clipboard_tick(int delay_ms) {
    if (state_.closed) return;
    QTimer::singleShot(delay_ms, ui_.root, [this] { guarded("剪贴板监控", [this] { check_clipboard(); }); });
}

void SimpleTorrentDownloaderGUI::check_clipboard() {
    if (state_.closed) return;
    if (!state_._clipboard_monitor_enabled) {
        arm_clipboard_tick(state_._clipboard_check_interval);
        return;
    }
    auto shared = shared_;
    clipboard::ClipboardRead read = services_.read_clipboard;
    const int interval = state_._clipboard_check_interval;
    try {
        start_background_thread(shared_, [shared, read, interval] { clipboard::clipboard_check_thread(shared, read, interval); });
    } catch (...) {
        // No thread: the chain goes on from here.
        arm_clipboard_tick(interval);
    }
}

void SimpleTorrentDownloaderGUI::toggle_clipboard_monitor() { state_._clipboard_monitor_enabled = clipboard_var(); }

void SimpleTorrentDownloaderGUI::show_clipboard_prompt(const std::string& url, const std::string& url_type) {
    if (state_._prompt_open) return;
    state_._prompt_open = true;
    ClipboardPrompt* prompt = nullptr;
    try {
        if (ui_.root->isMinimized()) ui_.root->setWindowState((ui_.root->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);

        prompt = new ClipboardPrompt(ui_.root, colors, url, url_type, download_dir());
        prompt->setWindowOpacity(0.0);
        guarded("设置图标", [&] {
            if (!ui_.root->windowIcon().isNull()) prompt->setWindowIcon(ui_.root->windowIcon());
        });
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect geo = screen->geometry();
            prompt->move(geo.x() + static_cast<int>(centre_offset(geo.width(), 380)),
                         geo.y() + static_cast<int>(centre_offset(geo.height(), 200)));
        }

        // The prompt's handlers; they run on the UI thread.
        auto finish = [this, prompt] {
            state_._prompt_open = false;
            if (clipboard_prompt_ == prompt) clipboard_prompt_ = nullptr;
            // The handler that called this is still running: the prompt goes
            // once control is back in the event loop.
            prompt->hide();
            prompt->deleteLater();
        };
        prompt->on_select_save_path = [this, prompt] {
            prompt->set_top_most(false);
            std::string folder;
            try {
                folder = services_.choose_folder
                             ? services_.choose_folder(download_dir())
                             : QFileDialog::getExistingDirectory(prompt, QStringLiteral("选择保存路径"),
                                                                 QString::fromStdString(download_dir()))
                                   .toStdString();
            } catch (...) {
                prompt->set_top_most(true);
                throw;
            }
            prompt->set_top_most(true);
            if (!folder.empty()) {
                prompt->save_dir = folder;
                prompt->path_label->setText(QString::fromStdString(clipboard::shown_folder(folder)));
            }
        };
        prompt->on_yes = [this, prompt, finish] {
            const std::string link = prompt->url;
            const std::string folder = prompt->save_dir;
            finish();
            ui_.magnet_entry->setPlainText(QString::fromStdString(link));
            QTimer::singleShot(100, ui_.root, [this, folder] {
                guarded("开始下载", [&] { start_download_with_dir(folder); });
            });
        };
        prompt->on_no = finish;

        prompt->setWindowOpacity(1.0);
        prompt->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        prompt->show();
        clipboard_prompt_ = prompt;
        shared_->set_last_clipboard_content(url);
    } catch (const std::exception& e) {
        // A prompt that could not be built must not silence the monitor.
        state_._prompt_open = false;
        clipboard_prompt_ = nullptr;
        delete prompt;
        console_line(std::string("[错误] 剪贴板提示窗口创建失败: ") + e.what());
    } catch (...) {
        state_._prompt_open = false;
        clipboard_prompt_ = nullptr;
        delete prompt;
        console_line("[错误] 剪贴板提示窗口创建失败");
    }
}

}  // namespace sorvane
