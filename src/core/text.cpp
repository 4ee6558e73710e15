/*
 * Text helpers over raw bytes, none of which keeps state between calls. Almost all the UTF-8 work
 * rests on utf8_sequence, which either measures one valid sequence or answers 0; the callers that
 * walk a whole text then step over a single byte, so a loop always moves on and bad input counts
 * one unit per byte. Because trimming, counting, cutting and wrapping share that step, their
 * counts agree with each other and cuts fall between sequences. The URL functions at the end share
 * one split of the authority and differ in what they hide.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>

namespace sorvane {

namespace {

// Length of a valid UTF-8 sequence starting at text[i], or 0 when invalid.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
    // numbers.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop below, which reads up to text[i + len - 1].
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and values past the last code point: E0 80 80 would give 0, F4 90 80 80 would
    // give 0x110000. Two-byte forms need no test, their lead byte already rules this out.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    // Surrogates belong to UTF-16 and are not valid in UTF-8.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
    if (cp == ' ' || (cp >= '\t' && cp <= '\r') || (cp >= 0x1C && cp <= 0x1F)) return true;
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string trim(std::string_view text) {
    // The code point of the valid sequence at i (len bytes), or none.
    const auto code_point = [&](std::size_t i, std::size_t len) -> char32_t {
        const auto c = static_cast<unsigned char>(text[i]);
        // Validates nothing: len must come from utf8_sequence and not be 0.
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        return cp;
    };
    while (!text.empty()) {
        const std::size_t len = utf8_sequence(text, 0);
        // An invalid byte is not white space, so it ends the trimming and stays in the result.
        if (len == 0 || !is_unicode_space(code_point(0, len))) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // The last sequence starts at the last byte that is not a continuation byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t len = utf8_sequence(text, start);
        // The sequence must reach exactly to the end. For "a" followed by a stray 0x80, start
        // lands on "a" with length 1 where 2 remain, so trimming stops. This test also keeps a
        // length of 0 away from code_point.
        if (len != text.size() - start || !is_unicode_space(code_point(start, len))) break;
        text.remove_suffix(len);
    }
    return std::string(text);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8_sequence(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // One byte at a time: a sequence cut off as E2 82 becomes two U+FFFD, which is also
            // what utf8_length counts for it.
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8_sequence(text, i);
        i += len == 0 ? 1 : len;
        ++count;
    }
    return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        const std::size_t len = utf8_sequence(text, i);
        i += len == 0 ? 1 : len;
    }
    return std::string(text.substr(0, i));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // A plain range test, independent of the locale; bytes of multi-byte sequences fall
        // outside it.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string display_text(std::string_view text, std::size_t max_length, std::size_t max_line) {
    std::string out;
    out.reserve(std::min(text.size(), max_length * 4 + 8));
    std::size_t count = 0;                  // code points of `text` taken
    std::size_t line = 0;                   // code points of the current line in `out`
    std::size_t blank = std::string::npos;  // the line's last blank in `out`
    for (std::size_t i = 0; i < text.size();) {
        // Tested only while text remains, so a text of exactly max_length code points gets no "…".
        if (count == max_length) {
            out += "…";
            break;
        }
        const std::size_t len = utf8_sequence(text, i);
        const std::string_view unit = len == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(i, len);
        i += len == 0 ? 1 : len;
        ++count;
        if (unit == "\n") {
            out += '\n';
            line = 0;
            blank = std::string::npos;
            continue;
        }
        if (max_line > 0 && line == max_line) {
            if (blank != std::string::npos) {
                // The blank ends the line; what followed it starts the next.
                out[blank] = '\n';
                // With max_line 5, "ab cdef" is full after "ab cd"; the blank turns into a line
                // break and "cd" is already on the new line, so counting resumes at 2.
                line = utf8_length(std::string_view(out).substr(blank + 1));
            } else {
                out += '\n';
                line = 0;
            }
            blank = std::string::npos;
        }
        if (unit == " " || unit == "\t") blank = out.size();
        out.append(unit);
        ++line;
    }
    return out;
}

std::string cut_text(std::string_view text, std::size_t limit, std::size_t keep, std::string_view marker) {
    // The marker is not counted: limit 10, keep 8 and a three-character marker turn 11 code points
    // into 11.
    if (utf8_length(text) <= limit) return std::string(text);
    return utf8_prefix(text, keep) + std::string(marker);
}

std::string percent_decode_utf8(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                // Together with the loop's own step this passes the whole escape, so decoded bytes
                // are not decoded again: "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // Done on the collected bytes, since one character may span several escapes, as in
    // "%E2%82%AC".
    return sanitize_utf8(bytes);
}

namespace {

// The parts of "scheme://[userinfo@]host[:port][/path?query#fragment]": the
// offset where the authority starts, where the host starts after any user
// information, and where the authority ends (npos: at the end of the text).
struct UrlAuthority {
    std::size_t start = std::string_view::npos;
    std::size_t host = std::string_view::npos;
    std::size_t end = std::string_view::npos;
};

UrlAuthority url_authority(std::string_view url) {
    UrlAuthority a;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return a;
    a.start = scheme + 3;
    a.end = url.find_first_of("/?#", a.start);
    const std::string_view authority =
        url.substr(a.start, a.end == std::string_view::npos ? std::string_view::npos : a.end - a.start);
    const std::size_t at = authority.rfind('@');  // user:password@host
    a.host = at == std::string_view::npos ? a.start : a.start + at + 1;
    return a;
}

}  // namespace

std::string redact_url(std::string_view url) {
    const UrlAuthority a = url_authority(url);
    // Without "://" no host can be told apart, so nothing of the text is shown.
    if (a.start == std::string_view::npos) return "***";
    std::string out = std::string(url.substr(0, a.start));
    out += url.substr(a.host, a.end == std::string_view::npos ? std::string_view::npos : a.end - a.host);
    if (a.end != std::string_view::npos) out += "/***";
    return out;
}

std::string redact_url_userinfo(std::string_view url) {
    const UrlAuthority a = url_authority(url);
    // Equal offsets mean the authority has no "@"; the URL is returned unchanged.
    if (a.start == std::string_view::npos || a.host == a.start) return std::string(url);
    return std::string(url.substr(0, a.start)) + "***@" + std::string(url.substr(a.host));
}

}  // namespace sorvane
