// The status line's texts, cut where the window cuts them.
#include <gtest/gtest.h>

#include "core/text.h"
#include "tarvel/gui/status_texts.h"

namespace sorvane {
namespace {

// Checks by table that the status line keeps 30 characters and then adds one "…", that an HTTP add
// error keeps 80 with its dots, and that both pass markup through unchanged and turn an invalid
// byte into U+FFFD.
TEST(StatusTexts, TheStatusLineCutsAfter30Characters) {
    const std::string thirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
    ASSERT_EQ(utf8_length(thirty), 30u);
    const struct {
        std::string text, shown;
    } cases[] = {
        {thirty, "● " + thirty},
        {thirty + "X", "● " + thirty + "…"},
        {std::string(31, 'a'), "● " + std::string(30, 'a') + "…"},
        {"", "● "},
        {"<b>bold</b>", "● <b>bold</b>"},
        {"bad \xff byte", "● bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_line_text(c.text), c.shown) << c.text;
}

TEST(StatusTexts, HttpAddErrorsAreCutAt80Characters) {
    const std::string cause80 = "添加下载失败: " + std::string(72, 'e');  // 8 + 72 = 80 characters
    ASSERT_EQ(utf8_length(cause80), 80u);
    // The dots count towards the limit: a cause of 81 characters becomes its first 77 plus "...",
    // 80 again. The prefix HTTP添加失败 is not counted.
    const struct {
        std::string cause, posted;
    } cases[] = {
        {cause80, "HTTP添加失败: " + cause80},
        {cause80 + "X", "HTTP添加失败: " + utf8_prefix(cause80, 77) + "..."},
        {"<b>服务器</b>", "HTTP添加失败: <b>服务器</b>"},
        {"\xff", "HTTP添加失败: \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(http_add_error_text(c.cause), c.posted) << c.cause;
}

}  // namespace
}  // namespace sorvane
