/*
 * Pins how stored settings pass between in-memory fields, a JSON object and a file in the program
 * directory. JSON holds rate limits in units of 1024 bytes per second and the fields hold plain
 * bytes, so values are multiplied on the way in and divided on the way out. Two apply functions
 * share the same fields but differ on missing and null members, which is why each has its own
 * test. The last test runs the whole path on disk in a fixed order: missing file, first save,
 * reload, damaged file, repair by saving, and excessive nesting.
 */
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <vector>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "support/deep_json.h"
#include "support/scratch_dir.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {
namespace {

using test::ScratchDir;

// Starting values are chosen so that an untouched field is easy to tell from an applied one:
// 52428800 is 51200 * 1024, 1048576 is 1024 * 1024, and the tracker array has exactly one entry. A
// changed default here must be matched in the tables and checks below.
SettingsFields engine_defaults() {
    SettingsFields f;
    f.download_dir = "/data/downloads";
    f.download_rate_limit = 52428800;
    f.upload_rate_limit = 1048576;
    f.auto_seeding_duration = -1;
    f.private_trackers = Json::array({"udp://old:1"});
    return f;
}

// Expected state after one JSON text is applied to engine_defaults(). Limits are in bytes per
// second, seeding_calls lists the values handed to the callback in order, and trackers compares
// the array's size, not its content.
struct EngineCase {
    const char* file;
    std::int64_t down;
    std::int64_t up;
    int seeding;
    std::vector<int> seeding_calls;
    const char* dir;
    std::size_t trackers;
};

TEST(SettingsFileTest, EngineApplyRules) {
    const EngineCase cases[] = {
        // An empty object makes both limits unlimited and touches nothing else.
        {"{}", 0, 0, -1, {}, "/data/downloads", 1},
        {R"({"download_rate_limit": null, "upload_rate_limit": null})", 52428800, 1048576, -1, {}, "/data/downloads", 1},
        {R"({"download_rate_limit": 51200, "upload_rate_limit": 1024})", 52428800, 1048576, -1, {}, "/data/downloads", 1},
        {R"({"download_rate_limit": 0, "upload_rate_limit": 0})", 0, 0, -1, {}, "/data/downloads", 1},
        // Empty folder, empty tracker list and null seeding leave the fields unchanged.
        {R"({"download_dir": "", "download_rate_limit": 1, "upload_rate_limit": 2, "auto_seeding_duration": null,
            "private_trackers": []})",
         1024, 2048, -1, {}, "/data/downloads", 1},
        {R"({"download_dir": "/new", "download_rate_limit": 10, "upload_rate_limit": 5, "auto_seeding_duration": 0,
            "private_trackers": ["udp://a:1", {"name": "b", "url": "http://b/announce", "enabled": false}]})",
         10240, 5120, 0, {0}, "/new", 2},
        // A member that cannot be applied stops the rest; earlier members stay applied.
        {R"({"download_dir": "/x", "download_rate_limit": "fast", "upload_rate_limit": 5})", 52428800, 1048576, -1, {},
         "/x", 1},
        // A top-level array applies nothing.
        {R"([1, 2])", 52428800, 1048576, -1, {}, "/data/downloads", 1},
    };
    for (const auto& c : cases) {
        SettingsFields f = engine_defaults();
        std::vector<int> calls;
        // Fields and call log are rebuilt per row, so no row sees what an earlier one applied. The
        // callback must stay silent when seeding is missing or null, and run once with 0 in the
        // row that sets it to 0.
        apply_settings_engine(Json::parse(c.file), f, [&](int v) { calls.push_back(v); });
        EXPECT_EQ(f.download_rate_limit, c.down) << c.file;
        EXPECT_EQ(f.upload_rate_limit, c.up) << c.file;
        EXPECT_EQ(f.auto_seeding_duration, c.seeding) << c.file;
        EXPECT_EQ(calls, c.seeding_calls) << c.file;
        EXPECT_EQ(f.download_dir, c.dir) << c.file;
        EXPECT_EQ(f.private_trackers.size(), c.trackers) << c.file;
    }
}

// The simulation rules differ from the engine's in two ways shown here: a missing
// auto_seeding_duration resets the field to -1 instead of keeping it, and a null limit counts as a
// failure that ends the run.
TEST(SettingsFileTest, SimulationApplyRules) {
    SettingsFields f;
    f.download_dir = "./downloads";
    f.auto_seeding_duration = 0;
    // The empty folder is ignored, 100 becomes 100 * 1024 = 102400, and the missing upload limit
    // becomes 0.
    apply_settings_simulation(Json::parse(R"({"download_dir": "", "download_rate_limit": 100})"), f);
    EXPECT_EQ(f.download_dir, "./downloads");
    EXPECT_EQ(f.download_rate_limit, 102400);
    EXPECT_EQ(f.upload_rate_limit, 0);
    EXPECT_EQ(f.auto_seeding_duration, -1);  // missing member: keep seeding
    EXPECT_TRUE(f.private_trackers.is_array());

    SettingsFields g;
    g.auto_seeding_duration = 0;
    apply_settings_simulation(Json::parse(R"({"download_dir": "/d", "download_rate_limit": null,
                                              "auto_seeding_duration": 5})"),
                              g);
    EXPECT_EQ(g.download_dir, "/d");           // applied before the failure
    EXPECT_EQ(g.auto_seeding_duration, 0);     // never reached
}

