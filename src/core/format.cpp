/*
 * Turns byte counts and rates into display text. Both pairs of formatters end in fixed, which adds
 * the unit to the number from fixed_decimals; stepped picks a unit by size, while the fallback
 * pair divides once by a constant. Zero is answered first, without decimals.
 */
#include "core/format.h"

#include <charconv>

namespace sorvane {

namespace {

std::string fixed(double value, int decimals, const char* unit) {
    return fixed_decimals(value, decimals) + " " + unit;
}

std::string stepped(double value, const char* const* units, int last_unit) {
    int index = 0;
    // 1536 is divided once and gives "1.50 KB". At last_unit the division stops and the number
    // simply grows; negative values stay in the first unit.
    while (value >= 1024.0 && index < last_unit) {
        value /= 1024.0;
        ++index;
    }
    return fixed(value, 2, units[index]);
}

}  // namespace

std::string fixed_decimals(double value, int decimals, int width) {
    // Room for the largest double in fixed notation (309 digits) and the decimals.
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string text = result.ec == std::errc() ? std::string(buf, result.ptr) : std::string();
    // A zero or negative width counts as no padding; cast directly, a negative one would become a
    // huge size.
    if (text.size() < static_cast<std::size_t>(width > 0 ? width : 0)) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

std::string format_size(double size_bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    if (size_bytes == 0) return "0 B";
    return stepped(size_bytes, units, 4);
}

std::string format_speed(double speed_bytes) {
    static const char* const units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    if (speed_bytes == 0) return "0 B/s";
    return stepped(speed_bytes, units, 3);
}

std::string format_size_fallback(std::optional<double> size_bytes) {
    if (!size_bytes || *size_bytes == 0) return "0 B";
    return fixed(*size_bytes / 1048576.0, 1, "MB");
}

std::string format_speed_fallback(std::optional<double> speed_bytes) {
    if (!speed_bytes || *speed_bytes == 0) return "0 KB/s";
    return fixed(*speed_bytes / 1024.0, 1, "KB/s");
}

std::string format_size_fallback_fn(double size_bytes) { return format_size_fallback(size_bytes); }
std::string format_speed_fallback_fn(double speed_bytes) { return format_speed_fallback(speed_bytes); }

}  // namespace sorvane
