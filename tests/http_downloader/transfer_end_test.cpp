// What the engine leaves on disk when it reports a task finished, and what its
// task file says after adds that ran at the same time.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "core/json_file.h"
#include "http_downloader/file_io.h"
#include "http_fixture.h"

namespace sorvane::test {
namespace {

std::string read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// At the first status that says "completed" the final file already holds
// every byte of the body: nothing written by the transfer is still waiting in
// a buffer, over one connection and over byte ranges.
TEST(HttpTransferEnd, FinishedFileIsWholeOnDiskWhenCompletedIsFirstSeen) {
    const std::size_t buffer = http_io::OutFile::kBufferBytes;
    struct Case {
        const char* what;
        std::size_t size;
        bool ranges;
    };
    const Case cases[] = {
        {"one byte", 1, true},
        {"one connection, a byte short of the write buffer", buffer - 1, true},
        {"one connection, a byte past the write buffer", buffer + 1, true},
        {"one connection without ranges, several buffers and a tail", 3 * buffer + 12345, false},
        {"five ranges of several buffers and a tail", 12 * 1024 * 1024 + 777, true},
    };
    FileServer server;
    EngineFixture f;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "end" + std::to_string(n) + ".bin";
        const std::string data = make_data(c.size, static_cast<unsigned>(n) + 7);
        ++n;
        server.add("/" + name, data, c.ranges);
        const std::string id = f.engine->add_download(server.url("/" + name));
        const auto until = std::chrono::steady_clock::now() + 60s;
        std::string status;
        while (std::chrono::steady_clock::now() < until) {
            status = f.status_of(id);
            if (status != "downloading") break;
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(status, "completed");
        // Read at once, before anything else of the engine could run.
        EXPECT_TRUE(read_whole(f.downloads / name) == data);
        EXPECT_FALSE(std::filesystem::exists(f.downloads / ("." + name + ".part")));
    }
}

// Adds that write the task file at the same time never leave it without one
// of them: once every add has returned, the file lists every task.
TEST(HttpTransferEnd, ConcurrentAddsAllReachTheTaskFile) {
    FileServer server;
    EngineFixture f;
    constexpr int kAdds = 16;
    for (int i = 0; i < kAdds; ++i) server.add("/many" + std::to_string(i) + ".bin", make_data(4096, i));
    std::vector<std::string> ids(kAdds);
    std::vector<std::thread> adders;
    for (int i = 0; i < kAdds; ++i) {
        adders.emplace_back([&, i] { ids[i] = f.engine->add_download(server.url("/many" + std::to_string(i) + ".bin")); });
    }
    for (auto& t : adders) t.join();
    const auto listed = [&] {
        Json saved;
        std::set<std::string> out;
        if (!read_json_file(f.program / ".http_tasks.json", saved) || !saved.is_array()) return out;
        for (const auto& e : saved) out.insert(js_text(e, "download_id"));
        return out;
    };
    const std::set<std::string> expected(ids.begin(), ids.end());
    EXPECT_EQ(listed(), expected);
    for (const auto& id : ids) EXPECT_EQ(f.wait_end(id, 30s), "completed");
    // The write after the last completion shows every task finished.
    const auto all_completed = [&] {
        Json saved;
        if (!read_json_file(f.program / ".http_tasks.json", saved) || !saved.is_array()) return false;
        if (saved.size() != static_cast<std::size_t>(kAdds)) return false;
        for (const auto& e : saved) {
            if (js_text(e, "status") != "completed") return false;
        }
        return true;
    };
    EXPECT_TRUE(poll_until(all_completed, 10s));
}

}  // namespace
}  // namespace sorvane::test
