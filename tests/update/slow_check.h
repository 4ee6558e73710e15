#pragma once

// A signature check that takes its time (on Windows a revocation fetch can)
// and tells when it has begun, until the test lets it return.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/installer.h"
#include "update/update_options.h"

namespace sorvane::test {

struct SlowCheck {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, released = false, returned = false;

    // The installer step; it waits at most 20 s for release().
    static update::InstallerStep step(const std::shared_ptr<SlowCheck>& self) {
        return [self](const platform::InstallerFile&, std::string*) {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->entered = true;
            self->cv.notify_all();
            self->cv.wait_for(lock, std::chrono::seconds(20), [&] { return self->released; });
            self->returned = true;
            return true;
        };
    }
    bool is(bool SlowCheck::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*flag;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
};

}  // namespace sorvane::test
