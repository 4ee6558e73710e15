#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/text.h"

namespace sorvane {
namespace {

TEST(TextTest, PercentDecodeUtf8) {
    EXPECT_EQ(percent_decode_utf8("%E4%B8%AD"), "中");
    EXPECT_EQ(percent_decode_utf8("a%2Bb+c"), "a+b+c");
    EXPECT_EQ(percent_decode_utf8("100%"), "100%");
    EXPECT_EQ(percent_decode_utf8("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode_utf8("%FF"), "\xEF\xBF\xBD");
}

TEST(TextTest, CodePointCountingAndTrim) {
    EXPECT_EQ(utf8_length("已开始BT下载"), 7u);
    EXPECT_EQ(utf8_prefix("已开始BT下载", 4), "已开始B");
    EXPECT_EQ(trim("  \t x y \n"), "x y");
    EXPECT_EQ(trim("\xE3\x80\x80中\xE3\x80\x80"), "中");
    EXPECT_EQ(sanitize_utf8("a\xC0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(TextTest, RedactUrlHidesPasskeys) {
    EXPECT_EQ(redact_url("https://tracker.example.org:8443/announce?passkey=abc"),
              "https://tracker.example.org:8443/***");
    EXPECT_EQ(redact_url("udp://user:secret@host:6969"), "udp://host:6969");
    EXPECT_EQ(redact_url("not a url"), "***");
}

TEST(TextTest, IequalsAsciiIgnoresOnlyTheCaseOfAsciiLetters) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true}, {"HTTPS", "https", true}, {".TORRENT", ".torrent", true},
        {"abc", "abcd", false}, {"a-b", "a_b", false}, {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä are not ASCII
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(iequals_ascii(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(TextTest, CutTextKeepsShortTextsAndCutsLongOnesByCodePoints) {
    const std::string han30 = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
    const struct {
        std::string text;
        std::size_t limit, keep;
        const char* marker;
        std::string shown;
    } cases[] = {
        {han30, 30, 30, "…", han30},                        // the status line: at the limit, whole
        {han30 + "X", 30, 30, "…", han30 + "…"},            // one more: cut, the marker added
        {std::string(81, 'e'), 80, 77, "...", std::string(77, 'e') + "..."},  // the marker within the limit
        {std::string(80, 'e'), 80, 77, "...", std::string(80, 'e')},
        {"", 35, 35, "...", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_text(c.text, c.limit, c.keep, c.marker), c.shown) << c.text;
}

TEST(TextTest, RedactUrlUserinfoKeepsTheRestOfTheUrl) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"http://alice:s3cret@example.org/a/file.bin?x=1", "http://***@example.org/a/file.bin?x=1"},
        {"https://bob@example.org:8443", "https://***@example.org:8443"},
        {"http://u:p@host?q=a@b", "http://***@host?q=a@b"},
        {"http://example.org/path/a@b.txt", "http://example.org/path/a@b.txt"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url_userinfo(c.url), c.shown) << c.url;
}

TEST(TextTest, DisplayTextIsCutAndBrokenIntoShortLines) {
    const struct {
        std::string text;
        std::size_t max_length, max_line;
        std::string shown;
    } cases[] = {
        {"1. 更快\n2. 修复", 100, 10, "1. 更快\n2. 修复"},
        {"abcdef", 6, 0, "abcdef"},
        {"abcdefg", 6, 0, "abcdef…"},
        {"中文中文中文中", 6, 0, "中文中文中文…"},
        // A run without a blank is broken where it reaches the limit.
        {"aaaaaaaaaa", 100, 4, "aaaa\naaaa\naa"},
        {"aaaa\nbbbb", 100, 4, "aaaa\nbbbb"},
        // A line with blanks breaks at its last blank before the limit.
        {"ab cd ef gh", 100, 6, "ab cd\nef gh"},
        {"ab cdefghij", 100, 6, "ab\ncdefgh\nij"},
        // Invalid bytes are replaced; the cut counts the text's own code points.
        {"a\xFF" "bc", 2, 0, "a\xEF\xBF\xBD…"},
        {"", 10, 10, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.text, c.max_length, c.max_line), c.shown) << c.text;

    // A hostile length: bounded, ended with "…", and no line longer than the limit.
    const std::string shown = display_text(std::string(1000000, 'x'), 20000, 400);
    ASSERT_EQ(shown.substr(shown.size() - 3), "…");
    const std::string body = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(std::count(body.begin(), body.end(), 'x'), 20000);
    std::size_t longest = 0, line = 0;
    for (char ch : body) {
        line = ch == '\n' ? 0 : line + 1;
        longest = std::max(longest, line);
    }
    EXPECT_EQ(longest, 400u);
}

}  // namespace
}  // namespace sorvane