// Writing divides by 1024 and drops the remainder: 1536 becomes 1 and 500 becomes 0. A save and
// reload can therefore change a limit, here from 1536 to 1024.
TEST(SettingsFileTest, RecordRoundsKilobytesDown) {
    SettingsFields f;
    f.download_dir = "D:/下载";
    f.download_rate_limit = 1536;
    f.upload_rate_limit = 500;
    f.auto_seeding_duration = 0;
    f.private_trackers = Json::array({Json{{"name", "n"}, {"url", "udp://t:1"}, {"enabled", true}}, "http://plain"});
    const Json record = settings_record(f);
    // Comparing the exact text fixes the member order, the two-space indent and the unescaped
    // non-ASCII folder name. Tracker entries keep their form, whether object or plain string.
    EXPECT_EQ(dump_json(record),
              "{\n  \"download_rate_limit\": 1,\n  \"upload_rate_limit\": 0,\n  \"auto_seeding_duration\": 0,\n"
              "  \"download_dir\": \"D:/下载\",\n  \"private_trackers\": [\n    {\n      \"name\": \"n\",\n"
              "      \"url\": \"udp://t:1\",\n      \"enabled\": true\n    },\n    \"http://plain\"\n  ]\n}");
    // 500 bytes/s was written as 0 and reads back as unlimited.
    SettingsFields back = engine_defaults();
    // The record carries a seeding value while no callback is given; the limits must come through
    // all the same.
    apply_settings_engine(record, back, nullptr);
    EXPECT_EQ(back.upload_rate_limit, 0);
    EXPECT_EQ(back.download_rate_limit, 1024);
}

// Negative values scale like positive ones, while a product beyond the 64-bit range stops at the
// maximum instead of wrapping to a wrong or negative limit.
TEST(SettingsFileTest, KilobytesToBytesSaturates) {
    EXPECT_EQ(kb_to_bytes(51200), 52428800);
    EXPECT_EQ(kb_to_bytes(-3), -3072);
    // The maximum divided by 512 and multiplied by 1024 is about twice the maximum, so it has to
    // clamp.
    EXPECT_EQ(kb_to_bytes(std::numeric_limits<std::int64_t>::max() / 512), std::numeric_limits<std::int64_t>::max());
    SettingsFields f;
    // The number itself still fits in 64 bits; it is the multiplication by 1024 that overflows, so
    // the clamp is tested through the apply path too.
    apply_settings_engine(Json::parse(R"({"download_rate_limit": 9007199254740993000})"), f, nullptr);
    EXPECT_EQ(f.download_rate_limit, std::numeric_limits<std::int64_t>::max());
}

TEST(SettingsFileTest, FileRoundTripMissingAndCorrupt) {
    ScratchDir dir("settings");
    // Names a folder that does not exist yet, so the later directory check proves that loading
    // created it.
    const std::string program = (dir / "prog").string();
    SettingsFields f = engine_defaults();
    // Missing file: empty object, fields untouched, program directory created.
    EXPECT_EQ(load_settings_engine(program, f, nullptr), Json::object());
    EXPECT_EQ(f.download_rate_limit, 52428800);
    EXPECT_TRUE(std::filesystem::is_directory(program));

    std::string error;
    ASSERT_TRUE(write_settings_file(program, f, &error)) << error;
#if !defined(_WIN32)  // on Windows the folder's access list applies
    struct stat st {};
    ASSERT_EQ(::stat(settings_file(program).c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // tracker URLs carry passkeys
#endif

    SettingsFields g;
    const Json parsed = load_settings_engine(program, g, nullptr);
    // The returned object keeps the file's own unit, 51200, while the field filled from it holds
    // 51200 * 1024 = 52428800. Callers must not mix the two.
    EXPECT_EQ(parsed["download_rate_limit"], 51200);
    EXPECT_EQ(g.download_rate_limit, 52428800);
    EXPECT_EQ(g.private_trackers, f.private_trackers);

    // Not JSON: nothing applied, empty object, the file stays until the next save.
    test::write_file(settings_file(program), "{broken");
    SettingsFields h = engine_defaults();
    EXPECT_EQ(load_settings_engine(program, h, nullptr), Json::object());
    EXPECT_EQ(h.download_rate_limit, 52428800);
    EXPECT_EQ(test::read_file(settings_file(program)), "{broken");
    // The lower-level reader reports damage as an empty optional, whereas the loader above turns
    // it into an empty object. Saving again must make the file readable.
    EXPECT_FALSE(read_settings_file(program).has_value());
    ASSERT_TRUE(write_settings_file(program, h, &error));
    EXPECT_TRUE(read_settings_file(program).has_value());

    // Nested 100,000 levels deep: corrupt, for both engines' readers.
    test::write_file(settings_file(program), R"({"download_rate_limit": 7, "private_trackers": )" +
                                                 test::deep_json(100000) + "}");
    SettingsFields deep = engine_defaults();
    EXPECT_EQ(load_settings_engine(program, deep, nullptr), Json::object());
    EXPECT_EQ(load_settings_simulation(program, deep), Json::object());
    EXPECT_EQ(deep.download_rate_limit, 52428800);
    EXPECT_FALSE(read_settings_file(program).has_value());
}

}  // namespace
}  // namespace sorvane::store
