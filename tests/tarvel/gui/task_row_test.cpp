/*
 * Checks how the status of one task becomes the six texts of its list row, which states each
 * filter shows, and how the tables of two engines merge into one snapshot. The row tests go
 * through cells(), which uses the real size and speed formatters and returns plain strings, so
 * they need no window or event loop. Web tasks, known by an id such as http_1_1, read their name,
 * size and speed from other keys than torrent tasks, so several cases also fill the keys that must
 * be ignored.
 */
#include <gtest/gtest.h>

#include "core/format.h"
#include "tarvel/gui/task_row.h"

namespace sorvane {
namespace {

// The order is name, state, peers, progress, size, speed. The id is not among them, so an index
// here is one lower than in the rows() of the window tests.
std::array<std::string, 6> cells(const std::string& id, const Json& status) {
    const TaskRow row = build_task_row(id, status, &format_size, &format_speed);
    std::array<std::string, 6> out;
    for (std::size_t i = 0; i < 6; ++i) out[i] = row.cells[i].toStdString();
    return out;
}

std::string repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

TEST(TaskRow, NamesAreCutAfter35Characters) {
    // Each of these characters takes three bytes in UTF-8, so the name is 105 bytes long and stays
    // whole only if characters are counted.
    const std::string cjk35 = repeat("文", 35);
    EXPECT_EQ(cells("abc", {{"name", cjk35}})[0], cjk35);
    EXPECT_EQ(cells("abc", {{"name", cjk35 + "件"}})[0], cjk35 + "...");
    EXPECT_EQ(cells("http_1_2", {{"filename", repeat("a", 36)}, {"name", "ignored"}})[0], repeat("a", 35) + "...");
    EXPECT_EQ(cells("abc", Json::object())[0], "");
}

// An unknown state of up to ten characters is shown as it is, and a longer one becomes the failure
// text. The Chinese case has ten characters in 30 bytes, so it too depends on counting characters.
TEST(TaskRow, StateWordsAndUnknownStates) {
    struct Case {
        Json status;
        std::string word;
    } cases[] = {
        {{{"status", "downloading"}}, "下载中"},
        {{{"status", "downloading_metadata"}}, "获取元数据"},
        {{{"status", "completed"}}, "已完成"},
        {{{"status", "paused"}}, "已暂停"},
        {{{"status", "seeding"}}, "做种中"},
        {{{"status", "error"}}, "错误"},
        {{{"status", "unknown"}}, "unknown"},
        {{{"status", "checking_1"}}, "checking_1"},     // 10 characters: shown as itself
        {{{"status", "checking_12"}}, "加载失败"},      // 11 characters
        {{{"status", "状态状态状态状态状态"}}, "状态状态状态状态状态"},
        {Json::object(), "下载中"},                     // no state counts as downloading
    };
    for (const auto& c : cases) EXPECT_EQ(cells("abc", c.status)[1], c.word) << c.status.dump();
}

TEST(TaskRow, PeersProgressSizeAndSpeed) {
    EXPECT_EQ(cells("abc", {{"num_peers", 0}})[2], "-");
    EXPECT_EQ(cells("abc", Json::object())[2], "-");
    EXPECT_EQ(cells("abc", {{"num_peers", 3}})[2], "3个");
    EXPECT_EQ(cells("http_1_1", {{"num_peers", 3}})[2], "HTTP");
    // An underscore and digits don't make a web task; this id still shows its peers.
    EXPECT_EQ(cells("test_1234", {{"num_peers", 2}})[2], "2个");

    EXPECT_EQ(cells("abc", Json::object())[3], "0.0%");
    EXPECT_EQ(cells("abc", {{"progress", 100}})[3], "100.0%");
    EXPECT_EQ(cells("abc", {{"progress", 42.26}})[3], "42.3%");

    // The last two keys are decoys that only web tasks read. 1536 / 1024 gives 1.50 KB and 2048 /
    // 1024 gives 2.00 KB/s.
    const auto bt = cells("abc", {{"size", 1536}, {"download_rate", 2048}, {"total_size", 1}, {"speed", 1}});
    EXPECT_EQ(bt[4], "1.50 KB");
    EXPECT_EQ(bt[5], "2.00 KB/s");
    // Here the first two keys are the decoys. 512 is below 1024, so the speed stays in bytes but
    // keeps two decimals.
    const auto web = cells("http_9_9", {{"size", 1}, {"download_rate", 1}, {"total_size", 1048576}, {"speed", 512}});
    EXPECT_EQ(web[4], "1.00 MB");
    EXPECT_EQ(web[5], "512.00 B/s");
    EXPECT_EQ(cells("abc", Json::object())[4], "0 B");
}

TEST(TaskRow, MistypedKeysCountAsDefaults) {
    // Values of the wrong type are not converted: the text "50" gives 0.0%, just as a missing key
    // would.
    const auto row = cells("abc", {{"name", 7}, {"status", nullptr}, {"num_peers", "x"}, {"progress", "50"}});
    EXPECT_EQ(row[0], "");
    EXPECT_EQ(row[1], "下载中");
    EXPECT_EQ(row[2], "-");
    EXPECT_EQ(row[3], "0.0%");
}

// The downloading and completed filters are exact opposites. Unknown states fall under
// downloading, so no task is missing from both.
TEST(TaskFilter, WhichStatesEachFilterShows) {
    struct Case {
        const char* state;
        bool all, downloading, completed;
    } cases[] = {
        {"downloading", true, true, false}, {"downloading_metadata", true, true, false},
        {"seeding", true, true, false},     {"error", true, true, false},
        {"unknown", true, true, false},     {"something_else_long", true, true, false},
        {"paused", true, false, true},      {"completed", true, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter_shows("all", c.state), c.all) << c.state;
        EXPECT_EQ(filter_shows("downloading", c.state), c.downloading) << c.state;
        EXPECT_EQ(filter_shows("completed", c.state), c.completed) << c.state;
    }
}

TEST(TaskSnapshot, MergesBitTorrentFirstAndSumsRates) {
    DownloadTable bt;
    // Added in reverse alphabetical order, to show that the snapshot keeps insertion order and
    // doesn't sort.
    bt.set("bbb", {{"download_rate", 100}, {"upload_rate", 40}});
    bt.set("aaa", {{"download_rate", 1}, {"upload_rate", 2}});
    DownloadTable http;
    http.set("http_1_1", {{"speed", 1000}, {"upload_rate", 999}, {"download_rate", 999}});
    const auto snap = build_snapshot(bt, http, &format_size, &format_speed);
    EXPECT_EQ(snap->data.keys(), (std::vector<std::string>{"bbb", "aaa", "http_1_1"}));
    EXPECT_EQ(snap->display.keys(), snap->data.keys());
    // 100 + 1 + 1000: the web task counts with its speed, and its download_rate of 999 is ignored.
    EXPECT_EQ(snap->total_dl, 1101);
    // 40 + 2: only torrent tasks add to the upload total.
    EXPECT_EQ(snap->total_ul, 42);
}

}  // namespace
}  // namespace sorvane
