// The settings dialog's rules without widgets.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarvel/gui/settings/settings_rules.h"

namespace sorvane::settings {
namespace {

// Checks the dialog's plain functions through tables of inputs and expected results, with no
// window, engine or file involved. The limit tests cover the way from a stored number to the
// field's text and speed mode, and back from typed text to a number or a refusal. The tracker
// tests cover the way from records to list lines and back, where an edited list must not lose the
// name or enabled flag of a record it still contains. The remaining tests fix window placement,
// the seeding box and the wording of the port report. No state is shared, so the tests can run in
// any order.
TEST(SettingsRules, DialogAndMenuPositions) {
    struct Case {
        long long x, y, w, h;
        std::pair<long long, long long> want;
    };
    // Half the size difference is added to the origin: 100 + (880 - 550) / 2 = 265 and 100 + (560
    // - 400) / 2 = 180. Odd differences round down, also below zero: a width of 549 gives -1,
    // where C++ integer division of -1 by 2 would give 0. A small parent may push the result to
    // negative coordinates, which are not clamped.
    const std::vector<Case> cases{
        {100, 100, 880, 560, {265, 180}},
        {0, 0, 549, 400, {-1, 0}},
        {0, 0, 550, 399, {0, -1}},
        {10, 20, 551, 401, {10, 20}},
        {-300, -50, 100, 100, {-525, -200}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centred_over(c.x, c.y, c.w, c.h, 550, 400), c.want) << c.x << "," << c.w;
    }
    // The menu opens directly below its label: x is kept and the label's height is added to y, 30
    // + 18 = 48. A negative x passes through.
    EXPECT_EQ(menu_position(700, 30, 18), (std::pair<int, int>{700, 48}));
    EXPECT_EQ(menu_position(-5, 0, 0), (std::pair<int, int>{-5, 0}));
}

// A missing limit reads the same as zero, and a negative one is shown as stored rather than turned
// into "0".
TEST(SettingsRules, LimitTexts) {
    EXPECT_EQ(limit_text(std::nullopt), "0");
    EXPECT_EQ(limit_text(0), "0");
    EXPECT_EQ(limit_text(20480), "20480");
    EXPECT_EQ(limit_text(-5), "-5");
}

TEST(SettingsRules, InitialSpeedModeFollowsTheDownloadLimitAlone) {
    // Only zero and a missing limit count as unlimited. Other values up to and including 5120 are
    // conservative, which takes in -5, and 5121 is the first balanced one.
    const std::vector<std::pair<std::optional<std::int64_t>, std::string>> cases{
        {0, "unlimited"},      {1, "conservative"}, {5120, "conservative"}, {5121, "balanced"},
        {20480, "balanced"},   {-5, "conservative"}, {std::nullopt, "unlimited"},
    };
    for (const auto& [limit, want] : cases) {
        EXPECT_EQ(initial_speed_mode(limit), want) << (limit ? std::to_string(*limit) : "none");
    }
}

TEST(SettingsRules, LimitParse) {
    // The largest KB value whose byte count fits 64 bits: 9007199254740991 * 1024 =
    // 9223372036854774784. One more KB gives 2^63, which no longer fits.
    constexpr std::int64_t kMaxKb = std::numeric_limits<std::int64_t>::max() / 1024;
    // Here the division is exact: -9007199254740992 * 1024 is the 64-bit minimum itself, so this
    // value is accepted and the next lower one is refused.
    constexpr std::int64_t kMinKb = std::numeric_limits<std::int64_t>::min() / 1024;
    // A result of nullopt means the text is refused, which differs from 0: empty or blank text is
    // a valid zero. Blanks around the number are dropped, one sign is allowed, and the rest must
    // be ASCII decimal digits to the end, so "12abc" is refused instead of read as 12.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"", 0},
        {"   ", 0},
        {"  12 ", 12},
        {"+7", 7},
        {"-5", -5},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"1_000", std::nullopt},
        {"１２", std::nullopt},  // full-width digits
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"99999999999", 99999999999},
        {std::to_string(kMaxKb), kMaxKb},
        {std::to_string(kMaxKb + 1), std::nullopt},  // times 1024 leaves 64 bits
        {std::to_string(kMinKb), kMinKb},
        {std::to_string(kMinKb - 1), std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},  // beyond 64 bits itself
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_limit(text), want) << "'" << text << "'";
}

