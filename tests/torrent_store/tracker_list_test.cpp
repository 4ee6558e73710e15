/*
 * Pins the rules for private trackers: which stored entries yield a URL, how those merge with
 * public ones, how the list is edited, and how it survives in a file. Entries may be plain strings
 * or objects with name, url and enabled, and both forms have to work side by side. Edits change
 * the JSON array in place and return false when refused, while loading turns unusable content into
 * an empty list.
 */
#include <gtest/gtest.h>

#include "support/deep_json.h"

#include "support/scratch_dir.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {
namespace {

using test::ScratchDir;

// URLs are trimmed, and a missing enabled member counts as enabled. Disabled entries, objects
// without a URL, numbers, null and arrays are passed over. Order and duplicates are kept at this
// stage.
TEST(TrackerListTest, EntriesAndTrackerListOrder) {
    const Json list = Json::parse(R"([
        "  udp://plain:1/announce  ",
        {"name": "off", "url": "http://off/announce", "enabled": false},
        {"name": "no url"},
        {"name": "on", "url": " https://on/announce?passkey=x "},
        {"name": "again", "url": "udp://plain:1/announce"},
        42, null, ["x"]
    ])");
    EXPECT_EQ(enabled_tracker_urls(list), (std::vector<std::string>{"udp://plain:1/announce",
                                                                    "https://on/announce?passkey=x",
                                                                    "udp://plain:1/announce"}));
    // Merging puts private trackers first and drops repeats, keeping the first place: three
    // private and three public URLs become four.
    const auto trackers = build_tracker_list(list, {"udp://public:1", "udp://plain:1/announce", "udp://public:2"});
    EXPECT_EQ(trackers, (std::vector<std::string>{"udp://plain:1/announce", "https://on/announce?passkey=x",
                                                  "udp://public:1", "udp://public:2"}));
}

// The steps build on one list, so their order matters: it starts with one string, grows to two
// entries, and ends with one.
TEST(TrackerListTest, AddRemoveUpdateRules) {
    Json list = Json::array({"udp://text:1"});
    // The scheme test is case-sensitive, so upper-case UDP is refused just like ftp.
    EXPECT_FALSE(add_tracker_entry(list, "x", "UDP://upper:1", true));
    EXPECT_FALSE(add_tracker_entry(list, "x", "ftp://t:1", true));
    EXPECT_FALSE(add_tracker_entry(list, "x", "  udp://text:1 ", true));  // same URL as a plain-text entry
    // A blank name falls back to the URL, and both are stored trimmed.
    EXPECT_TRUE(add_tracker_entry(list, "  ", "  udp://spaced:1", true));
    EXPECT_EQ(list[1], Json::parse(R"({"name": "udp://spaced:1", "url": "udp://spaced:1", "enabled": true})"));

    // With two entries the valid positions are 0 and 1, so -1 and 2 lie just outside and must
    // leave the list alone.
    EXPECT_FALSE(remove_tracker_entry(list, -1));
    EXPECT_FALSE(remove_tracker_entry(list, 2));

    EXPECT_FALSE(update_tracker_entry(list, 0, "n", std::nullopt, std::nullopt));  // plain text entry
    EXPECT_EQ(list[0], "udp://text:1");
    // The name is stored before the URL is checked. A false result therefore does not mean that
    // nothing changed.
    EXPECT_FALSE(update_tracker_entry(list, 1, " renamed ", "ftp://bad", std::nullopt));
    EXPECT_EQ(list[1]["name"], "renamed");  // stays changed in memory
    EXPECT_EQ(list[1]["url"], "udp://spaced:1");
    EXPECT_TRUE(update_tracker_entry(list, 1, std::nullopt, "udp://text:1", false));  // duplicates allowed here
    EXPECT_EQ(list[1]["url"], "udp://text:1");
    EXPECT_EQ(list[1]["enabled"], false);
    EXPECT_TRUE(remove_tracker_entry(list, 0));
    EXPECT_EQ(list.size(), 1u);
}

TEST(TrackerListTest, FileShapes) {
    ScratchDir dir("trackers");
    const std::string program = dir.str();
    EXPECT_EQ(load_private_trackers_file(program), Json::array());
    const Json list = Json::array({Json{{"name", "n"}, {"url", "udp://a:1"}, {"enabled", false}}, "http://b"});
    ASSERT_TRUE(save_private_trackers_file(program, list));
    EXPECT_EQ(load_private_trackers_file(program), list);
    EXPECT_NE(test::read_file(dir / "private_trackers.json").find("\"version\": 1"), std::string::npos);

    // Paired by position with sizes below. A different version number is still read, while a
    // top-level array, an object in place of the tracker list and a missing list each give
    // nothing.
    const char* odd[] = {R"({"version": 2, "trackers": ["udp://v2:1"]})", "[1, 2]", R"({"trackers": {"a": 1}})",
                         "not json", R"({"version": 1})"};
    const std::size_t sizes[] = {1, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        test::write_file(dir / "private_trackers.json", odd[i]);
        EXPECT_EQ(load_private_trackers_file(program).size(), sizes[i]) << odd[i];
    }
    // Nested 100,000 levels deep: corrupt, an empty list.
    test::write_file(dir / "private_trackers.json",
                     R"({"version": 1, "trackers": ["udp://a:1", )" + test::deep_json(100000, true) + "]}");
    EXPECT_EQ(load_private_trackers_file(program), Json::array());
    // A program directory that cannot be created (a file in its place).
    test::write_file(dir / "blocked", "x");
    // A folder cannot be created beneath a regular file, which forces the save to fail; it must
    // report false.
    EXPECT_FALSE(save_private_trackers_file((dir / "blocked" / "sub").string(), list));
}

}  // namespace
}  // namespace sorvane::store
