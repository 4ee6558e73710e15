#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "core/format.h"

namespace sorvane {
namespace {

TEST(FormatTest, FixedDecimalsTable) {
    struct Case {
        double value;
        int decimals;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {0.0, 2, 7, "   0.00"},      {0.034999, 2, 7, "   0.03"}, {1234.567, 2, 7, "1234.57"},
        {12345.5, 2, 7, "12345.50"}, {42.25, 1, 0, "42.2"},      {42.35, 1, 0, "42.4"},
        {99.99, 1, 0, "100.0"},      {-1.5, 1, 6, "  -1.5"},     {1.0, 0, 0, "1"},
        {0.41, 2, 6, "  0.41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixed_decimals(c.value, c.decimals, c.width), c.expected) << c.value;
    }
}

// The comma-locale run of CI sets SORVANE_EXPECT_COMMA_LOCALE: the test
// program (which takes its locale from the environment) must really be in
// such a locale there, or that run proves nothing.
TEST(FormatTest, CommaLocaleRunIsInACommaLocale) {
    if (!std::getenv("SORVANE_EXPECT_COMMA_LOCALE")) GTEST_SKIP() << "not the comma-locale run";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(format_size(1536), "1.50 KB");
    EXPECT_EQ(format_speed_fallback(1536), "1.5 KB/s");
}

struct StepCase {
    double value;
    const char* size;
    const char* speed;
};

TEST(FormatTest, EngineModulePairTable) {
    const StepCase cases[] = {
        {0, "0 B", "0 B/s"},
        {1, "1.00 B", "1.00 B/s"},
        {0.4, "0.40 B", "0.40 B/s"},
        {512, "512.00 B", "512.00 B/s"},
        {1023, "1023.00 B", "1023.00 B/s"},
        {1023.995, "1024.00 B", "1024.00 B/s"},
        {1024, "1.00 KB", "1.00 KB/s"},
        {1536, "1.50 KB", "1.50 KB/s"},
        {1048575, "1024.00 KB", "1024.00 KB/s"},
        {52428800, "50.00 MB", "50.00 MB/s"},
        {1073741824, "1.00 GB", "1.00 GB/s"},
        {10737418240.0, "10.00 GB", "10.00 GB/s"},
        {std::pow(1024.0, 4), "1.00 TB", "1024.00 GB/s"},
        {std::pow(1024.0, 5), "1024.00 TB", "1048576.00 GB/s"},
        {-2048, "-2048.00 B", "-2048.00 B/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_size(c.value), c.size) << c.value;
        EXPECT_EQ(format_speed(c.value), c.speed) << c.value;
    }
}

struct FallbackCase {
    std::optional<double> value;
    const char* size;
    const char* speed;
};

TEST(FormatTest, FallbackPairTable) {
    const FallbackCase cases[] = {
        {std::nullopt, "0 B", "0 KB/s"},
        {0.0, "0 B", "0 KB/s"},
        {51.0, "0.0 MB", "0.0 KB/s"},
        {100.0, "0.0 MB", "0.1 KB/s"},
        {512.0, "0.0 MB", "0.5 KB/s"},
        {1023.0, "0.0 MB", "1.0 KB/s"},
        {1024.0, "0.0 MB", "1.0 KB/s"},
        {1536.0, "0.0 MB", "1.5 KB/s"},
        {1048575.0, "1.0 MB", "1024.0 KB/s"},
        {104857600.0, "100.0 MB", "102400.0 KB/s"},
        {1073741824.0, "1024.0 MB", "1048576.0 KB/s"},
        {10737418240.0, "10240.0 MB", "10485760.0 KB/s"},
        {std::pow(1024.0, 5), "1073741824.0 MB", "1099511627776.0 KB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_size_fallback(c.value), c.size);
        EXPECT_EQ(format_speed_fallback(c.value), c.speed);
    }
    Formatter size = &format_size_fallback_fn;
    EXPECT_EQ(size(1048576.0 * 3), "3.0 MB");
}

}  // namespace
}  // namespace sorvane
