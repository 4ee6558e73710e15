// Magnet tasks added one after another, each naming the same loopback
// seeder as its peer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The downloads running meanwhile must not keep a new task from its peer:
// each of ten magnets, added one a second, has its metadata within 5 s. The
// user's upload limit is low here (a slow line), so what the default limits
// show only after gigabytes shows within seconds: a download's packet
// headers were counted against the upload limit, the handshakes of the
// newer tasks waited behind them until the library gave up on them, and it
// then put the peer off for minutes.
TEST(MagnetSequence, EachOfTenMagnetsOfOneSeederHasItsMetadataWithinFiveSeconds) {
    constexpr int kMagnets = 10;
    constexpr std::uint64_t kSize = 4 * 1024 * 1024;
    ScratchDir dir("bt-sequence");
    LoopbackSeeder seeder(dir / "seed" / "0", kSize, "t0.bin", 100);
    std::vector<std::string> magnets{seeder.magnet()};
    for (int i = 1; i < kMagnets; ++i) {
        magnets.push_back(
            seeder.seed_another(dir / "seed" / std::to_string(i), kSize, "t" + std::to_string(i) + ".bin", 100 + i));
    }
    TorrentDownloader engine((dir / "dl").string(), loopback_torrent_options(dir / "program"));
    ASSERT_TRUE(engine.set_speed_limit(0, 16));

    struct Task {
        std::string id;
        Clock::time_point added;
        std::optional<double> metadata_after;  // seconds
    };
    std::vector<Task> tasks;
    const auto start = Clock::now();
    const auto last_deadline = start + std::chrono::seconds(kMagnets - 1) + 5s;
    while (Clock::now() < last_deadline) {
        if (tasks.size() < magnets.size() && Clock::now() >= start + std::chrono::seconds(tasks.size())) {
            const auto added = engine.add_magnet(magnets[tasks.size()], std::nullopt);
            ASSERT_EQ(added.outcome, MagnetAddOutcome::added) << added.error;
            tasks.push_back({*added.id, Clock::now(), std::nullopt});
        }
        bool all = tasks.size() == magnets.size();
        for (auto& task : tasks) {
            if (task.metadata_after) continue;
            const auto now = Clock::now();
            if (js_text(engine.get_download_status(task.id), "status") != "downloading_metadata") {
                task.metadata_after = std::chrono::duration<double>(now - task.added).count();
            } else {
                all = false;
            }
        }
        if (all) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(tasks.size(), magnets.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        ASSERT_TRUE(tasks[i].metadata_after) << "magnet " << i << " had no metadata 5 s after its add";
        EXPECT_LT(*tasks[i].metadata_after, 5.0) << "magnet " << i;
    }
}

}  // namespace
}  // namespace sorvane::test
