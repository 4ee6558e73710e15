#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane {

// White space as Unicode counts it (the blanks, line and paragraph
// separators, and the controls 0x09-0x0D, 0x1C-0x1F, 0x85).
bool is_unicode_space(char32_t code_point);

// White space (is_unicode_space) at both ends removed.
std::string trim(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);

// Equal but for the case of ASCII letters (header names, schemes, endings).
bool iequals_ascii(std::string_view a, std::string_view b);
// The text with its ASCII letters in lower or upper case; other bytes stay.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// Length in Unicode code points (texts are counted as the user reads them).
std::size_t utf8_length(std::string_view text);

// The first `count` code points of `text`.
std::string utf8_prefix(std::string_view text, std::size_t count);

// Text from outside made fit for a widget that lays it out at once: invalid
// UTF-8 replaced by U+FFFD; a text longer than `max_length` code points cut
// to that many and ended with "…"; and every line that would pass
// `max_line` code points broken, at its last blank when it has one (the
// blank becomes the line break), else where it reaches the limit. The
// toolkit's line layout then never meets a line longer than `max_line`.
std::string display_text(std::string_view text, std::size_t max_length, std::size_t max_line);

// `text` itself when it has at most `limit` code points; else its first
// `keep` code points followed by `marker` (the texts a widget or a message
// shows cut short).
std::string cut_text(std::string_view text, std::size_t limit, std::size_t keep, std::string_view marker);

// Percent-decoding as UTF-8: "%" not followed by two hex digits stays as it
// is; bytes that are not valid UTF-8 become U+FFFD. "+" is left alone.
std::string percent_decode_utf8(std::string_view text);

// A URL safe for a console line: scheme, host and port kept, anything after
// them (paths and queries carry tracker passkeys) replaced by "/***".
std::string redact_url(std::string_view url);

// A URL safe for an error text: the whole URL, with the user information
// ("user:password@") replaced by "***@".
std::string redact_url_userinfo(std::string_view url);

}  // namespace sorvane
