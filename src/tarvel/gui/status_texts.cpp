/*
 * Builds status messages by replacing invalid UTF-8 first and cutting second, so the cut counts
 * valid code points.
 */
#include "tarvel/gui/status_texts.h"

#include "core/text.h"

namespace sorvane {

namespace {
constexpr std::size_t MAX_STATUS_LEN = 30;
constexpr std::size_t kMaxHttpErrorChars = 80;
}  // namespace

std::string status_line_text(const std::string& text) {
    // The limit and the kept length are both 30, so the ending comes on top: a text of 31 code
    // points becomes 30 plus "…".
    return "● " + cut_text(sanitize_utf8(text), MAX_STATUS_LEN, MAX_STATUS_LEN, "…");
}

std::string http_add_error_text(const std::string& cause) {
    // Here the three dots fit inside the limit: 77 kept + 3 = 80.
    return "HTTP添加失败: " + cut_text(sanitize_utf8(cause), kMaxHttpErrorChars, kMaxHttpErrorChars - 3, "...");
}

}  // namespace sorvane
