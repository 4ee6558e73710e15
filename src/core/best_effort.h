#pragma once

// A step whose failure may be dropped. `why` says, in the caller's words,
// why nothing is lost when the step fails; it stays beside the call so the
// reader sees the reason where the failure goes.

namespace sorvane {

template <class F>
void best_effort([[maybe_unused]] const char* why, F&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        // Dropped on purpose: see `why` at the call.
    }
}

}  // namespace sorvane
