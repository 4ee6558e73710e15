#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/paths.h"
#include "support/deep_json.h"
#include "support/scratch_dir.h"
#if defined(_WIN32)
#include "support/win32_child.h"
#endif

namespace sorvane {
namespace {

using test::read_file;
using test::ScratchDir;

TEST(JsonFileTest, GoldenBytes) {
    Json value = Json::object();
    value["name"] = "中文 名字";
    value["a_first"] = 1;
    value["progress"] = 45.3;
    value["empty_list"] = Json::array();
    value["empty_obj"] = Json::object();
    value["nested"] = Json::array({Json{{"url", "udp://t:1"}, {"enabled", false}}, "plain"});
    value["none"] = nullptr;
    const std::string expected =
        "{\n"
        "  \"name\": \"中文 名字\",\n"
        "  \"a_first\": 1,\n"
        "  \"progress\": 45.3,\n"
        "  \"empty_list\": [],\n"
        "  \"empty_obj\": {},\n"
        "  \"nested\": [\n"
        "    {\n"
        "      \"url\": \"udp://t:1\",\n"
        "      \"enabled\": false\n"
        "    },\n"
        "    \"plain\"\n"
        "  ],\n"
        "  \"none\": null\n"
        "}";
    EXPECT_EQ(dump_json(value), expected);

    ScratchDir dir("json");
    const auto target = dir / "sub" / "deeper" / ".tasks.json";
    std::string error;
    ASSERT_TRUE(write_json_atomic(target, value, &error)) << error;
    EXPECT_EQ(read_file(target), expected);
    EXPECT_EQ(dump_json(Json::array()), "[]");
}

TEST(JsonFileTest, TmpNameReplacesLastSuffix) {
    EXPECT_EQ(json_tmp_path("/x/.tasks.json").filename().string(), ".tasks.tmp");
    EXPECT_EQ(json_tmp_path("/x/private_trackers.json").filename().string(), "private_trackers.tmp");
    EXPECT_EQ(json_tmp_path("/x/.http_tasks.json").filename().string(), ".http_tasks.tmp");
}

TEST(JsonFileTest, InvalidUtf8IsReplacedNotThrown) {
    Json value = Json::object();
    value["bad"] = std::string("ok\xff\xfe end");
    std::string text;
    EXPECT_NO_THROW(text = dump_json(value));
    EXPECT_NE(text.find("ok\xEF\xBF\xBD"), std::string::npos);
    ScratchDir dir("json");
    EXPECT_TRUE(write_json_atomic(dir / "a.json", value));
}

TEST(JsonFileTest, FailedWriteKeepsOldTargetAndNextWriteSucceeds) {
    ScratchDir dir("json");
    const auto target = dir / ".settings.json";
    ASSERT_TRUE(write_json_atomic(target, Json{{"v", 1}}));
    const std::string before = read_file(target);

    // A folder where the temporary file goes: the write cannot even start.
    std::filesystem::create_directory(dir / ".settings.tmp");
    std::string error;
    EXPECT_FALSE(write_json_atomic(target, Json{{"v", 2}}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(target), before);
    std::filesystem::remove(dir / ".settings.tmp");
    EXPECT_TRUE(write_json_atomic(target, Json{{"v", 3}}));
    EXPECT_EQ(read_file(target), dump_json(Json{{"v", 3}}));

    // A non-empty folder where the target goes: the rename fails, the folder stays.
    const auto blocked = dir / "blocked.json";
    std::filesystem::create_directories(blocked / "inner");
    EXPECT_FALSE(write_json_atomic(blocked, Json{{"v", 4}}, &error));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inner"));
    EXPECT_TRUE(std::filesystem::exists(dir / "blocked.tmp"));  // left behind, reused next time
    std::filesystem::remove_all(blocked);
    EXPECT_TRUE(write_json_atomic(blocked, Json{{"v", 5}}));
    EXPECT_EQ(read_file(blocked), dump_json(Json{{"v", 5}}));
}

TEST(JsonFileTest, ConcurrentWritersOfOneTargetAllSucceed) {
    // Two engines of one process (an old and a restarted one) may save the same
    // task file at once; they share the temporary sibling.
    ScratchDir dir("json");
    const auto target = dir / ".http_tasks.json";
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i) {
                std::string error;
                if (!write_json_atomic(target, Json{{"writer", w}, {"round", i}}, &error)) ++failures;
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    Json out;
    ASSERT_TRUE(read_json_file(target, out));
    EXPECT_EQ(out["round"], 24);
}

#if !defined(_WIN32)
TEST(JsonFileTest, OwnerOnlyFilesGetMode0600) {
    ScratchDir dir("json");
    const auto target = dir / "private_trackers.json";
    // A temporary file left over with wider permissions is tightened too.
    test::write_file(dir / "private_trackers.tmp", "old");
    ::chmod((dir / "private_trackers.tmp").c_str(), 0644);
    ASSERT_TRUE(write_json_atomic(target, Json{{"version", 1}}, nullptr, FileAccess::owner_only));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#else
// A target another process holds open (no sharing): the save fails, the old
// file stays as it was, and once it is closed the next save succeeds.
TEST(JsonFileTest, TargetHeldOpenByAnotherProcess) {
    if (const auto held = test::child_role(L"SORVANE_HOLD_FILE")) {
        HANDLE h = CreateFileW(held->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) std::exit(2);
        test::write_file(std::filesystem::path(*held).parent_path() / "ready", "1");
        Sleep(INFINITE);
    }
    ScratchDir dir("json");
    const auto target = dir / ".tasks.json";
    ASSERT_TRUE(write_json_atomic(target, Json{{"round", 1}}));
    const std::string before = read_file(target);
    {
        test::Child holder;
        ASSERT_TRUE(test::start_child(holder, L"--gtest_filter=JsonFileTest.TargetHeldOpenByAnotherProcess",
                                      {{L"SORVANE_HOLD_FILE", target.wstring()}}));
        ASSERT_TRUE(test::wait_for_file(dir / "ready"));
        std::string error;
        EXPECT_FALSE(write_json_atomic(target, Json{{"round", 2}}, &error));
        EXPECT_FALSE(error.empty());
        holder.kill();
    }
    EXPECT_EQ(read_file(target), before);
    std::string error;
    ASSERT_TRUE(write_json_atomic(target, Json{{"round", 3}}, &error)) << error;
    Json out;
    ASSERT_TRUE(read_json_file(target, out));
    EXPECT_EQ(out["round"], 3);
}

// Folder and file names with Chinese text reach the system as UTF-16.
TEST(JsonFileTest, ChinesePathsThroughUtf16) {
    ScratchDir dir("json");
    const auto folder = dir.path() / path_from_utf8("下载 任务");
    const auto target = folder / path_from_utf8("数据.json");
    std::string error;
    ASSERT_TRUE(write_json_atomic(target, Json{{"name", "中文"}}, &error)) << error;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder.wstring() + L"\\*.json").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_EQ(std::wstring(found.cFileName), L"\u6570\u636e.json");
    Json out;
    ASSERT_TRUE(read_json_file(target, out, &error)) << error;
    EXPECT_EQ(out["name"], "中文");
    EXPECT_EQ(path_to_utf8(target).substr(path_to_utf8(dir.path()).size()), "\\下载 任务\\数据.json");
}
#endif

TEST(JsonFileTest, ReadReportsMissingAndCorruptFiles) {
    ScratchDir dir("json");
    Json out;
    std::string error;
    EXPECT_FALSE(read_json_file(dir / "missing.json", out, &error));
    test::write_file(dir / "bad.json", "{not json");
    EXPECT_FALSE(read_json_file(dir / "bad.json", out, &error));
    EXPECT_FALSE(error.empty());
    test::write_file(dir / "ok.json", "[1, 2]");
    ASSERT_TRUE(read_json_file(dir / "ok.json", out, &error));
    EXPECT_EQ(out.size(), 2u);
}

TEST(JsonFileTest, NestingDeeperThanTheBoundIsRefusedWhileParsing) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {test::deep_json(kMaxJsonDepth), true},
        {test::deep_json(kMaxJsonDepth, true), true},
        {test::deep_json(kMaxJsonDepth + 1), false},
        {test::deep_json(kMaxJsonDepth + 1, true), false},
        {test::deep_json(100000), false},
        {test::deep_json(100000, true), false},
        // Brackets inside a text are characters, not nesting.
        {"[\"" + test::deep_json(1000) + "\"]", true},
        // The bound holds wherever the deep value sits.
        {"[1, {\"tasks\": " + test::deep_json(kMaxJsonDepth) + "}]", false},
    };
    // The same bound for values with key order (files) and without (replies).
    const auto check = [&cases](auto kept) {
        for (const auto& c : cases) {
            auto out = kept;
            std::string error;
            EXPECT_EQ(parse_json_text(c.text, out, &error), c.accepted) << c.text.substr(0, 80);
            if (!c.accepted) {
                EXPECT_NE(error.find("64"), std::string::npos) << error;
                EXPECT_EQ(out, kept);  // a refused text leaves the target alone
            }
        }
    };
    check(Json::array({"kept"}));
    check(nlohmann::json::array({"kept"}));

    ScratchDir dir("json");
    test::write_file(dir / "deep.json", test::deep_json(100000));
    Json out;
    std::string error;
    EXPECT_FALSE(read_json_file(dir / "deep.json", out, &error));
    EXPECT_EQ(error, "JSON 嵌套超过 64 层");
}

}  // namespace
}  // namespace sorvane
