/*
 * Converts between stored values and what the settings pages display. limit_text and tracker_lines
 * produce the texts shown; parse_limit and lines_to_trackers turn the edited texts back into
 * values for Save. The only state is the constant tables of modes and presets, built on first use.
 * Input of the wrong shape gives an empty optional, a null pointer, a skipped record or a fallback
 * text, so callers test results instead of catching a parse error.
 */
#include "tarvel/gui/settings/settings_rules.h"

#include <limits>
#include <unordered_map>

#include "core/geometry.h"
#include "core/text.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::settings {

namespace {

// A JSON value as the report writes it: texts unchanged (invalid UTF-8
// replaced), anything else in its JSON spelling.
std::string as_text(const Json& value) {
    if (value.is_string()) return sanitize_utf8(value.get<std::string>());
    // The replace handler matters: with the default strict one, dump throws on invalid UTF-8
    // nested inside an array or object.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Only a JSON true counts. A missing key, a non-object result, or a value such as 1 or "true"
// reads as false.
bool flag(const Json& result, const char* key) {
    if (!result.is_object()) return false;
    auto it = result.find(key);
    return it != result.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// With x 100, w 800 and dialog_w 500 the left edge is 100 + 150 = 250. A dialog wider than the
// window gets a negative offset: w 400 and dialog_w 501 give -51.
std::pair<long long, long long> centred_over(long long x, long long y, long long w, long long h, long long dialog_w,
                                             long long dialog_h) {
    return {x + centre_offset(w, dialog_w), y + centre_offset(h, dialog_h)};
}

std::pair<int, int> menu_position(int label_x, int label_y, int label_height) {
    return {label_x, label_y + label_height};
}

std::string limit_text(std::optional<std::int64_t> limit_kb) {
    if (!limit_kb || *limit_kb == 0) return "0";
    return std::to_string(*limit_kb);
}

std::optional<std::int64_t> parse_limit(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) return 0;
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    // A lone sign has no digits and is refused, while blank text has already returned 0.
    if (i == t.size()) return std::nullopt;
    // Accumulated as a negative number, so the most negative value fits too.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. The division truncates
        // towards zero, which gives the smallest value that can still take this digit: at
        // -922337203685477580 an 8 fits exactly and a 9 is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The most negative value has no positive counterpart in 64 bits, so negating it would
        // overflow.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    // The engines hold bytes per second in 64 bits.
    constexpr std::int64_t kMaxKb = std::numeric_limits<std::int64_t>::max() / 1024;
    // The range is -9007199254740992 to 9007199254740991 KB/s; the bounds are divided here so that
    // the check itself never multiplies.
    constexpr std::int64_t kMinKb = kMin / 1024;
    if (value > kMaxKb || value < kMinKb) return std::nullopt;
    return value;
}

const std::array<SpeedMode, 3>& speed_modes() {
    static const std::array<SpeedMode, 3> modes{{
        {"balanced", "均衡模式", 51200, 1024},
        {"conservative", "保守模式", 5120, 512},
        {"unlimited", "极速模式", 0, 2048},
    }};
    return modes;
}

// Compares the key's characters, not its address. The result points into the static table, so it
// stays valid and must not be freed; an unknown key gives null.
const SpeedMode* find_speed_mode(std::string_view key) {
    for (const SpeedMode& mode : speed_modes()) {
        if (key == mode.key) return &mode;
    }
    return nullptr;
}

// A custom limit still highlights a mode: 3000 gives "conservative" and 6000 gives "balanced",
// though neither equals that mode's own figure.
std::string initial_speed_mode(std::optional<std::int64_t> download_limit_kb) {
    const std::int64_t limit = download_limit_kb.value_or(0);
    if (limit == 0) return "unlimited";
    if (limit <= 5120) return "conservative";
    return "balanced";
}

// Holds the download figure of every speed mode (51200, 5120 and 0), as upload_presets does for
// the upload figures; keep them matched when a mode changes.
const std::vector<std::string>& download_presets() {
    static const std::vector<std::string> presets{"0", "5120", "10240", "20480", "51200", "102400"};
    return presets;
}

const std::vector<std::string>& upload_presets() {
    static const std::vector<std::string> presets{"0", "512", "1024", "2048", "5120"};
    return presets;
}

// Save stores -1 for a checked box and 0 for an unchecked one, so any nonzero duration, negative
// included, opens it checked.
bool seeding_box_initial(std::optional<int> auto_seeding_duration) {
    return !auto_seeding_duration || *auto_seeding_duration != 0;
}

Json lines_to_trackers(const std::vector<std::string>& lines, const Json& current) {
    // Each record's trimmed url, to the first record that has it: one pass
    // over the list and one look-up per line, however long both are.
    std::unordered_map<std::string, const Json*> by_url;
    if (current.is_array()) {
        by_url.reserve(current.size());
        for (const Json& record : current) {
            // emplace leaves an existing key alone, which is what makes the first of several
            // records with the same url win. The map points into `current`, which must stay
            // unmodified until the loop below has copied from it.
            if (record.is_object() || record.is_string()) by_url.emplace(store::tracker_entry_url(record), &record);
        }
    }
    Json out = Json::array();
    for (const std::string& line : lines) {
        auto it = by_url.find(trim(line));
        if (it != by_url.end()) {
            out.push_back(*it->second);
        } else {
            // Only the look-up uses the trimmed text; the new record keeps the line as it was
            // given. Repeated lines each add a record.
            out.push_back(Json{{"name", line}, {"url", line}, {"enabled", true}});
        }
    }
    return out;
}

std::vector<std::string> tracker_lines(const Json& trackers) {
    std::vector<std::string> lines;
    if (!trackers.is_array()) return lines;
    for (const Json& record : trackers) {
        if (record.is_string()) {
            lines.push_back(record.get<std::string>());
        } else if (record.is_object()) {
            auto it = record.find("url");
            // A record without a url still yields an empty line, so it keeps its place in the
            // list; entries that are neither text nor object yield none.
            lines.push_back(it == record.end() || it->is_null() ? std::string() : as_text(*it));
        }
    }
    return lines;
}

std::string port_report_text(const Json& result) {
    std::string ip;
    if (result.is_object()) {
        auto it = result.find("external_ip");
        if (it != result.end() && !it->is_null()) ip = as_text(*it);
    }
    std::string text = "端口检测结果：\n\n📌 本地端口监听：";
    text += flag(result, "listening") ? "✓ 正常" : "✗ 异常";
    // The port the engine tested: the one its session listens on, which is
    // not the port it asks for when another program holds that one.
    if (result.is_object()) {
        auto port = result.find("port");
        // Port 0, a port above 65535 or a non-integer is left out of the report rather than
        // printed.
        if (port != result.end() && port->is_number_integer() && port->get<long long>() > 0 &&
            port->get<long long>() <= 65535) {
            text += "（端口 " + std::to_string(port->get<long long>()) + "）";
        }
    }
    text += "\n📌 公网IP：";
    text += ip.empty() ? "无法获取" : ip;
    text += "\n📌 UPnP映射：";
    text += flag(result, "port_mapping") ? "✓ 已启用" : "✗ 未启用";
    text += "\n\n💡 建议：";
    if (result.is_object()) {
        auto it = result.find("suggestions");
        if (it != result.end() && it->is_array()) {
            for (const Json& entry : *it) text += "\n   • " + as_text(entry);
        }
    }
    return text;
}

}  // namespace sorvane::settings
