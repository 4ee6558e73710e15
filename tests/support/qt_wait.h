#pragma once

// Waiting for a condition while the toolkit's event loop runs (window and
// dialog tests).

#include <chrono>
#include <functional>

#include <QTest>

namespace sorvane::test {

// Processes events until `done` holds or `timeout` has passed.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace sorvane::test
