#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sorvane
