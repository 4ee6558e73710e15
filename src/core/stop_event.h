#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sorvane {

// A settable flag that threads can poll or wait on. Shared through
// std::shared_ptr where the waiting thread may outlive its creator.
class StopEvent {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flag_.store(true);
        }
        cv_.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_.store(false);
    }
    bool is_set() const { return flag_.load(); }

    // Waits until the event is set or the time-out passes; returns is_set().
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, timeout, [this] { return flag_.load(); });
        return flag_.load();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return flag_.load(); });
    }

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

using StopEventPtr = std::shared_ptr<StopEvent>;

inline StopEventPtr make_stop_event() { return std::make_shared<StopEvent>(); }

}  // namespace sorvane
