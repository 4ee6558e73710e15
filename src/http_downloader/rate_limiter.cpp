/*
 * Paces data with one shared virtual clock: each reservation pushes it ahead by the time the bytes
 * cost, and the caller does the waiting itself, outside the lock.
 */
#include "http_downloader/rate_limiter.h"

#include <algorithm>

namespace sorvane {

RateLimiter::Clock::duration RateLimiter::reserve(std::size_t bytes, std::int64_t limit) {
    if (limit <= 0) return Clock::duration::zero();
    const auto now = Clock::now();
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(limit)));
    std::lock_guard<std::mutex> guard(mutex_);
    // Time that nobody used is not saved up: an idle limiter starts from now.
    next_ = std::max(next_, now) + cost;
    // At a limit of 1,000,000, an idle limiter asked for 100,000 bytes moves 100 ms ahead and
    // answers 80 ms.
    return std::max(Clock::duration::zero(), next_ - kBurst - now);
}

std::size_t RateLimiter::piece_size(std::int64_t limit, std::size_t max_piece) {
    if (limit <= 0) return max_piece;
    const std::int64_t fiftieth = std::max<std::int64_t>(512, limit / 50);
    return static_cast<std::size_t>(std::min<std::int64_t>(fiftieth, static_cast<std::int64_t>(max_piece)));
}

}  // namespace sorvane
