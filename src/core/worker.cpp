#include "core/worker.h"

#include <exception>

#include "core/console.h"

namespace sorvane {

WorkerHandle::~WorkerHandle() {
    if (thread_.joinable()) thread_.join();
}

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.join();
        thread_ = std::move(other.thread_);
        done_ = std::move(other.done_);
    }
    return *this;
}

void WorkerHandle::start(std::function<void()> fn) {
    if (thread_.joinable()) thread_.join();
    auto done = std::make_shared<StopEvent>();
    done_ = done;
    thread_ = std::thread([fn = std::move(fn), done]() {
        try {
            fn();
        } catch (const std::exception& e) {
            console_line(std::string("[错误] 线程异常: ") + e.what());
        } catch (...) {
            console_line("[错误] 线程异常");
        }
        done->set();
    });
}

bool WorkerHandle::is_alive() const { return done_ && !done_->is_set(); }

bool WorkerHandle::join_for(std::chrono::milliseconds timeout) {
    if (!done_) return true;
    if (!done_->wait_for(timeout)) return false;
    if (thread_.joinable()) thread_.join();
    return true;
}

void WorkerHandle::join() {
    if (thread_.joinable()) thread_.join();
}

void WorkerHandle::detach() {
    if (thread_.joinable()) thread_.detach();
}

}  // namespace sorvane
