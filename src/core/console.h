#pragma once

#include <string>

namespace sorvane {

// Writes one diagnostic line to standard output (whole lines only, never
// interleaved between threads) and flushes it.
void console_line(const std::string& line);

// Python-style spelling of a boolean in console lines: "True" / "False".
inline const char* py_bool(bool value) { return value ? "True" : "False"; }

}  // namespace sorvane
