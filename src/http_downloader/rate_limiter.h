#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace sorvane {

// One download limit shared by every transfer and connection of an engine.
// Each piece of a body reserves its bytes before it is written: the
// reservations follow one another at the limit's pace (a virtual clock that
// runs `bytes / limit` seconds ahead per piece), so that the transfers
// together pass at most the limit, plus a burst of `kBurst` worth of bytes
// and one piece, over any span of time.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // How long the caller waits before it may pass `bytes` on; zero when
    // `limit` (bytes per second) is 0 or below, which means no limit.
    Clock::duration reserve(std::size_t bytes, std::int64_t limit);

    // Bytes per piece under `limit`: small enough that one piece is at most
    // 1/50 s of the limit, at least 512 bytes, at most `max_piece`.
    static std::size_t piece_size(std::int64_t limit, std::size_t max_piece);

    static constexpr std::chrono::milliseconds kBurst{20};

private:
    std::mutex mutex_;
    Clock::time_point next_{};  // when every reserved byte has passed at the limit
};

}  // namespace sorvane
