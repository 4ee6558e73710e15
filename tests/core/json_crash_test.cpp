// A writer killed at any instant must never leave a target that fails to parse.
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "support/scratch_dir.h"
#if defined(_WIN32)
#include "support/win32_child.h"
#endif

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

#if !defined(_WIN32)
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
#else
// The same with TerminateProcess: the writer is this test program again,
// told by the environment which file to rewrite; it marks its first
// finished write with a file beside the target.
TEST(JsonCrashTest, TerminatedWriterNeverLeavesBrokenTarget) {
    if (const auto target = test::child_role(L"SORVANE_CRASH_WRITER_TARGET")) {
        const std::filesystem::path file(*target);
        for (int n = 0;; ++n) {
            write_json_atomic(file, payload(n));
            if (n == 0) test::write_file(file.parent_path() / "ready", "1");
        }
    }
    test::ScratchDir dir("crash");
    const auto target = dir / ".tasks.json";
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int round = 0; round < 25; ++round) {
        std::filesystem::remove(dir / "ready");
        test::Child writer;
        ASSERT_TRUE(test::start_child(writer, L"--gtest_filter=JsonCrashTest.TerminatedWriterNeverLeavesBrokenTarget",
                                      {{L"SORVANE_CRASH_WRITER_TARGET", target.wstring()}}));
        ASSERT_TRUE(test::wait_for_file(dir / "ready")) << "round " << round << ": the writer never wrote";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ASSERT_EQ(writer.wait(0), -1) << "round " << round << ": the writer ended by itself";
        writer.kill();
        Json value;
        std::string error;
        ASSERT_TRUE(read_json_file(target, value, &error)) << "round " << round << ": " << error;
        ASSERT_EQ(value.size(), 200u);
    }
}
#endif

}  // namespace
}  // namespace sorvane
