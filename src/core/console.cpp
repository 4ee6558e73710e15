/*
 * Sends text, newline and flush to stdout under one function-local lock.
 */
#include "core/console.h"

#include <cstdio>
#include <mutex>

namespace sorvane {

void console_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // Written by length, so an embedded NUL doesn't cut the line.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace sorvane
