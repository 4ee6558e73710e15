#pragma once

#include <string>

namespace sorvane {

// Writes one diagnostic line to standard output (whole lines only, never
// interleaved between threads) and flushes it.
void console_line(const std::string& line);

// A boolean as the console lines spell it: "True" / "False".
inline const char* true_false(bool value) { return value ? "True" : "False"; }

}  // namespace sorvane