TEST(SettingsRules, SpeedModesAndPresets) {
    ASSERT_EQ(speed_modes().size(), 3u);
    EXPECT_STREQ(speed_modes()[0].text, "均衡模式");
    EXPECT_STREQ(speed_modes()[1].text, "保守模式");
    EXPECT_STREQ(speed_modes()[2].text, "极速模式");
    const SpeedMode* unlimited = find_speed_mode("unlimited");
    ASSERT_NE(unlimited, nullptr);
    // Unlimited applies to the download side alone; the upload side still gets 2048 KB.
    EXPECT_EQ(unlimited->download_kb, 0);
    EXPECT_EQ(unlimited->upload_kb, 2048);
    EXPECT_EQ(find_speed_mode("conservative")->download_kb, 5120);
    EXPECT_EQ(find_speed_mode("conservative")->upload_kb, 512);
    EXPECT_EQ(find_speed_mode("balanced")->download_kb, 51200);
    EXPECT_EQ(find_speed_mode("balanced")->upload_kb, 1024);
    // An unknown key gives a null pointer, not a default mode, so the result needs a check when
    // the key is not known to exist.
    EXPECT_EQ(find_speed_mode("fast"), nullptr);
    // The preset lists contain the values of all three modes: 0, 5120 and 51200 for download, and
    // 512, 1024 and 2048 for upload. Change them together if that is to stay so.
    EXPECT_EQ(download_presets(), (std::vector<std::string>{"0", "5120", "10240", "20480", "51200", "102400"}));
    EXPECT_EQ(upload_presets(), (std::vector<std::string>{"0", "512", "1024", "2048", "5120"}));
}

// Only a duration of exactly 0 clears the box; negative, positive and missing values tick it.
TEST(SettingsRules, SeedingBoxInitialState) {
    EXPECT_TRUE(seeding_box_initial(-1));
    EXPECT_FALSE(seeding_box_initial(0));
    EXPECT_TRUE(seeding_box_initial(std::nullopt));  // no engine
    EXPECT_TRUE(seeding_box_initial(3600));
}

