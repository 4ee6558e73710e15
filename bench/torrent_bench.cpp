// The BitTorrent engine's speed, run by hand:
//   1. magnet -> complete for a 256 MiB torrent from a seeder on 127.0.0.1,
//      the engine against a bare libtorrent session with default settings
//      (on loopback too), alternating, median of 5 each;
//   2. get_all_downloads with 1,000 tasks, median of 25 calls.
// Usage: torrent_bench [MiB] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <libtorrent/add_torrent_params.hpp>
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

// Takes a copy, so sorting leaves the caller's values in their order. Needs at least one value.
// The values 3, 1, 2 give 2; for an even count the two middle ones are averaged, so 4, 1, 3, 2
// give 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds from the add to the metadata and to completion.
struct Run {
    // Zero doubles as "not seen yet" in both polling loops, which set it once, at the first
    // reading that shows the metadata.
    double metadata = 0;
    double complete = 0;
};

// The engine, from add_magnet_link to the first status that says "seeding".
Run engine_run(sorvane::test::LoopbackSeeder& seeder, const fs::path& folder) {
    // The engine is built before the clock starts and destroyed after the run's times are taken,
    // so neither its start nor its shutdown is counted. bare_run treats its session the same way,
    // which keeps the two figures comparable.
    sorvane::TorrentDownloader engine((folder / "dl").string(),
                                      sorvane::test::loopback_torrent_options(folder / "program"));
    const auto start = Clock::now();
    const auto id = engine.add_magnet_link(seeder.plain_magnet());
    if (!id) throw std::runtime_error("engine refused the magnet link");
    seeder.connect_to(engine.listen_port());
    Run run;
    for (;;) {
        const std::string state = sorvane::js_text(engine.get_download_status(*id), "status");
        // Tested before the seeding check, so the metadata time is set even when a small torrent
        // goes from metadata to seeding between two polls. Both times are only as fine as the 5 ms
        // pause.
        if (run.metadata == 0 && state != "downloading_metadata") run.metadata = seconds_since(start);
        if (state == "seeding") break;
        if (seconds_since(start) > 600) throw std::runtime_error("engine run timed out");
        std::this_thread::sleep_for(5ms);
    }
    run.complete = seconds_since(start);
    return run;
}

