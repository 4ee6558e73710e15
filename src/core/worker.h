#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/stop_event.h"

namespace sorvane {

// A thread with a done flag, so callers can join it with a time-out and ask
// whether it still runs. Several threads may wait on one handle at once; the
// thread is joined exactly once. The destructor joins a thread that is still
// joinable: whoever owns a handle makes its thread end (a stop event) before
// dropping it, and never drops the last handle from the thread itself.
class WorkerHandle {
public:
    WorkerHandle() = default;
    explicit WorkerHandle(std::function<void()> fn) { start(std::move(fn)); }
    ~WorkerHandle();

    WorkerHandle(const WorkerHandle&) = delete;
    WorkerHandle& operator=(const WorkerHandle&) = delete;
    WorkerHandle(WorkerHandle&& other) noexcept = default;
    WorkerHandle& operator=(WorkerHandle&& other) noexcept;

    // Starts the thread; a handle that already holds one joins it first.
    void start(std::function<void()> fn);

    // True from start() until the function has returned (or thrown).
    bool is_alive() const;

    // Waits up to `timeout` for the function to return; joins the thread
    // when it did. Returns true when the thread has ended.
    bool join_for(std::chrono::milliseconds timeout);

    // Waits without limit.
    void join();

    // Lets the thread run on by itself (for work that must never block its caller).
    void detach();

    bool started() const { return state_ != nullptr; }

private:
    struct State {
        std::mutex mutex;  // guards thread
        std::thread thread;
        StopEventPtr done = make_stop_event();
    };
    static void join_state(State& state);

    std::unique_ptr<State> state_;
};

}  // namespace sorvane
