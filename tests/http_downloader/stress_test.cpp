#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "http_fixture.h"

namespace sorvane::test {
namespace {

// Connections the kernel still holds open on the server's side of `port`.
// A client's close moves the server's socket out of ESTABLISHED at once,
// however late the server's own thread gets to notice it.
int established_server_sockets(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // header
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "01") ++count;
    }
    return count;
}

// Pause and resume a running task many times against a slow server; at the
// end the file must be byte-identical, and no two runs may ever have
// transferred at the same time.
void stress(std::size_t size, int max_connections_of_one_run, std::chrono::milliseconds budget) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(size, 13);
    s.add("/stress.bin", data);
    s.file("/stress.bin").bytes_per_second = 2 * 1024 * 1024;

    // A count above the limit counts only when it lasts, so the instant
    // between an old run's last close and the kernel's bookkeeping of it
    // cannot fail the test; two runs that really overlap keep transferring
    // far longer than this.
    constexpr auto kLasting = 60ms;
    std::atomic<bool> done{false};
    std::atomic<int> max_seen{0};
    std::atomic<int> max_lasting{0};
    std::atomic<long long> longest_over_ms{0};
    std::thread watcher([&] {
        std::optional<std::chrono::steady_clock::time_point> over_since;
        while (!done) {
            const int now = established_server_sockets(s.server.port());
            const auto t = std::chrono::steady_clock::now();
            if (now > max_seen) max_seen = now;
            if (now > max_connections_of_one_run) {
                if (!over_since) over_since = t;
                if (t - *over_since >= kLasting && now > max_lasting) max_lasting = now;
                const long long span =
                    std::chrono::duration_cast<std::chrono::milliseconds>(t - *over_since).count();
                if (span > longest_over_ms) longest_over_ms = span;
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
    EXPECT_GT(max_seen.load(), 0) << "the watcher never saw the transfer's connections";
    EXPECT_EQ(max_lasting.load(), 0) << "connections at once: up to " << max_seen.load() << ", over the limit for up to "
                                    << longest_over_ms.load() << " ms at a time";
    EXPECT_TRUE(read_file(f.downloads / "stress.bin") == data);
}

TEST(HttpPauseResumeStress, OneConnectionRuns) { stress(2 * 1024 * 1024, 1, 4s); }

TEST(HttpPauseResumeStress, MultiConnectionRuns) { stress(6 * 1024 * 1024, 3, 4s); }

}  // namespace
}  // namespace sorvane::test
