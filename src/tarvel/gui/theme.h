#pragma once

// The main window's look: its palette, its fonts and where it first opens.

#include <map>
#include <string>
#include <utility>

#include <QFont>

namespace sorvane {

// The ten colours of the window and its companions, by name.
const std::map<std::string, std::string>& window_palette();

QFont make_font(const QString& family, int points, bool bold = false);

// Where the 880x560 window's corner goes on a screen of this size: half the
// free space, rounded down (negative when the screen is smaller).
std::pair<long long, long long> main_window_offset(int screen_width, int screen_height);
// The same as a geometry text, "880x560+x+y".
std::string main_window_geometry(int screen_width, int screen_height);

}  // namespace sorvane
