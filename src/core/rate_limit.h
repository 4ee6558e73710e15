#pragma once

#include <cstdint>
#include <limits>

namespace sorvane {

// KB/s (from the settings dialog, the settings file or an engine's caller) as
// bytes per second in 64 bits, saturating at the ends of the range instead of
// wrapping: every engine converts its limits through this one function.
constexpr std::int64_t kb_to_bytes(std::int64_t kb) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max() / 1024;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min() / 1024;
    if (kb > max) return std::numeric_limits<std::int64_t>::max();
    if (kb < min) return std::numeric_limits<std::int64_t>::min();
    return kb * 1024;
}

// The rule every engine applies a limit by: 0 or less means unlimited, which
// the transfers and the session take as 0.
constexpr std::int64_t applied_limit(std::int64_t bytes_per_second) {
    return bytes_per_second > 0 ? bytes_per_second : 0;
}

}  // namespace sorvane
