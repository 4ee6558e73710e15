// A writer killed at any instant must never leave a target that fails to parse.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "support/scratch_dir.h"

namespace sorvane {
namespace {

Json payload(int round) {
    Json value = Json::array();
    for (int i = 0; i < 200; ++i) {
        value.push_back(Json{{"download_id", std::to_string(round) + "_" + std::to_string(i)},
                             {"name", "任务 " + std::to_string(i)},
                             {"progress", i / 3.0}});
    }
    return value;
}

TEST(JsonCrashTest, KilledWriterNeverLeavesBrokenTarget) {
    test::ScratchDir dir("crash");
    const auto target = dir / ".tasks.json";
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int round = 0; round < 60; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rewrite the file as fast as possible until killed; the first
            // finished write is announced, so a slow machine still has the
            // kill land in the middle of later rewrites.
            ::close(ready[0]);
            for (int n = 0;; ++n) {
                write_json_atomic(target, payload(n));
                if (n == 0) {
                    const char one = 1;
                    if (::write(ready[1], &one, 1) != 1) ::_exit(3);
                    ::close(ready[1]);
                }
            }
        }
        ::close(ready[1]);
        char one = 0;
        const ssize_t got = ::read(ready[0], &one, 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_EQ(got, 1) << "round " << round << ": the writer ended before its first write";
        ASSERT_TRUE(WIFSIGNALED(status));
        Json value;
        std::string error;
        ASSERT_TRUE(read_json_file(target, value, &error)) << "round " << round << ": " << error;
        ASSERT_EQ(value.size(), 200u);
    }
}

}  // namespace
}  // namespace sorvane
