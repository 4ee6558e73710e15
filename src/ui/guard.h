#pragma once

#include <exception>
#include <string>

#include "core/console.h"

namespace sorvane {

// Runs `fn` and keeps any exception from going further: a UI callback that
// fails is reported on the console and the window goes on.
template <class F>
void guarded(const char* where, F&& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        console_line(std::string("[错误] ") + where + " 失败: " + e.what());
    } catch (...) {
        console_line(std::string("[错误] ") + where + " 失败");
    }
}

}  // namespace sorvane
