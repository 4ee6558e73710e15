// The BitTorrent engine's status pass, run by hand: get_all_downloads with
// 100, 1,000 and 5,000 magnet tasks (no peers, all on 127.0.0.1) against the
// library's own query of every torrent's status on a bare session holding the
// same magnets and the engine's own settings. The two are timed alternately
// in the same run; medians. The library's in-place refresh of a kept list is
// timed beside them for reference.
// Usage: torrent_status_bench [calls per size] [largest size]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include "support/loopback_profiles.h"
#include "torrent_downloader/torrent_downloader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string magnet_of(int n) {
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040x", n + 1);
    return std::string("magnet:?xt=urn:btih:") + hash;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 5000;
    const fs::path root = fs::temp_directory_path() / ("sorvane-status-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);

    sorvane::TorrentDownloader engine((root / "dl").string(),
                                      sorvane::test::loopback_torrent_options(root / "program"));
    // The engine's loopback settings, so that both sessions keep the same
    // torrents active.
    lt::session bare{lt::session_params(engine.session_settings())};

    int added = 0;
    for (const int size : {100, 1000, 5000}) {
        if (size > largest) break;
        const auto fill_start = Clock::now();
        for (; added < size; ++added) {
            const std::string magnet = magnet_of(added);
            if (!engine.add_magnet_link(magnet)) {
                std::fprintf(stderr, "engine refused %s\n", magnet.c_str());
                return 1;
            }
            lt::add_torrent_params params = lt::parse_magnet_uri(magnet);
            params.save_path = (root / "bare").string();
            bare.add_torrent(std::move(params));
        }
        std::printf("%d tasks (added in %.1f s)\n", size, ms_since(fill_start) / 1000.0);

        std::vector<double> engine_ms, bare_ms, refresh_ms;
        // The library's other all-torrent query, which refreshes a kept list
        // in place (the one the engine uses), for reference.
        std::vector<lt::torrent_status> kept =
            bare.get_torrent_status([](const lt::torrent_status&) { return true; }, lt::torrent_handle::query_torrent_file);
        for (int i = 0; i < calls; ++i) {
            const auto e0 = Clock::now();
            const auto table = engine.get_all_downloads();
            engine_ms.push_back(ms_since(e0));
            if (static_cast<int>(table.size()) != size) {
                std::fprintf(stderr, "engine lost tasks\n");
                return 1;
            }
            // The same flags as the engine's query, and the records released
            // inside the timing as the engine releases its own.
            const auto b0 = Clock::now();
            std::size_t listed = 0;
            {
                const auto all = bare.get_torrent_status([](const lt::torrent_status&) { return true; },
                                                         lt::torrent_handle::query_torrent_file);
                listed = all.size();
            }
            bare_ms.push_back(ms_since(b0));
            const auto r0 = Clock::now();
            bare.refresh_torrent_status(&kept, lt::torrent_handle::query_torrent_file);
            refresh_ms.push_back(ms_since(r0));
            if (static_cast<int>(listed) != size) {
                std::fprintf(stderr, "bare session lost torrents\n");
                return 1;
            }
        }
        const double e = median(engine_ms), b = median(bare_ms), r = median(refresh_ms);
        std::printf("  get_all_downloads %.2f ms, library status query %.2f ms, ratio %.2f (goal <= 2.00), "
                    "median of %d\n",
                    e, b, e / b, calls);
        std::printf("  (library refresh of a kept list %.2f ms, ratio %.2f)\n", r, e / r);
    }
    fs::remove_all(root);
    return 0;
}
