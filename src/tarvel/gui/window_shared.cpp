#include "tarvel/gui/window_shared.h"

#include <thread>

#include <QMetaObject>
#include <QObject>

#include "ui/guard.h"
#include "tarvel/gui/main_window.h"

namespace sorvane {

void WindowShared::hand_off(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(hand_off_mutex_);
    if (!receiver_) return;
    // Posting is thread-safe; the receiver cannot be destroyed meanwhile,
    // because the window clears it under this lock first. Events still
    // pending when the receiver is destroyed are discarded by Qt.
    QMetaObject::invokeMethod(
        receiver_, [fn = std::move(fn)]() { guarded("界面回调", fn); }, Qt::QueuedConnection);
}

void WindowShared::set_hand_off_receiver(QObject* receiver) {
    std::lock_guard<std::mutex> lock(hand_off_mutex_);
    receiver_ = receiver;
}

bool WindowShared::hand_off_open() {
    std::lock_guard<std::mutex> lock(hand_off_mutex_);
    return receiver_ != nullptr;
}

void WindowShared::run_on_window(const std::function<void(SimpleTorrentDownloaderGUI&)>& fn) {
    if (ui_window && !ui_window->state().closed) fn(*ui_window);
}

void start_background_thread(const std::shared_ptr<WindowShared>& shared, std::function<void()> body) {
    auto counter = shared->background_threads;
    counter->fetch_add(1);
    try {
        std::thread([shared = std::shared_ptr<WindowShared>(shared), counter, body = std::move(body)]() mutable {
            guarded("后台线程", body);
            body = nullptr;
            shared.reset();
            counter->fetch_sub(1);
        }).detach();
    } catch (...) {
        counter->fetch_sub(1);
        throw;
    }
}

}  // namespace sorvane
