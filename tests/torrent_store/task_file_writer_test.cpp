// The task file assembled from entries kept per task, and the coalesced
// writes of several threads.

#include <atomic>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "support/scratch_dir.h"
#include "torrent_store/task_file_writer.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {
namespace {

using test::read_file;
using test::ScratchDir;

std::vector<EntryText> texts_of(const Json& array) {
    std::vector<EntryText> entries;
    for (const Json& entry : array) entries.push_back(entry_text(entry));
    return entries;
}

TEST(TaskFileWriterTest, AssembledTextIsTheArrayAsTheJsonWriteMakesIt) {
    const Json record = Json::parse(R"({"magnet": "magnet:?xt=urn:btih:ab", "status": "seeding", "progress": 45.3,
        "name": "电影 合集", "size": 123, "save_path": "/d", "seeding_stopped": true, "completed_time": 1700000000.5})");
    Json invalid_utf8 = Json::object();
    invalid_utf8["name"] = std::string("bad \xff\xfe text");
    const Json shapes[] = {
        Json::array(),
        Json::array({saved_task("ab", record, "/fallback")}),
        Json::array({saved_task("ab", record, "/fallback"), saved_task("cd", Json::object(), "/下载"),
                     saved_task("ef", invalid_utf8, "/x")}),
        // Beyond what a SavedTask holds: nested and empty containers keep the form.
        Json::parse(R"([{"a": [1, {"b": []}], "c": {}}, {}, [], "text", 7])"),
    };
    ScratchDir dir("task-text");
    for (const Json& array : shapes) {
        const std::string text = tasks_text(texts_of(array));
        EXPECT_EQ(text, dump_json(array)) << array.dump();
        std::string error;
        ASSERT_TRUE(write_tasks_text(dir.str(), text, &error)) << error;
        EXPECT_EQ(read_file(tasks_file(dir.str())), dump_json(array));
    }
}

TEST(TaskFileWriterTest, ConcurrentSavesReturnOnlyOnceTheirStateOrANewerOneIsOnDisk) {
    // Eight threads change one table under one lock and save after each
    // change, as an engine does. Every state is the list 0..n of the changes
    // made so far, so a newer state is a longer file: a save must find the
    // file at least as long as its own state when it returns (the size is
    // read without opening the file, which a replacing write would have to
    // wait for on Windows), and the file ends with the last state.
    ScratchDir dir("task-writer");
    const auto file = tasks_file(dir.str());
    TaskFileWriter writer(dir.str());
    std::mutex table_lock;
    std::vector<EntryText> table;
    std::atomic<int> stale{0}, writes{0}, saves{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                std::uint64_t generation = 0;
                std::size_t own = 0, own_size = 0;
                {
                    std::lock_guard<std::mutex> guard(table_lock);
                    own = table.size();
                    table.push_back(entry_text(Json{{"change", own}}));
                    own_size = tasks_text(table).size();
                    generation = writer.stage(table);
                }
                const TaskFileWriter::Outcome outcome = writer.write(generation);
                ++saves;
                if (outcome.wrote) {
                    ++writes;
                    EXPECT_TRUE(outcome.ok) << outcome.error;
                    EXPECT_GT(outcome.count, own);
                }
                std::error_code ec;
                const auto size = std::filesystem::file_size(file, ec);
                if (ec || size < own_size) ++stale;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(saves.load(), 200);
    EXPECT_GE(writes.load(), 1);
    Json last;
    ASSERT_TRUE(read_json_file(file, last));
    EXPECT_EQ(last.size(), table.size());
    EXPECT_TRUE(read_file(file) == tasks_text(table));
    // Nothing staged: a save of nothing new writes nothing.
    EXPECT_FALSE(writer.write(0).wrote);
}

TEST(TaskFileWriterTest, AFailedWriteIsReportedAndTheNextSucceeds) {
    ScratchDir dir("task-writer-fail");
    // The program directory is a file: nothing can be written under it.
    test::write_file(dir / "program", "x");
    TaskFileWriter blocked((dir / "program").string());
    const TaskFileWriter::Outcome failed = blocked.write(blocked.stage({entry_text(Json{{"a", 1}})}));
    EXPECT_TRUE(failed.wrote);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.empty());

    TaskFileWriter writer(dir.str());
    const TaskFileWriter::Outcome outcome = writer.write(writer.stage({entry_text(Json{{"a", 1}})}));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.count, 1u);
    EXPECT_EQ(read_file(tasks_file(dir.str())), "[\n  {\n    \"a\": 1\n  }\n]");
}

}  // namespace
}  // namespace sorvane::store
