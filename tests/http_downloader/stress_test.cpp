#include <gtest/gtest.h>

#include <optional>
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

    // The server notices a closed connection a little after the client has
    // closed it (a throttled sender looks every 20 ms, later on a busy
    // machine), so a count above the limit counts only when it lasts: two
    // runs that really overlap keep transferring until the older one's stop
    // is seen, which takes longer than this.
    constexpr auto kServerLag = 60ms;
    std::atomic<bool> done{false};
    std::atomic<int> max_seen{0};
    std::atomic<int> max_lasting{0};
    std::thread watcher([&] {
        std::optional<std::chrono::steady_clock::time_point> over_since;
        while (!done) {
            const int now = s.server.active_connections();
            const auto t = std::chrono::steady_clock::now();
            if (now > max_seen) max_seen = now;
            if (now > max_connections_of_one_run) {
                if (!over_since) over_since = t;
                if (t - *over_since >= kServerLag && now > max_lasting) max_lasting = now;
            } else {
                over_since.reset();
            }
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
    EXPECT_EQ(max_lasting.load(), 0) << "connections at once: up to " << max_seen.load();
    EXPECT_TRUE(read_file(f.downloads / "stress.bin") == data);
}

TEST(HttpPauseResumeStress, OneConnectionRuns) { stress(2 * 1024 * 1024, 1, 4s); }

TEST(HttpPauseResumeStress, MultiConnectionRuns) { stress(6 * 1024 * 1024, 3, 4s); }

}  // namespace
}  // namespace sorvane::test
