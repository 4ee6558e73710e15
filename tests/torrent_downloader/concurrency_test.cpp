// Several threads at the engine at once, as the task list's workers, the
// collector, the monitor thread and the settings dialog use it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "core/json_file.h"
#include "torrent_store/torrent_store.h"
#include "engine_fixture.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What every record of get_all_downloads holds: the live record's keys in
// record order (the once-set seeding keys only when set), a task state, a
// percentage, and the magnet link of the id it is listed under.
void expect_full_record(const std::string& id, const Json& record) {
    static const std::vector<std::string> keys = {"magnet", "save_path", "status",    "progress", "download_rate",
                                                  "upload_rate", "name", "size", "num_peers", "seeds"};
    // Optional keys set during a task's life. They may follow the ten fixed ones in whatever order
    // they were set, so the loop below checks membership and not position.
    static const std::vector<std::string> once = {"seeding_start_time", "seeding_stopped", "completed_time"};
    ASSERT_TRUE(record.is_object()) << id;
    std::vector<std::string> seen;
    for (auto it = record.begin(); it != record.end(); ++it) seen.push_back(it.key());
    // Has to be fatal: the next check copies the first ten elements of seen, and with fewer keys
    // that range would run past its end.
    ASSERT_GE(seen.size(), keys.size()) << record.dump();
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + keys.size()), keys) << record.dump();
    for (std::size_t i = keys.size(); i < seen.size(); ++i) {
        EXPECT_NE(std::find(once.begin(), once.end(), seen[i]), once.end()) << record.dump();
    }
    static const std::vector<std::string> states = {"downloading_metadata", "downloading", "paused", "seeding",
                                                    "completed"};
    EXPECT_NE(std::find(states.begin(), states.end(), js_text(record, "status")), states.end()) << record.dump();
    // The fallback of -1.0 lies outside 0 to 100, so a record that falls back to it fails the
    // lower bound instead of passing as 0.
    const double progress = js_number(record, "progress", -1.0);
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 100.0);
    // A v1 info-hash is 20 bytes, written as 40 hex digits.
    EXPECT_EQ(id.size(), 40u);
    EXPECT_NE(js_text(record, "magnet").find(id), std::string::npos) << id << " " << record.dump();
    EXPECT_FALSE(js_text(record, "save_path").empty());
}

// Four workers add, pause, resume, remove and query random tasks while a collector reads the whole
// table and another thread changes settings. One real download runs through it all and must still
// finish. Afterwards the table, the id list and the saved file must agree.
TEST(Concurrency, AddPauseResumeRemoveAndRefreshFromManyThreads) {
    ScratchDir dir("bt-concurrency");
    LoopbackSeeder seeder(dir / "seed", 2 * 1024 * 1024);
    TorrentDownloader engine((dir / "dl").string(), loopback_torrent_options(dir / "program"));
    engine.start_monitoring();
    // Added without a save path, so it lands in the engine's own folder, where payload.bin is
    // compared at the end.
    const std::string real = *engine.add_magnet_link(seeder.magnet());

    std::atomic<bool> stop{false};
    std::atomic<int> operations{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        // w is captured by value because the loop variable changes and goes away while the thread
        // runs. Everything else is captured by reference and outlives the joins below.
        workers.emplace_back([&, w] {
            // Seeds 1 to 4 make each worker's sequence of draws repeatable; the interleaving of
            // the threads still varies.
            std::mt19937 random(static_cast<unsigned>(w) + 1);
            while (!stop.load()) {
                // All workers draw from the same twelve magnets, so they keep colliding on the
                // same tasks.
                const int n = static_cast<int>(random() % 12);
                const std::string magnet = lonely_magnet(n);
                char hash[41];
                // Must match the hash that lonely_magnet builds: n = 11 gives 39 digits ending in
                // 0, then c, that is 12 in hex. The 41st byte holds the terminator.
                std::snprintf(hash, sizeof hash, "%040x", n + 1);
                switch (random() % 5) {
                    case 0: engine.add_magnet_link(magnet, (dir / "dl" / std::to_string(w)).string()); break;
                    case 1: engine.pause_download(hash); break;
                    case 2: engine.resume_download(hash); break;
                    case 3: engine.remove_download(hash, random() % 2 == 0); break;
                    case 4: engine.get_download_status(hash); break;
                }
                ++operations;
            }
        });
    }
    workers.emplace_back([&] {  // the collector
        while (!stop.load()) {
            const DownloadTable table = engine.get_all_downloads();
            for (const auto& [id, status] : table) expect_full_record(id, status);
            std::this_thread::sleep_for(20ms);
        }
    });
    workers.emplace_back([&] {  // the settings dialog
        int round = 0;
        while (!stop.load()) {
            engine.set_speed_limit(1000 + round, 500 + round);
            // Neither value is 0, since that policy ends seeding on completion and the real task
            // is expected to reach seeding below.
            engine.set_seeding_config(round % 2 == 0 ? -1 : 3600);
            // The port runs from 1000 to 1049, so later rounds also offer URLs that may already be
            // listed.
            engine.add_private_tracker("t", "udp://127.0.0.1:" + std::to_string(1000 + round % 50) + "/a");
            if (round % 7 == 0) engine.remove_private_tracker(0);
            engine.set_download_dir((dir / "dl").string());
            engine.save_tasks();
            ++round;
            std::this_thread::sleep_for(10ms);
        }
    });

    std::this_thread::sleep_for(3s);
    stop.store(true);
    // Joined before the final comparison, so that no worker changes the table between the reads.
    for (auto& t : workers) t.join();
    // A low count would mean that the workers were stuck waiting on one another.
    EXPECT_GT(operations.load(), 100);

    // The real task went on in the middle of all that.
    const Json done = status_when(engine, real, state_is("seeding"));
    EXPECT_EQ(js_text(done, "status"), "seeding");
    EXPECT_TRUE(same_content(seeder.file(), dir / "dl" / "payload.bin"));
    // Table, id list and task file agree, entry for entry and in order.
    engine.stop_monitoring();
    const auto ids = engine.download_ids();
    const DownloadTable table = engine.get_all_downloads();
    EXPECT_EQ(table.keys(), ids);
    for (const auto& [id, status] : table) expect_full_record(id, status);
    // The workers' hashes are 1 to 12, so none of them could have removed the real task.
    EXPECT_NE(std::find(ids.begin(), ids.end(), real), ids.end());
    engine.save_tasks();
    Json saved;
    ASSERT_TRUE(read_json_file(dir / "program" / ".tasks.json", saved));
    std::vector<std::string> saved_ids;
    for (const Json& entry : saved) saved_ids.push_back(js_text(entry, "download_id"));
    EXPECT_EQ(saved_ids, ids);
}

