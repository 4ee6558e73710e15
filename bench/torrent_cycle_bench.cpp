// The BitTorrent engine's memory over many tasks, run by hand: cycles of
// add a magnet -> complete -> remove with files against a seeder on
// 127.0.0.1, printing the process's resident set size every `every` cycles.
// "bare" runs the same cycles on a libtorrent session with default settings
// (on loopback too) that pops its alerts after each cycle: the library's own
// figure beside the engine's. Run both modes at the same time, one process
// each, so they share the machine's load.
// Usage: torrent_cycle_bench engine|bare [cycles] [every] [KiB]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <libtorrent/alert.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include "support/loopback_profiles.h"
#include "support/lt_seeder.h"
#include "torrent_downloader/torrent_downloader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// One cycle of the engine: add, wait for "seeding", remove with files.
void engine_cycle(sorvane::TorrentDownloader& engine, const std::string& magnet) {
    const auto added = engine.add_magnet(magnet, std::nullopt);
    if (!added.id) throw std::runtime_error("engine refused the magnet link: " + added.error);
    const auto deadline = Clock::now() + 120s;
    while (sorvane::js_text(engine.get_download_status(*added.id), "status") != "seeding") {
        if (Clock::now() > deadline) throw std::runtime_error("engine cycle did not complete");
        std::this_thread::sleep_for(10ms);
    }
    const sorvane::RemoveReport report = engine.remove_download_and_report(*added.id, true);
    if (!report.left_on_disk.empty()) throw std::runtime_error("files left after removal");
}

// The same on a bare session; its alerts are popped, so they never pile up.
void bare_cycle(lt::session& session, const std::string& magnet, const fs::path& folder) {
    lt::add_torrent_params params = lt::parse_magnet_uri(magnet);
    params.save_path = folder.string();
    lt::torrent_handle handle = session.add_torrent(std::move(params));
    const auto deadline = Clock::now() + 120s;
    while (!handle.status().is_seeding) {
        if (Clock::now() > deadline) throw std::runtime_error("bare cycle did not complete");
        std::this_thread::sleep_for(10ms);
    }
    session.remove_torrent(handle, lt::session_handle::delete_files);
    std::vector<lt::alert*> alerts;
    for (;;) {
        session.wait_for_alert(std::chrono::seconds(5));
        session.pop_alerts(&alerts);
        bool deleted = false;
        for (const lt::alert* a : alerts) {
            deleted = deleted || lt::alert_cast<lt::torrent_deleted_alert>(a) ||
                      lt::alert_cast<lt::torrent_delete_failed_alert>(a);
        }
        if (deleted) break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "engine";
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int every = argc > 3 ? std::atoi(argv[3]) : 100;
    const int kib = argc > 4 ? std::atoi(argv[4]) : 256;
    const fs::path root =
        fs::temp_directory_path() / ("sorvane-cycle-bench-" + mode + "-" + std::to_string(::getpid()));
    fs::create_directories(root);
    try {
        sorvane::test::LoopbackSeeder seeder(root / "seed", static_cast<std::uint64_t>(kib) * 1024, "cycle.bin");
        std::unique_ptr<sorvane::TorrentDownloader> engine;
        std::unique_ptr<lt::session> bare;
        if (mode == "engine") {
            engine = std::make_unique<sorvane::TorrentDownloader>(
                (root / "dl").string(), sorvane::test::loopback_torrent_options(root / "program"));
        } else {
            lt::settings_pack pack = sorvane::test::loopback_defaults();
            pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::storage);
            bare = std::make_unique<lt::session>(lt::session_params(pack));
        }
        const auto start = Clock::now();
        std::printf("%s cycles rss_kib seconds\n", mode.c_str());
        std::printf("%s %d %ld %.1f\n", mode.c_str(), 0, rss_kib(), 0.0);
        for (int i = 1; i <= cycles; ++i) {
            if (engine) {
                engine_cycle(*engine, seeder.magnet());
            } else {
                bare_cycle(*bare, seeder.magnet(), root / "dl");
            }
            if (i % every == 0) {
                std::printf("%s %d %ld %.1f\n", mode.c_str(), i, rss_kib(),
                            std::chrono::duration<double>(Clock::now() - start).count());
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "torrent_cycle_bench: %s\n", e.what());
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
