#pragma once

// Polling for a condition that another thread or the event loop brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace sorvane::test {

// Checks `done` every `step` until it holds or `timeout` has passed; a last
// check comes after the time is up. No event loop runs meanwhile.
inline bool poll_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

}  // namespace sorvane::test
