#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/engine.h"
#include "core/format.h"
#include "core/stop_event.h"
#include "tarvel/gui/message_queue.h"
#include "tarvel/gui/task_row.h"

class QObject;

namespace sorvane {

class SimpleTorrentDownloaderGUI;

// The part of the main window that its background threads (the add, task and
// port-check workers, the collector, the clipboard checks and the update
// probes) see. Held by std::shared_ptr, so a thread that outlives the
// window still finds valid state; the engines are shared the same way.
class WindowShared {
public:
    MessageQueue message_queue;

    // The engines and the download folder, published between threads whole.
    std::shared_ptr<BitTorrentEngine> downloader() const {
        std::lock_guard<std::mutex> lock(fields_mutex_);
        return downloader_;
    }
    std::shared_ptr<HttpDownloadEngine> http_downloader() const {
        std::lock_guard<std::mutex> lock(fields_mutex_);
        return http_downloader_;
    }
    std::string download_dir() const {
        std::lock_guard<std::mutex> lock(fields_mutex_);
        return download_dir_;
    }
    void set_downloader(std::shared_ptr<BitTorrentEngine> engine) {
        std::lock_guard<std::mutex> lock(fields_mutex_);
        downloader_ = std::move(engine);
    }
    void set_http_downloader(std::shared_ptr<HttpDownloadEngine> engine) {
        std::lock_guard<std::mutex> lock(fields_mutex_);
        http_downloader_ = std::move(engine);
    }
    void set_download_dir(std::string folder) {
        std::lock_guard<std::mutex> lock(fields_mutex_);
        download_dir_ = std::move(folder);
    }

    // The collector's snapshot, guarded by download_data_lock. Null until the
    // first successful pass.
    std::mutex download_data_lock;
    std::shared_ptr<const TaskSnapshot> download_data_cache;

    // The collector runs while this is set; clearing it and setting
    // collector_wake ends it within one pass.
    std::atomic<bool> collector_running{false};
    StopEvent collector_wake;

    // The formatter pair chosen at start-up; fixed before any thread starts.
    Formatter format_size = nullptr;
    Formatter format_speed = nullptr;

    // Background threads of the window still running (workers, collector).
    // A thread counts itself out only after it has dropped every reference it
    // held, the engines included.
    std::shared_ptr<std::atomic<int>> background_threads = std::make_shared<std::atomic<int>>(0);

    // The UI-thread hand-off: `fn` runs on the UI thread from its event loop,
    // calls in the order handed off; nothing happens once the window is gone.
    void hand_off(std::function<void()> fn);
    // Called on the UI thread by the window: where hand-offs go, or null.
    void set_hand_off_receiver(QObject* receiver);
    // Any thread: hand-offs still reach the window.
    bool hand_off_open();

    // UI thread only: runs `fn` on the window while it is open.
    void run_on_window(const std::function<void(SimpleTorrentDownloaderGUI&)>& fn);
    // UI thread only: the window itself, null once it is gone.
    SimpleTorrentDownloaderGUI* ui_window = nullptr;

    // The clipboard monitor's last handled text: written by its checker
    // thread and by the prompt on the UI thread. Kept in memory only.
    std::string last_clipboard_content() const {
        std::lock_guard<std::mutex> lock(clipboard_mutex_);
        return last_clipboard_content_;
    }
    void set_last_clipboard_content(std::string text) {
        std::lock_guard<std::mutex> lock(clipboard_mutex_);
        last_clipboard_content_ = std::move(text);
    }

private:
    mutable std::mutex clipboard_mutex_;
    std::string last_clipboard_content_;

    mutable std::mutex fields_mutex_;
    std::shared_ptr<BitTorrentEngine> downloader_;
    std::shared_ptr<HttpDownloadEngine> http_downloader_;
    std::string download_dir_;

    std::mutex hand_off_mutex_;
    QObject* receiver_ = nullptr;
};

// Starts a detached background thread of the window: it keeps `shared`
// alive, is counted in background_threads, and never lets an exception out.
void start_background_thread(const std::shared_ptr<WindowShared>& shared, std::function<void()> body);

}  // namespace sorvane
