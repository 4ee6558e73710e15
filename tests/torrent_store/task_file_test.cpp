/*
 * Checks how the entries of the task file are built, filtered, restored, loaded and written. The
 * first tests work on records and parsed JSON alone: saved_task shapes an entry, restore_skip_rule
 * says whether one is passed over, and restore_engine_tasks walks a list and hands entries to an
 * add callback. The later tests put a real .tasks.json into a ScratchDir and go through
 * load_tasks_file and the two writers. Loading and restoring report on standard output, so the
 * tests capture it, and a capture has to be ended before the next one begins.
 */
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "support/deep_json.h"
#include "support/scratch_dir.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {
namespace {

using test::ScratchDir;

TEST(TaskFileTest, SavedTaskFromRecord) {
    // The record says seeding while seeding_stopped is true. The saved entry must read completed
    // and still carry the flag.
    const Json seeding_but_stopped = Json::parse(R"({"magnet": "magnet:?xt=urn:btih:ab", "status": "seeding",
        "progress": 100.0, "name": "电影", "size": 123, "save_path": "/d", "seeding_stopped": true,
        "completed_time": 1700000000.5})");
    const Json out = saved_task("ab", seeding_but_stopped, "/fallback");
    // The whole text is compared, so it also fixes the order of the members, the two-space indent,
    // the fraction in 100.0 and the unescaped Chinese name. The id comes from the first argument,
    // as the record has none.
    EXPECT_EQ(dump_json(out),
              "{\n  \"download_id\": \"ab\",\n  \"magnet\": \"magnet:?xt=urn:btih:ab\",\n  \"status\": \"completed\",\n"
              "  \"progress\": 100.0,\n  \"name\": \"电影\",\n  \"size\": 123,\n  \"save_path\": \"/d\",\n"
              "  \"seeding_stopped\": true,\n  \"completed_time\": 1700000000.5\n}");

    // An empty record gets a default for each member. The folder falls back to the third argument
    // here, while above the record's own /d won over it.
    const Json bare = saved_task("cd", Json::object(), "/fallback");
    EXPECT_EQ(bare["magnet"], "");
    EXPECT_EQ(bare["status"], "unknown");
    EXPECT_EQ(bare["progress"], 0.0);
    EXPECT_EQ(bare["name"], "未知");
    EXPECT_EQ(bare["size"], 0);
    EXPECT_EQ(bare["save_path"], "/fallback");
    EXPECT_EQ(bare["seeding_stopped"], false);
    // The member is there and null, not left out: operator[] on a const Json needs the key to
    // exist, so all these reads rely on saved_task writing every member.
    EXPECT_TRUE(bare["completed_time"].is_null());
}

// One entry as JSON text and the rule expected to skip it; the text doubles as the failure
// message.
struct SkipCase {
    const char* entry;
    SkipRule rule;
};

TEST(TaskFileTest, SkipRulesInOrder) {
    // The rules are tried in the order seeding_stopped, completed, progress, no_magnet. The
    // progress limit is 99.9 inclusive: 99.9 is skipped, 99.89 is restored. A status of seeding is
    // no reason by itself; that row is skipped for its progress of 100.
    const SkipCase cases[] = {
        {R"({"seeding_stopped": true, "status": "downloading", "progress": 10, "magnet": "m"})", SkipRule::seeding_stopped},
        {R"({"status": "completed", "magnet": "m"})", SkipRule::completed},
        {R"({"status": "seeding", "progress": 100, "magnet": "m"})", SkipRule::progress},
        {R"({"status": "downloading", "progress": 99.9, "magnet": "m"})", SkipRule::progress},
        {R"({"status": "downloading", "progress": 50})", SkipRule::no_magnet},
        {R"({"status": "downloading", "progress": 99.89, "magnet": "m"})", SkipRule::none},
        // A rule that holds ends the test before later members are read.
        {R"({"seeding_stopped": true, "status": 7, "progress": "x", "magnet": [], "save_path": 5})",
         SkipRule::seeding_stopped},
        {R"({"status": "completed", "progress": "half", "save_path": {}})", SkipRule::completed},
        {R"({"progress": 100, "magnet": 1})", SkipRule::progress},
        {R"({"magnet": "m", "save_path": 5})", SkipRule::none},
    };
    for (const auto& c : cases) EXPECT_EQ(restore_skip_rule(Json::parse(c.entry)), c.rule) << c.entry;
    // Here no earlier rule holds, so the member of the wrong type is reached and reading it
    // throws. The number 1 does not pass for true.
    const char* failing[] = {R"("text")", R"({"progress": "half"})", R"({"seeding_stopped": 1})",
                             R"({"status": 7})", R"({"magnet": 7})"};
    for (const char* entry : failing) EXPECT_THROW(restore_skip_rule(Json::parse(entry)), std::runtime_error) << entry;
    // The skip rules let this same entry through as none, since they do not read the folder. Its
    // type is checked only when the entry itself is read.
    EXPECT_THROW(read_saved_task(Json::parse(R"({"magnet": "m", "save_path": 5})")), std::runtime_error);
}

