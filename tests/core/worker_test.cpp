#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/stop_event.h"
#include "core/worker.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

TEST(WorkerTest, TimedJoinAndLiveness) {
    auto stop = make_stop_event();
    WorkerHandle worker([stop] { stop->wait(); });
    EXPECT_TRUE(worker.is_alive());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.join_for(100ms));  // still running: the wait times out
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);
    stop->set();
    EXPECT_TRUE(worker.join_for(2000ms));
    EXPECT_FALSE(worker.is_alive());

    // A function that throws still counts as ended and takes nothing down.
    testing::internal::CaptureStdout();
    WorkerHandle failing([] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(failing.join_for(2000ms));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("boom"), std::string::npos);
}

TEST(WorkerTest, SeveralThreadsMayWaitOnOneHandle) {
    for (int round = 0; round < 50; ++round) {
        auto stop = make_stop_event();
        WorkerHandle worker([stop] { stop->wait(); });
        std::vector<std::thread> waiters;
        std::atomic<int> ended{0};
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&] {
                if (worker.join_for(5000ms)) ++ended;
            });
        }
        stop->set();
        for (auto& w : waiters) w.join();
        EXPECT_EQ(ended.load(), 4);
        EXPECT_FALSE(worker.is_alive());
    }
}

TEST(WorkerTest, StopEventWaitReturnsEarlyWhenSet) {
    StopEvent event;
    EXPECT_FALSE(event.wait_for(10ms));
    WorkerHandle setter([&event] {
        std::this_thread::sleep_for(20ms);
        event.set();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(event.wait_for(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    event.clear();
    EXPECT_FALSE(event.is_set());
}

}  // namespace
}  // namespace sorvane
