#pragma once

#include <optional>
#include <string>

namespace sorvane {

// A formatter for a byte count or a byte rate.
using Formatter = std::string (*)(double);

// `value` with exactly `decimals` digits after a '.', right-aligned with
// blanks to at least `width` characters, like printf's "%*.*f" in the C
// locale. Never depends on the process locale.
std::string fixed_decimals(double value, int decimals, int width = 0);

// The engine module's pair: units grow by 1024, two decimals.
// 0 -> "0 B" / "0 B/s"; sizes stop at TB, rates at GB/s.
std::string format_size(double size_bytes);
std::string format_speed(double speed_bytes);

// The program's own pair, chosen with the simulation engine: sizes always in
// MB, rates always in KB/s, one decimal; none or 0 -> "0 B" / "0 KB/s".
std::string format_size_fallback(std::optional<double> size_bytes);
std::string format_speed_fallback(std::optional<double> speed_bytes);

// The same as plain Formatter functions.
std::string format_size_fallback_fn(double size_bytes);
std::string format_speed_fallback_fn(double speed_bytes);

}  // namespace sorvane
