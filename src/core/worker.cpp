/*
 * Runs a function on its own thread and lets other threads wait for it. The thread signals its end
 * through the shared done event, and the mutex in State lets one waiter join while later ones find
 * nothing left to join. Replacing or destroying a handle joins first, because destroying a
 * joinable std::thread terminates the program.
 */
#include "core/worker.h"

#include <exception>

#include "core/console.h"

namespace sorvane {

void WorkerHandle::join_state(State& state) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.thread.joinable()) state.thread.join();
}

WorkerHandle::~WorkerHandle() {
    if (state_) join_state(*state_);
}

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept {
    if (this != &other) {
        if (state_) join_state(*state_);
        state_ = std::move(other.state_);
    }
    return *this;
}

void WorkerHandle::start(std::function<void()> fn) {
    if (state_) join_state(*state_);
    auto state = std::make_unique<State>();
    // The thread keeps its own reference, so after detach() it can still set the event when the
    // handle is gone.
    StopEventPtr done = state->done;
    state->thread = std::thread([fn = std::move(fn), done]() {
        // An exception leaving the thread function would terminate the program; caught here, it
        // also lets done be set.
        try {
            fn();
        } catch (const std::exception& e) {
            console_line(std::string("[错误] 线程异常: ") + e.what());
        } catch (...) {
            console_line("[错误] 线程异常");
        }
        done->set();
    });
    state_ = std::move(state);
}

bool WorkerHandle::is_alive() const { return state_ && !state_->done->is_set(); }

bool WorkerHandle::join_for(std::chrono::milliseconds timeout) {
    if (!state_) return true;
    if (!state_->done->wait_for(timeout)) return false;
    join_state(*state_);
    return true;
}

void WorkerHandle::join() {
    if (state_) join_state(*state_);
}

void WorkerHandle::detach() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->thread.joinable()) state_->thread.detach();
}

}  // namespace sorvane
