#include <gtest/gtest.h>

#include <random>

#include "http_fixture.h"

namespace sorvane::test {
namespace {

// Pause and resume a running task many times against a slow server; at the
// end the file must be byte-identical, and no two runs may ever have
// transferred at the same time.
void stress(std::size_t size, int max_connections_of_one_run, std::chrono::milliseconds budget) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(size, 13);
    s.add("/stress.bin", data);
    s.file("/stress.bin").bytes_per_second = 2 * 1024 * 1024;

    std::atomic<bool> done{false};
    std::atomic<int> max_seen{0};
    std::thread watcher([&] {
        while (!done) {
            const int now = s.server.active_connections();
            if (now > max_seen) max_seen = now;
            std::this_thread::sleep_for(1ms);
        }
    });

    const std::string id = f.engine->add_download(s.url("/stress.bin"));
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> wait_ms(5, 120);
    const auto until = std::chrono::steady_clock::now() + budget;
    int cycles = 0;
    while (std::chrono::steady_clock::now() < until && f.status_of(id) != "completed") {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(rng)));
        f.engine->pause_download(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(rng) / 4));
        // Two resumes at once: only one may start a run.
        std::thread other([&] { f.engine->resume_download(id); });
        f.engine->resume_download(id);
        other.join();
        ++cycles;
    }
    s.file("/stress.bin").bytes_per_second = 0;
    if (f.status_of(id) == "paused") f.engine->resume_download(id);
    const std::string end = f.wait_end(id, 60s);
    done = true;
    watcher.join();
    ASSERT_EQ(end, "completed") << js_text(f.engine->get_download_status(id), "error");
    EXPECT_GT(cycles, 3);
    EXPECT_LE(max_seen.load(), max_connections_of_one_run);
    EXPECT_TRUE(read_file(f.downloads / "stress.bin") == data);
}

TEST(HttpPauseResumeStress, OneConnectionRuns) { stress(2 * 1024 * 1024, 1, 4s); }

TEST(HttpPauseResumeStress, MultiConnectionRuns) { stress(6 * 1024 * 1024, 3, 4s); }

}  // namespace
}  // namespace sorvane::test
