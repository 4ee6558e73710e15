#include <gtest/gtest.h>

#include <limits>

#include "core/rate_limit.h"

namespace sorvane {
namespace {

TEST(RateLimitTest, KilobytesToBytesSaturatesAtBothEnds) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::int64_t kb;
        std::int64_t bytes;
    } cases[] = {
        {0, 0},
        {1, 1024},
        {-3, -3072},
        {kMax / 1024, kMax / 1024 * 1024},
        {kMax / 1024 + 1, kMax},
        {18014398509481983, kMax},  // once wrapped to -1024
        {kMax, kMax},
        {kMin / 1024, kMin / 1024 * 1024},
        {kMin / 1024 - 1, kMin},
        {kMin, kMin},
    };
    for (const auto& c : cases) EXPECT_EQ(kb_to_bytes(c.kb), c.bytes) << c.kb;
}

}  // namespace
}  // namespace sorvane