TEST(TaskFileTest, RestoreLoopLinesAndCounts) {
    // One entry for each way through the loop: m1 is completed and skipped, m2 and m3 are added,
    // m4 is refused by the callback, and the last is a string instead of an object. That gives 2
    // restored, 1 skipped and 2 failed.
    const Json tasks = Json::parse(R"([
        {"name": "skipped", "status": "completed", "magnet": "m1"},
        {"name": "added", "status": "paused", "progress": 45.3, "magnet": "m2", "save_path": "/other"},
        {"name": "here", "status": "downloading", "progress": 1, "magnet": "m3", "save_path": ""},
        {"name": "refused", "status": "downloading", "magnet": "m4"},
        "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&tr=http%3A%2F%2Ft.example%2Fsecretpasskey%2Fannounce"
    ])");
    std::vector<std::pair<std::string, std::optional<std::string>>> adds;
    testing::internal::CaptureStdout();
    // Plays the engine: it notes each call in order and returns an id, or no value for m4, which
    // the loop must count as a failure.
    const int restored = restore_engine_tasks(tasks, [&](const std::string& magnet, const std::optional<std::string>& dir) {
        adds.emplace_back(magnet, dir);
        return magnet == "m4" ? std::optional<std::string>() : std::optional<std::string>("id_" + magnet);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(restored, 2);
    // The refused m4 is among the three calls; the skipped entry and the bare string never get
    // this far. ASSERT stops the test before the indexing below could run past the end.
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_EQ(adds[0].second, std::optional<std::string>("/other"));
    EXPECT_EQ(adds[1].second, std::nullopt);  // empty folder: the engine's own
    // The line says only that a magnet is present (有) and does not print the link.
    EXPECT_NE(out.find("[恢复] 检查任务: name=added, status=paused, progress=45.3, seeding_stopped=False, magnet=有, "
                       "save_path=/other\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[恢复] 跳过(completed): skipped\n"), std::string::npos);
    EXPECT_NE(out.find("[恢复] BT任务已恢复: added (id_m2, 进度: 45.3%)\n"), std::string::npos);
    EXPECT_NE(out.find("[恢复] BT任务恢复失败(add返回None): refused\n"), std::string::npos);
    // An entry that is not an object is named by its kind: a bare magnet
    // link may carry a tracker passkey.
    EXPECT_NE(out.find("[恢复] BT任务恢复异常: 任务条目不是对象: 文本\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("secretpasskey"), std::string::npos) << out;
    EXPECT_NE(out.find("[恢复] 恢复结果 - 成功:2, 跳过:1, 失败:2\n"), std::string::npos);

    // A progress that is not a number: the check line, then the failure.
    testing::internal::CaptureStdout();
    // The entry fails before anything is added, so an empty callback is enough.
    EXPECT_EQ(restore_engine_tasks(Json::parse(R"([{"name": "odd", "progress": "half", "magnet": "m"}])"), nullptr), 0);
    // Members that are missing print as empty text, and the odd progress is shown as it was found.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[恢复] 检查任务: name=odd, status=, progress=half, seeding_stopped=False, magnet=有, save_path=\n"
              "[恢复] BT任务恢复异常: progress 不是数字\n"
              "[恢复] 恢复结果 - 成功:0, 跳过:0, 失败:1\n");

    // An object in place of the array: each member name is a failed entry.
    testing::internal::CaptureStdout();
    EXPECT_EQ(restore_engine_tasks(Json::parse(R"({"a": 1, "b": 2})"), nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("失败:2"), std::string::npos);
}

TEST(TaskFileTest, LoadMissingCorruptAndOddShapes) {
    ScratchDir dir("tasks");
    const std::string program = dir.str();
    testing::internal::CaptureStdout();
    // A missing file is an ordinary start: an empty list and one log line, with no error.
    EXPECT_EQ(load_tasks_file(program, engine_voice()), Json::array());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[加载] load_tasks 查找文件: " + (dir / ".tasks.json").string() + ", 存在: False\n");

    test::write_file(dir / ".tasks.json", "not json");
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_tasks_file(program, engine_voice()), Json::array());
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[错误] load_tasks 失败: "), std::string::npos);
    EXPECT_EQ(test::read_file(dir / ".tasks.json"), "not json");  // kept until the next save

    test::write_file(dir / ".tasks.json", "42");
    testing::internal::CaptureStdout();
    // 42 is valid JSON but no list of tasks, so it counts as a failed load. The other voice
    // changes the wording of the error, not the result.
    EXPECT_EQ(load_tasks_file(program, simulation_voice()), Json::array());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[错误] Fallback load_tasks 失败: "), std::string::npos);

    test::write_file(dir / ".tasks.json", R"({"x": 1})");
    testing::internal::CaptureStdout();
    // An object is let through as it is and counted by its members; it is the restore loop that
    // turns such names into failures.
    EXPECT_TRUE(load_tasks_file(program, engine_voice()).is_object());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[加载] load_tasks 成功, 共 1 个任务"), std::string::npos);

    std::string error;
    // The save replaces the odd file left by the step before, and an empty list is written as two
    // brackets with no line break.
    ASSERT_TRUE(write_tasks_file(program, Json::array(), &error)) << error;
    EXPECT_EQ(test::read_file(dir / ".tasks.json"), "[]");
}

#if !defined(_WIN32)  // on Windows the folder's access list applies
// Magnet links carry tracker passkeys: the file is written for its owner
// only, also over a file that an older version left readable by all.
TEST(TaskFileTest, WrittenForTheOwnerOnly) {
    ScratchDir dir("tasks");
    const Json tasks = Json::array({Json{{"magnet", "magnet:?xt=urn:btih:ab"}}});
    // Both writers: the whole file from records, and the engine's from its text.
    for (const bool from_text : {false, true}) {
        for (const bool old_file : {false, true}) {
            SCOPED_TRACE(std::string(from_text ? "from its text, " : "from records, ") +
                         (old_file ? "over a file readable by all" : "a new file"));
            // Removes what the previous round wrote, so that the new-file case really starts
            // without one.
            std::filesystem::remove(dir / ".tasks.json");
            if (old_file) {
                test::write_file(dir / ".tasks.json", "[]");
                // Sets the mode outright, because the mode of a freshly written file depends on
                // the umask of the process.
                ASSERT_EQ(::chmod((dir / ".tasks.json").c_str(), 0644), 0);
            }
            std::string error;
            ASSERT_TRUE(from_text ? write_tasks_text(dir.str(), dump_json(tasks), &error)
                                  : write_tasks_file(dir.str(), tasks, &error))
                << error;
            struct stat st {};
            ASSERT_EQ(::stat((dir / ".tasks.json").c_str(), &st), 0);
            // The mask drops the file type bits and keeps the permissions: 0600 is read and write
            // for the owner and nothing for group or others.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}
#endif

TEST(TaskFileTest, DeeplyNestedFileIsCorrupt) {
    ScratchDir dir("tasks");
    for (const bool object : {false, true}) {
        // The outer brackets make the file an array, a shape the loader accepts, so only the depth
        // can be the reason to refuse it.
        test::write_file(dir / ".tasks.json", "[" + test::deep_json(100000, object) + "]");
        for (const auto& voice : {engine_voice(), simulation_voice()}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(load_tasks_file(dir.str(), voice), Json::array());
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find(voice.error_prefix + "JSON 嵌套超过 64 层\n"), std::string::npos) << out;
            // A refused file must not be reported as loaded as well.
            EXPECT_EQ(out.find(voice.success_prefix), std::string::npos) << out;
        }
    }
}

}  // namespace
}  // namespace sorvane::store