// Adds and removals of the same few torrents from several threads at once:
// an add that gets the handle of a torrent a removal is taking out of the
// session must not hand that torrent back to the library's queue (its
// thread would go on using it after it is gone, and the process crashes).
TEST(Concurrency, AddsAndRemovalsOfTheSameTorrentsAtOnce) {
    ScratchDir dir("bt-concurrency");
    TorrentDownloader engine((dir / "dl").string(), loopback_torrent_options(dir / "program"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 random(static_cast<unsigned>(w) + 7);
            while (!stop.load()) {
                const int n = static_cast<int>(random() % 3);
                char hash[41];
                std::snprintf(hash, sizeof hash, "%040x", n + 1);
                if (w % 2 == 0) {
                    engine.add_magnet_link(lonely_magnet(n));
                } else {
                    engine.remove_download(hash, random() % 2 == 0);
                }
            }
        });
    }
    std::this_thread::sleep_for(3s);
    stop.store(true);
    for (auto& t : workers) t.join();
    // Still alive, and the table is whole.
    const auto ids = engine.download_ids();
    EXPECT_EQ(engine.get_all_downloads().keys(), ids);
    std::this_thread::sleep_for(2s);  // a few more of the library's ticks
    EXPECT_EQ(engine.get_all_downloads().keys(), ids);
}

TEST(Concurrency, TaskFileAfterABurstOfAddsResumesRemovalsAndACompletionHoldsEveryLatestState) {
    // Four threads add, pause, resume and remove their own tasks over and
    // over while a collector's status pass completes a real download (seeding
    // off: its save shows "completed"). Each of those saves returns with its
    // own state or a newer one on disk; after the burst, with no call
    // running and every task's last change one that saves, the file must be
    // exactly the table as it stands.
    ScratchDir dir("bt-burst");
    LoopbackSeeder seeder(dir / "seed", 1024 * 1024);
    const fs::path program = dir / "program";
    TorrentDownloader engine((dir / "dl").string(), loopback_torrent_options(program));
    engine.set_speed_limit(0, 0);
    engine.set_seeding_config(0);
    const std::string real = *engine.add_magnet_link(seeder.magnet());

    std::atomic<bool> completed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            const auto round = [&](bool last) {
                for (int k = 0; k < 6; ++k) {
                    const int n = 100 + w * 10 + k;
                    char hash[41];
                    std::snprintf(hash, sizeof hash, "%040x", n + 1);
                    engine.add_magnet_link(lonely_magnet(n));
                    if (k % 2 == 0) {
                        engine.pause_download(hash);
                        engine.resume_download(hash);
                        // A resume is not saved: the last round adds the
                        // task again, so every task's last change is saved.
                        if (last) engine.add_magnet_link(lonely_magnet(n));
                    }
                    if (k % 3 == 0 || (!last && k == 4)) engine.remove_download(hash, false);
                }
            };
            do {
                round(false);
            } while (!completed.load());
            round(true);
        });
    }
    threads.emplace_back([&] {  // the collector
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const DownloadTable table = engine.get_all_downloads();
            const Json* status = table.find(real);
            if (status && js_text(*status, "status") == "completed") break;
            std::this_thread::sleep_for(20ms);
        }
        completed.store(true);
    });
    for (auto& t : threads) t.join();

    const std::string file = read_file(program / ".tasks.json");
    const DownloadTable table = engine.get_all_downloads();
    ASSERT_EQ(js_text(*table.find(real), "status"), "completed");
    EXPECT_EQ(table.size(), 1u + 4 * 4);
    Json expected = Json::array();
    for (const auto& [id, status] : table) expected.push_back(store::saved_task(id, status, (dir / "dl").string()));
    EXPECT_EQ(file, dump_json(expected));
}

}  // namespace
}  // namespace sorvane::test
