// The engine's download limit, measured on loopback: every transfer and
// connection of the engine together stays within 10 % of the limit over the
// first two seconds, the span where a limit that only reacts to averages
// lets most through.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "http_fixture.h"

namespace sorvane::test {
namespace {

struct LimitCase {
    std::int64_t limit_kb;
    int connections;  // 1: a server without ranges; 5: ranges and a file above 10 MiB
    int tasks;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.limit_kb << " KB/s, " << c.connections << " connection(s), " << c.tasks << " task(s)";
}

std::string case_name(const testing::TestParamInfo<LimitCase>& info) {
    return std::to_string(info.param.limit_kb) + "KBps_" + std::to_string(info.param.connections) + "conn_" +
           std::to_string(info.param.tasks) + "tasks";
}

// Bytes the engine wrote into the folder: temporary and range files.
std::int64_t bytes_in(const std::filesystem::path& folder) {
    std::int64_t sum = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.is_regular_file()) sum += static_cast<std::int64_t>(e.file_size());
    }
    return sum;
}

class HttpSpeedLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(HttpSpeedLimit, TransfersTogetherStayWithinTheLimit) {
    const LimitCase c = GetParam();
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(12 * 1024 * 1024);
    for (int t = 0; t < c.tasks; ++t) s.add("/f" + std::to_string(t) + ".bin", data, c.connections > 1);
    f.engine->set_speed_limit(c.limit_kb, 0);
    const double limit = static_cast<double>(c.limit_kb) * 1024.0;

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> ids;
    for (int t = 0; t < c.tasks; ++t) ids.push_back(f.engine->add_download(s.url("/f" + std::to_string(t) + ".bin")));
    std::this_thread::sleep_until(t0 + 2s);
    const auto stop_begin = std::chrono::steady_clock::now();
    for (const auto& id : ids) EXPECT_TRUE(f.engine->pause_download(id));
    const auto stop_end = std::chrono::steady_clock::now();
    // Removing waits for the workers, which closes every file they wrote.
    for (const auto& id : ids) EXPECT_TRUE(f.engine->remove_download(id, false));
    // Five connections leave five range files, one leaves the temporary file.
    EXPECT_EQ(std::filesystem::exists(f.downloads / ".f0.bin.part.4"), c.connections == 5);

    const double written = static_cast<double>(bytes_in(f.downloads));
    const double longest = std::chrono::duration<double>(stop_end - t0).count();
    const double shortest = std::chrono::duration<double>(stop_begin - t0).count();
    const double rate = written / shortest;
    std::printf("limit %6lld KB/s, %d connection(s), %d task(s): %9.0f B/s over %.2f s = %.3f x the limit\n",
                static_cast<long long>(c.limit_kb), c.connections, c.tasks, rate, shortest, rate / limit);
    EXPECT_LE(written, 1.10 * limit * longest);
    // A generous floor for a loaded machine: the limit is not a stall.
    EXPECT_GE(written, 0.5 * limit * shortest);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpSpeedLimit,
                         testing::Values(LimitCase{256, 1, 1}, LimitCase{256, 1, 3}, LimitCase{256, 5, 1},
                                         LimitCase{256, 5, 3}, LimitCase{2048, 1, 1}, LimitCase{2048, 1, 3},
                                         LimitCase{2048, 5, 1}, LimitCase{2048, 5, 3}),
                         case_name);

}  // namespace
}  // namespace sorvane::test
