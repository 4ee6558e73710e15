#pragma once

// The help menu's texts and the rules around them that need no widget.

#include <optional>
#include <string>

namespace sorvane::help {

// The about box's text: name and version, contact lines, notice lines.
std::string about_text();

// The agreement shown when LICENSE.txt is missing.
std::string builtin_agreement_text();

// The agreement text: `program_dir`/LICENSE.txt read whole as strict UTF-8
// when it exists, else the built-in text. Throws std::runtime_error with the
// reason when the file cannot be read or is not valid UTF-8.
std::string read_agreement(const std::string& program_dir);

}  // namespace sorvane::help