// A bare session with the library's defaults, kept on loopback.
Run bare_run(sorvane::test::LoopbackSeeder& seeder, const fs::path& folder) {
    lt::settings_pack pack;
    // Port 0 lets the system pick a free port, which is read back below for the seeder to dial.
    // With the discovery services switched off, the session does not go looking for peers beyond
    // the one that connects to it.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    lt::session session{lt::session_params(pack)};
    const auto start = Clock::now();
    lt::add_torrent_params params = lt::parse_magnet_uri(seeder.plain_magnet());
    params.save_path = (folder / "dl").string();
    lt::torrent_handle handle = session.add_torrent(std::move(params));
    seeder.connect_to(session.listen_port());
    Run run;
    for (;;) {
        // The empty flags leave out the fields that are costly to gather; has_metadata and
        // is_seeding are filled in regardless, so polling disturbs the transfer little.
        const lt::torrent_status st = handle.status({});
        if (run.metadata == 0 && st.has_metadata) run.metadata = seconds_since(start);
        if (st.is_seeding) break;
        if (seconds_since(start) > 600) throw std::runtime_error("bare run timed out");
        std::this_thread::sleep_for(5ms);
    }
    run.complete = seconds_since(start);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // The size is given in MiB and becomes bytes for the seeder: the default of 256 makes
    // 268435456. The same number later divides by the median seconds to give MiB/s.
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path root = fs::temp_directory_path() / ("sorvane-torrent-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);

    std::printf("seeding %llu MiB on 127.0.0.1 ...\n", static_cast<unsigned long long>(mib));
    sorvane::test::LoopbackSeeder seeder(root / "seed", mib * 1024 * 1024);
    {
        // TCP only: the seeder takes no uTP connections and makes none. The
        // leechers get the magnet link without a peer and the seeder dials
        // each over TCP right after the add: one connection, no race of two.
        lt::settings_pack tcp;
        tcp.set_bool(lt::settings_pack::enable_incoming_utp, false);
        tcp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
        seeder.session().apply_settings(std::move(tcp));
    }

    // A warm-up of each, not counted: the seeder verifies its pieces on first read.
    engine_run(seeder, root / "warm-engine");
    // Each run downloads the full torrent, so its folder is removed at once. That keeps the disk
    // use to the seed and one download, and no run finds data left by another.
    fs::remove_all(root / "warm-engine");
    bare_run(seeder, root / "warm-bare");
    fs::remove_all(root / "warm-bare");

    std::vector<double> engine_times, bare_times, engine_transfer, bare_transfer;
    for (int i = 0; i < runs; ++i) {
        const fs::path e = root / ("engine-" + std::to_string(i));
        const fs::path b = root / ("bare-" + std::to_string(i));
        // The engine goes first in even rounds and the bare session in odd ones, so that a slow
        // drift of the machine or its caches does not always favour the same side.
        const bool engine_first = i % 2 == 0;
        Run er, br;
        for (int k = 0; k < 2; ++k) {
            // In round 1 engine_first is false: at k = 0 the comparison is true == false, so the
            // bare session runs; at k = 1 it is false == false, so the engine runs. Each side
            // therefore runs exactly once per round.
            if ((k == 0) == engine_first) {
                er = engine_run(seeder, e);
                fs::remove_all(e);
            } else {
                br = bare_run(seeder, b);
                fs::remove_all(b);
            }
        }
        engine_times.push_back(er.complete);
        bare_times.push_back(br.complete);
        // The time from metadata to completion is taken per run, and the median is formed over
        // these differences. It need not equal the difference of the two medians.
        engine_transfer.push_back(er.complete - er.metadata);
        bare_transfer.push_back(br.complete - br.metadata);
        std::printf("run %d: engine %.3f s (metadata at %.3f s), bare session %.3f s (metadata at %.3f s)\n", i + 1,
                    er.complete, er.metadata, br.complete, br.metadata);
    }
    const double em = median(engine_times), bm = median(bare_times);
    // Speed is the inverse of time, so the ratio is bare over engine: 2.0 s for the bare session
    // and 1.6 s for the engine give 1.25 x, and a figure above 1 means that the engine was faster.
    std::printf("magnet -> complete, %llu MiB, median of %d: engine %.3f s (%.1f MiB/s), bare session %.3f s "
                "(%.1f MiB/s); engine speed = %.2f x bare\n",
                static_cast<unsigned long long>(mib), runs, em, mib / em, bm, mib / bm, bm / em);
    const double et = median(engine_transfer), bt = median(bare_transfer);
    std::printf("metadata -> complete, median of %d: engine %.3f s, bare session %.3f s; engine speed = %.2f x bare\n",
                runs, et, bt, bt / et);

    {
        // This part has its own folders, so the table holds only the tasks added here. The block
        // ends the engine before the root folder is removed.
        sorvane::TorrentDownloader engine((root / "many" / "dl").string(),
                                          sorvane::test::loopback_torrent_options(root / "many" / "program"));
        // Room for 40 hex digits and the closing zero. Counting from 1 gives each link a different
        // hash: n = 0 ends in 1, n = 254 in ff and n = 999 in 3e8, so the 1,000 links make 1,000
        // separate tasks.
        char hash[41];
        for (int n = 0; n < 1000; ++n) {
            std::snprintf(hash, sizeof hash, "%040x", n + 1);
            engine.add_magnet_link(std::string("magnet:?xt=urn:btih:") + hash);
        }
        std::vector<double> times;
        for (int i = 0; i < 25; ++i) {
            const auto start = Clock::now();
            const auto table = engine.get_all_downloads();
            times.push_back(seconds_since(start) * 1000.0);
            // Checked after the time is taken, so it costs the figure nothing. A shorter table
            // would be quicker to build and make the result look better than it is.
            if (table.size() != 1000) throw std::runtime_error("lost tasks");
        }
        std::printf("get_all_downloads, 1000 tasks, median of 25: %.2f ms (min %.2f, max %.2f)\n", median(times),
                    *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    }
    fs::remove_all(root);
    return 0;
}
