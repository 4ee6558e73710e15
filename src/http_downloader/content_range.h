#pragma once

#include <cstdint>
#include <string>

namespace sorvane {

// True when a Content-Range value ("bytes FIRST-LAST/TOTAL") announces exactly
// the bytes from `first` to `last`; a `last` below 0 accepts any end. A
// `total` above 0 must match the value's total unless that is "*".
inline bool content_range_matches(const std::string& value, std::int64_t first, std::int64_t last, std::int64_t total) {
    std::size_t i = 0;
    const auto skip_spaces = [&] {
        while (i < value.size() && value[i] == ' ') ++i;
    };
    const auto number = [&](std::int64_t& out) {
        const std::size_t begin = i;
        out = 0;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9' && i - begin < 18) out = out * 10 + (value[i++] - '0');
        return i > begin;
    };
    skip_spaces();
    if (value.compare(i, 5, "bytes") != 0) return false;
    i += 5;
    skip_spaces();
    std::int64_t a = 0, b = 0;
    if (!number(a) || i >= value.size() || value[i++] != '-' || !number(b)) return false;
    if (i >= value.size() || value[i++] != '/') return false;
    if (a != first || (last >= 0 && b != last) || b < a) return false;
    if (value.compare(i, std::string::npos, "*") == 0) return true;
    std::int64_t t = 0;
    if (!number(t) || i != value.size()) return false;
    if (b >= t) return false;
    return total <= 0 || t == total;
}

}  // namespace sorvane
