#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace sorvane {

// One (kind, text) message for the UI thread: "success", "error", "warning"
// put the text on the status line, "refresh" refreshes the task list.
struct QueueMessage {
    std::string msg_type;
    std::string msg_text;
};

// Unbounded first-in-first-out queue: any thread puts (never blocks, never
// fails), the UI thread takes.
class MessageQueue {
public:
    void put(std::string kind, std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back({std::move(kind), std::move(text)});
    }
    std::optional<QueueMessage> get_nowait() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return std::nullopt;
        QueueMessage m = std::move(items_.front());
        items_.pop_front();
        return m;
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.empty();
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<QueueMessage> items_;
};

}  // namespace sorvane
