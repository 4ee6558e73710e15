#include "tarvel/gui/clipboard/clipboard_rules.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace sorvane::clipboard {

namespace {

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Decodes the code point at text[i] and advances i; invalid bytes count as
// one code point each (U+FFFD).
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xE4 starts 3 bytes, while a stray continuation
    // byte such as 0x80 gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so a valid character right after a broken sequence is
            // still decoded.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    return cp;
}

// The text after the first `count` code points.
std::string_view skip_code_points(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    while (count > 0 && i < text.size()) {
        next_code_point(text, i);
        --count;
    }
    return text.substr(i);
}

}  // namespace

bool matches_url_pattern(std::string_view text) {
    const std::string head = ascii_lower(text.substr(0, 8));
    std::size_t i;
    if (head.rfind("http://", 0) == 0) {
        i = 7;
    } else if (head.rfind("https://", 0) == 0) {
        i = 8;
    } else {
        return false;
    }
    if (i >= text.size()) return false;
    static constexpr std::string_view kExcluded = "<>\"{}|\\^`[]";
    while (i < text.size()) {
        const char32_t cp = next_code_point(text, i);
        if (is_unicode_space(cp)) return false;
        // The range test must precede the narrowing cast: U+013C would otherwise become 0x3C and
        // be taken for "<".
        if (cp < 0x80 && kExcluded.find(static_cast<char>(cp)) != std::string_view::npos) return false;
    }
    return true;
}

std::string url_path(std::string_view url) {
    std::size_t start = url.find("://");
    if (start == std::string_view::npos) return {};
    start += 3;
    // The host ends at the first "/", "?" or "#".
    const std::size_t host_end = url.find_first_of("/?#", start);
    // A query straight after the host, as in "host?f=a.zip", leaves an empty path, so its suffix
    // does not count.
    if (host_end == std::string_view::npos || url[host_end] != '/') return {};
    std::string_view rest = url.substr(host_end);
    rest = rest.substr(0, rest.find('#'));
    rest = rest.substr(0, rest.find('?'));
    // Parameters belong to the last segment only.
    const std::size_t last_slash = rest.rfind('/');
    // Searching from the last slash turns "/a;x/b.zip;v=1" into "/a;x/b.zip" and keeps the earlier
    // semicolon.
    const std::size_t semicolon = rest.find(';', last_slash);
    if (semicolon != std::string_view::npos) rest = rest.substr(0, semicolon);
    return std::string(rest);
}

std::optional<std::string> classify(std::string_view text) {
    // This prefix is compared case-sensitively, unlike the URL schemes.
    if (text.rfind("magnet:", 0) == 0) return std::string("磁力链接");
    if (!matches_url_pattern(text)) return std::nullopt;
    const std::string path = ascii_lower(url_path(text));
    for (std::string_view ext : DOWNLOAD_EXTENSIONS) {
        // Both sides are lowered because the table itself has mixed case, as in ".AppImage".
        if (ends_with(path, ascii_lower(ext))) return std::string("HTTP链接");
    }
    return std::nullopt;
}

std::string shown_link(std::string_view url) {
    // A password in the link is not shown; the download still gets the link whole.
    return cut_text(redact_url_userinfo(url), 50, 50, "...");
}

std::string shown_folder(std::string_view folder) {
    const std::size_t length = utf8_length(folder);
    if (length <= 25) return "保存路径：" + std::string(folder);
    // For 30 characters the first 8 are skipped; 22 remain and the dots bring the folder part to
    // 25.
    return "保存路径：..." + std::string(skip_code_points(folder, length - 22));
}

}  // namespace sorvane::clipboard
