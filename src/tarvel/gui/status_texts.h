#pragma once

// The texts the window puts on its status line, cut to what the line shows.

#include <string>

namespace sorvane {

// The status line for `text`: "● " and the text, with invalid UTF-8
// replaced and cut after 30 code points, ended with "…".
std::string status_line_text(const std::string& text);

// The status message of a failed HTTP add for its cause: "HTTP添加失败: "
// and the cause, which when longer than 80 code points keeps 77 and ends
// with "...". The cause's invalid UTF-8 is replaced.
std::string http_add_error_text(const std::string& cause);

}  // namespace sorvane
