#pragma once

// The settings dialog's rules that need no widget: positions, the limit
// texts and their parse, the speed page's modes, the tracker lines' records,
// the seeding box's start and the port-check report text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/download_status.h"

namespace sorvane::settings {

// Where a dialog of `dialog_w` x `dialog_h` goes to be centred over a window
// at (x, y) of `w` x `h`: each half of the free space rounded down (towards
// minus infinity), so a smaller window gives offsets left of or above it.
std::pair<long long, long long> centred_over(long long x, long long y, long long w, long long h, long long dialog_w,
                                             long long dialog_h);

// The settings menu's top-left corner: the label's left edge, below its bottom edge.
std::pair<int, int> menu_position(int label_x, int label_y, int label_height);

// A limit (KB/s) as the dialog shows it: decimal, "0" for 0 or none.
std::string limit_text(std::optional<std::int64_t> limit_kb);

// A limit text as Save reads it: blanks around it removed, empty -> 0,
// otherwise ASCII decimal digits with an optional "+" or "-". None when it is
// not such a whole number or when its value times 1024 (bytes per second,
// what the engines hold) does not fit in 64 bits.
std::optional<std::int64_t> parse_limit(std::string_view text);

// The speed page's quick modes, in button order.
struct SpeedMode {
    const char* key;
    const char* text;
    std::int64_t download_kb;
    std::int64_t upload_kb;
};
const std::array<SpeedMode, 3>& speed_modes();
const SpeedMode* find_speed_mode(std::string_view key);

// The mode highlighted when the speed page opens, from the download limit
// alone: 0 or none "unlimited", up to 5120 "conservative", above "balanced".
std::string initial_speed_mode(std::optional<std::int64_t> download_limit_kb);

// The presets of the two limit fields.
const std::vector<std::string>& download_presets();
const std::vector<std::string>& upload_presets();

// Whether the seeding box opens checked: the engine's auto_seeding_duration
// when there is an engine (checked unless 0), checked without one.
bool seeding_box_initial(std::optional<int> auto_seeding_duration);

// The tracker page's lines, top to bottom, as the new private tracker list:
// a line whose trimmed text equals the trimmed `url` of a record in `current`
// gives that record unchanged (the first match); any other line gives
// {name: line, url: line, enabled: true}. Nothing is dropped.
Json lines_to_trackers(const std::vector<std::string>& lines, const Json& current);

// The `url` of each record of a list, as the tracker page lists them.
std::vector<std::string> tracker_lines(const Json& trackers);

// The port-check report's text for a self-test result (absent fields count
// as false, none or no suggestions).
std::string port_report_text(const Json& result);

}  // namespace sorvane::settings