TEST(SettingsRules, TrackerLinesToRecords) {
    // The second and third records have the same url once blanks are trimmed, which sets up the
    // first-match cases. The first is disabled, so a match that rebuilt the record as a new one
    // would show, and the last is a bare string instead of an object.
    const Json current = Json::parse(R"([
        {"name": "站点A", "url": "https://a.example/announce?passkey=1", "enabled": false},
        {"name": "站点B", "url": " udp://b.example:80 ", "enabled": true},
        {"name": "B 副本", "url": "udp://b.example:80"},
        "http://plain.example/announce"
    ])");
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        Json want;
    };
    const std::vector<Case> cases{
        {"matched lines keep name and enabled, in line order",
         {"udp://b.example:80", "https://a.example/announce?passkey=1"},
         Json::array({current[1], current[0]})},
        {"a line with blanks matches a trimmed url", {"  https://a.example/announce?passkey=1  "}, Json::array({current[0]})},
        {"a new line becomes an enabled record named by its text",
         {"https://new.example/a"},
         Json::parse(R"([{"name": "https://new.example/a", "url": "https://new.example/a", "enabled": true}])")},
        {"duplicates give one record each; the first match wins",
         {"udp://b.example:80", "udp://b.example:80", "x", "x"},
         Json::array({current[1], current[1], {{"name", "x"}, {"url", "x"}, {"enabled", true}},
                      {{"name", "x"}, {"url", "x"}, {"enabled", true}}})},
        {"a plain-text entry is matched too", {"http://plain.example/announce"}, Json::array({current[3]})},
        {"a matched record is kept whole, also its untrimmed url", {"udp://b.example:80 "}, Json::array({current[1]})},
        {"all removed", {}, Json::array()},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_to_trackers(c.lines, current), c.want) << c.what;
    // A record without a url stands as an empty line and is kept by it; a
    // record that is neither an object nor a text is never matched.
    const Json odd = Json::parse(R"([7, {"name": "无地址"}, {"name": "也无", "url": 5}])");
    // The empty line finds odd[1], whose url is missing. The text "7" does not match the number 7,
    // so it becomes a new record.
    EXPECT_EQ(lines_to_trackers({"", "7"}, odd),
              Json::array({odd[1], {{"name", "7"}, {"url", "7"}, {"enabled", true}}}));
    // Without an engine every line is new.
    EXPECT_EQ(lines_to_trackers({"u"}, Json::array()),
              Json::parse(R"([{"name": "u", "url": "u", "enabled": true}])"));
    // There is one line per entry in stored order, with blanks kept as they are in the url; it is
    // the trimming in lines_to_trackers() that lets such a line find its record again.
    EXPECT_EQ(tracker_lines(current),
              (std::vector<std::string>{"https://a.example/announce?passkey=1", " udp://b.example:80 ",
                                        "udp://b.example:80", "http://plain.example/announce"}));
}

TEST(SettingsRules, PortReportText) {
    const std::string head = "端口检测结果：\n\n📌 本地端口监听：";
    struct Case {
        const char* what;
        Json result;
        std::string want;
    };
    // Absent flags read as false, and a null, empty or absent address gives the same "无法获取". The
    // suggestions heading stays even with nothing below it. A port is named only when it is a
    // possible one: 6882 is, while 0 and 70000, above the maximum of 65535, are not.
    const std::vector<Case> cases{
        {"all true",
         {{"listening", true}, {"external_ip", "203.0.113.7"}, {"port_mapping", true}, {"message", "本地端口正常监听"},
          {"suggestions", {"建议在路由器中开启UPnP功能", "如使用防火墙，请开放6881-6891端口"}}},
         head + "✓ 正常\n📌 公网IP：203.0.113.7\n📌 UPnP映射：✓ 已启用\n\n💡 建议："
                "\n   • 建议在路由器中开启UPnP功能\n   • 如使用防火墙，请开放6881-6891端口"},
        {"not listening, no address",
         {{"listening", false}, {"external_ip", nullptr}, {"port_mapping", true}, {"message", "本地端口未监听"},
          {"suggestions", {"请检查防火墙设置，允许程序通过端口6881-6891"}}},
         head + "✗ 异常\n📌 公网IP：无法获取\n📌 UPnP映射：✓ 已启用\n\n💡 建议：\n   • 请检查防火墙设置，允许程序通过端口6881-6891"},
        {"empty address",
         {{"listening", true}, {"external_ip", ""}, {"port_mapping", false}, {"suggestions", Json::array()}},
         head + "✓ 正常\n📌 公网IP：无法获取\n📌 UPnP映射：✗ 未启用\n\n💡 建议："},
        {"no suggestions key", {{"listening", true}, {"external_ip", "198.51.100.1"}, {"port_mapping", true}},
         head + "✓ 正常\n📌 公网IP：198.51.100.1\n📌 UPnP映射：✓ 已启用\n\n💡 建议："},
        {"the port tested is named on the listening line",
         {{"listening", true}, {"external_ip", nullptr}, {"port_mapping", false}, {"suggestions", Json::array()},
          {"port", 6882}},
         head + "✓ 正常（端口 6882）\n📌 公网IP：无法获取\n📌 UPnP映射：✗ 未启用\n\n💡 建议："},
        {"no port, or none that is a port, names none",
         {{"listening", false}, {"port", 0}, {"suggestions", Json::array()}},
         head + "✗ 异常\n📌 公网IP：无法获取\n📌 UPnP映射：✗ 未启用\n\n💡 建议："},
        {"a port out of range names none", {{"listening", false}, {"port", 70000}},
         head + "✗ 异常\n📌 公网IP：无法获取\n📌 UPnP映射：✗ 未启用\n\n💡 建议："},
        {"the simulation engine's empty result", Json::object(),
         head + "✗ 异常\n📌 公网IP：无法获取\n📌 UPnP映射：✗ 未启用\n\n💡 建议："},
        {"outside text is kept as it came, markup and all",
         {{"listening", true}, {"external_ip", "<b>1.2.3.4</b>"}, {"port_mapping", true}, {"suggestions", {"<i>x</i>"}}},
         head + "✓ 正常\n📌 公网IP：<b>1.2.3.4</b>\n📌 UPnP映射：✓ 已启用\n\n💡 建议：\n   • <i>x</i>"},
    };
    for (const Case& c : cases) EXPECT_EQ(port_report_text(c.result), c.want) << c.what;
    // The message is never shown.
    EXPECT_EQ(port_report_text({{"message", "端口检测失败: boom"}}).find("boom"), std::string::npos);
}

}  // namespace
}  // namespace sorvane::settings
