#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/task_file_writer.h"
#include "support/scratch_dir.h"

namespace sorvane {
namespace {

using test::read_file;
using test::ScratchDir;

// The records that the file must hold, as the table would give them.
std::string expected_text(const std::vector<Json>& records) {
    Json list = Json::array();
    for (const auto& r : records) list.push_back(r);
    return dump_json(list);
}

// The kept texts assemble to exactly what dump_json gives for the whole
// array, through additions, replacements in place and removals.
TEST(TaskFileWriterTest, TextIsTheBytesOfTheWholeArray) {
    const Json nested = Json{{"name", "中文 名字"},
                             {"list", Json::array({Json{{"url", "udp://t:1"}, {"on", false}}, "plain", Json::array()})},
                             {"empty", Json::object()},
                             {"line", "a\nb\t\"q\""},
                             {"progress", 45.3},
                             {"none", nullptr}};
    const Json invalid_utf8 = Json{{"bad", std::string("x\xFFy")}};
    const Json flat = Json{{"download_id", "http_1_1"}, {"total_size", 1000}, {"progress", 0}};

    TaskFileWriter w;
    EXPECT_EQ(w.text(), "[]");
    w.keep("a", nested);
    EXPECT_EQ(w.text(), expected_text({nested}));
    w.keep("b", invalid_utf8);
    w.keep("c", flat);
    w.keep("d", Json::object());
    EXPECT_EQ(w.text(), expected_text({nested, invalid_utf8, flat, Json::object()}));
    // A replaced record keeps its place.
    Json changed = flat;
    changed["progress"] = 100.0;
    w.keep("c", changed);
    EXPECT_EQ(w.text(), expected_text({nested, invalid_utf8, changed, Json::object()}));
    w.drop("a");
    w.drop("missing");
    EXPECT_EQ(w.text(), expected_text({invalid_utf8, changed, Json::object()}));
    w.keep("a", nested);  // back at the end
    EXPECT_EQ(w.text(), expected_text({invalid_utf8, changed, Json::object(), nested}));
    for (const char* key : {"a", "b", "c", "d"}) w.drop(key);
    EXPECT_EQ(w.text(), "[]");
}

TEST(TaskFileWriterTest, WriteOnlyWhenTheFileIsBehind) {
    ScratchDir dir("task-writer");
    const auto target = dir / ".tasks.json";
    TaskFileWriter w;
    const std::uint64_t g1 = w.keep("a", Json{{"n", 1}});
    ASSERT_TRUE(w.write(target, g1));
    EXPECT_EQ(read_file(target), expected_text({Json{{"n", 1}}}));

    // Already on disk: nothing is written, whatever the file holds now.
    test::write_file(target, "edited");
    ASSERT_TRUE(w.write(target, g1));
    EXPECT_EQ(read_file(target), "edited");
    // A touch asks for the file to be written again.
    ASSERT_TRUE(w.write(target, w.touch()));
    EXPECT_EQ(read_file(target), expected_text({Json{{"n", 1}}}));

    // A failed write is reported to its caller; the file keeps its content
    // and the next change writes again.
    std::filesystem::create_directory(dir / ".tasks.tmp");
    std::string error;
    EXPECT_FALSE(w.write(target, w.keep("a", Json{{"n", 2}}), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(target), expected_text({Json{{"n", 1}}}));
    std::filesystem::remove(dir / ".tasks.tmp");
    ASSERT_TRUE(w.write(target, w.keep("a", Json{{"n", 3}})));
    EXPECT_EQ(read_file(target), expected_text({Json{{"n", 3}}}));
}

// Many writers at once, each changing its own record step by step: when a
// write returns, the file holds that writer's step or a later one (never an
// older state), and at the end it holds every record's last step. A look at
// the file waits for the writes under way (and keeps new ones out), since on
// Windows a file that is open cannot be replaced.
TEST(TaskFileWriterTest, ConcurrentWritersEachSeeTheirOwnStateOnDisk) {
    ScratchDir dir("task-writer");
    const auto target = dir / ".tasks.json";
    TaskFileWriter w;
    constexpr int kWriters = 8, kSteps = 40;
    std::atomic<int> behind{0};
    // Writes may run together; a look at the file runs alone.
    std::mutex gate_lock;
    std::condition_variable gate;
    int writing = 0;
    bool reading = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            const std::string key = "k" + std::to_string(t);
            for (int step = 1; step <= kSteps; ++step) {
                {
                    std::unique_lock<std::mutex> g(gate_lock);
                    gate.wait(g, [&] { return !reading; });
                    ++writing;
                }
                std::string error;
                const bool written = w.write(target, w.keep(key, Json{{"key", key}, {"step", step}}), &error);
                Json on_disk;
                {
                    std::unique_lock<std::mutex> g(gate_lock);
                    --writing;
                    gate.notify_all();
                    gate.wait(g, [&] { return writing == 0 && !reading; });
                    reading = true;
                }
                const bool read = read_json_file(target, on_disk);
                {
                    std::lock_guard<std::mutex> g(gate_lock);
                    reading = false;
                    gate.notify_all();
                }
                EXPECT_TRUE(written) << error;
                bool seen = false;
                if (read) {
                    for (const auto& r : on_disk) {
                        if (r["key"] == key) seen = r["step"].get<int>() >= step;
                    }
                }
                if (!seen) ++behind;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(behind.load(), 0);
    std::vector<Json> last;
    for (int t = 0; t < kWriters; ++t) last.push_back(Json{{"key", "k" + std::to_string(t)}, {"step", kSteps}});
    Json on_disk;
    ASSERT_TRUE(read_json_file(target, on_disk));
    // The order is the order of the first keeps, which the threads race for.
    ASSERT_EQ(on_disk.size(), static_cast<std::size_t>(kWriters));
    for (const auto& r : on_disk) EXPECT_EQ(r["step"], kSteps) << r.dump();
    EXPECT_EQ(read_file(target), w.text());
}

}  // namespace
}  // namespace sorvane
