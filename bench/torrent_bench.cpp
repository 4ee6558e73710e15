// The BitTorrent engine's speed, run by hand: magnet -> complete for a
// 256 MiB torrent from a seeder on 127.0.0.1, the engine against a bare
// libtorrent session (on loopback too) at the same limits, twice: with the
// engine's default limits (51200 KB/s down, 1024 KB/s up, which hold for
// loopback peers too) on both, and with no limits on either. In each round
// the engine and the session run in turn, the one first that went second
// before; ratios within each round, medians of 5 rounds.
// Usage: torrent_bench [MiB] [rounds]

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
#include "torrent_downloader/session_settings.h"
#include "torrent_downloader/torrent_downloader.h"
#include "torrent_store/torrent_store.h"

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

// The engine, from add_magnet_link to the first status that says "seeding";
// with its default limits, or with both limits lifted.
Run engine_run(sorvane::test::LoopbackSeeder& seeder, const fs::path& folder, bool unlimited) {
    sorvane::TorrentDownloader engine((folder / "dl").string(),
                                      sorvane::test::loopback_torrent_options(folder / "program"));
    if (unlimited) engine.set_speed_limit(0, 0);
    const auto start = Clock::now();
    const auto id = engine.add_magnet_link(seeder.plain_magnet());
    if (!id) throw std::runtime_error("engine refused the magnet link");
    seeder.connect_to(engine.listen_port());
    Run run;
    for (;;) {
        const std::string state = sorvane::js_text(engine.get_download_status(*id), "status");
        if (run.metadata == 0 && state != "downloading_metadata") run.metadata = seconds_since(start);
        if (state == "seeding") break;
        if (seconds_since(start) > 600) throw std::runtime_error("engine run timed out");
        std::this_thread::sleep_for(5ms);
    }
    run.complete = seconds_since(start);
    return run;
}

// A bare session with the library's defaults, kept on loopback; with
// `limited`, the engine's default limits, holding for loopback peers as the
// engine's do.
Run bare_run(sorvane::test::LoopbackSeeder& seeder, const fs::path& folder, bool limited) {
    lt::settings_pack pack = sorvane::test::loopback_defaults();
    if (limited) {
        pack.set_int(lt::settings_pack::download_rate_limit, static_cast<int>(sorvane::store::kDefaultDownloadLimit));
        pack.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(sorvane::store::kDefaultUploadLimit));
    }
    lt::session session{lt::session_params(pack)};
    if (limited) sorvane::limit_local_peers(session);
    const auto start = Clock::now();
    lt::add_torrent_params params = lt::parse_magnet_uri(seeder.plain_magnet());
    params.save_path = (folder / "dl").string();
    lt::torrent_handle handle = session.add_torrent(std::move(params));
    seeder.connect_to(session.listen_port());
    Run run;
    for (;;) {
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
    engine_run(seeder, root / "warm-engine", true);
    fs::remove_all(root / "warm-engine");
    bare_run(seeder, root / "warm-bare", false);
    fs::remove_all(root / "warm-bare");

    struct Case {
        const char* name;
        bool unlimited;
        std::vector<double> engine, bare, ratio, engine_transfer, bare_transfer, transfer_ratio;
    };
    Case cases[] = {{"default limits (51200 KB/s down, 1024 KB/s up) on both", false, {}, {}, {}, {}, {}, {}},
                    {"no limits on either", true, {}, {}, {}, {}, {}, {}}};
    for (int i = 0; i < runs; ++i) {
        for (Case& c : cases) {
            const fs::path e = root / ("engine-" + std::to_string(i));
            const fs::path b = root / ("bare-" + std::to_string(i));
            const bool engine_first = i % 2 == 0;
            Run er, br;
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == engine_first) {
                    er = engine_run(seeder, e, c.unlimited);
                    fs::remove_all(e);
                } else {
                    br = bare_run(seeder, b, !c.unlimited);
                    fs::remove_all(b);
                }
            }
            c.engine.push_back(er.complete);
            c.bare.push_back(br.complete);
            c.ratio.push_back(br.complete / er.complete);
            c.engine_transfer.push_back(er.complete - er.metadata);
            c.bare_transfer.push_back(br.complete - br.metadata);
            c.transfer_ratio.push_back((br.complete - br.metadata) / (er.complete - er.metadata));
            std::printf("round %d, %s (%s first): engine %.3f s (metadata at %.3f s), bare session %.3f s (metadata "
                        "at %.3f s)\n",
                        i + 1, c.name, engine_first ? "engine" : "bare", er.complete, er.metadata, br.complete,
                        br.metadata);
        }
    }
    for (const Case& c : cases) {
        const double em = median(c.engine), bm = median(c.bare);
        std::printf("\n%s, magnet -> complete, %llu MiB, medians of %d rounds: engine %.3f s (%.1f MiB/s), bare "
                    "session %.3f s (%.1f MiB/s); engine speed = %.2f x bare (ratio within each round)\n",
                    c.name, static_cast<unsigned long long>(mib), runs, em, mib / em, bm, mib / bm, median(c.ratio));
        std::printf("  metadata -> complete: engine %.3f s, bare session %.3f s; engine speed = %.2f x bare\n",
                    median(c.engine_transfer), median(c.bare_transfer), median(c.transfer_ratio));
    }
    fs::remove_all(root);
    return 0;
}
