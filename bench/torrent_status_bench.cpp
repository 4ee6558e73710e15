// The BitTorrent engine's status pass, run by hand: get_all_downloads with
// 100, 1,000 and 5,000 magnet tasks (no peers, all on 127.0.0.1) against the
// library's own query of every torrent's status on a bare session holding the
// same magnets and the engine's own settings. Each size has its own engine
// and session; each round times every size, and at each size both, the one
// first that went second in the round before. The ratio is taken within each
// round and the medians are reported with the growth exponent of each from
// one size to the next (1.0: the cost per task stays flat).
// Usage: torrent_status_bench [rounds] [largest size] [apart]
//        (apart: all rounds of one size before the next, each size's data
//        staying in the caches from one of its passes to the next)
//        torrent_status_bench profile [tasks] [passes]   (the engine alone, for perf)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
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

// Tasks `from` to `to` - 1 as a saved task file holds them: the engine takes
// them in through restore_tasks, which saves once at its end.
sorvane::Json saved_tasks(int from, int to) {
    sorvane::Json tasks = sorvane::Json::array();
    for (int i = from; i < to; ++i) {
        sorvane::Json t = sorvane::Json::object();
        t["magnet"] = magnet_of(i);
        t["status"] = "downloading";
        t["progress"] = 0.0;
        tasks.push_back(t);
    }
    return tasks;
}

double exponent(double t1, int n1, double t2, int n2) { return std::log(t2 / t1) / std::log(double(n2) / n1); }

int profile(int tasks, int passes, const fs::path& root) {
    sorvane::TorrentDownloader engine((root / "dl").string(), sorvane::test::loopback_torrent_options(root / "program"));
    const auto filled = Clock::now();
    engine.restore_tasks(saved_tasks(0, tasks));
    std::fprintf(stderr, "restored %d tasks in %.0f ms\n", tasks, ms_since(filled));
    std::vector<double> times;
    for (int i = 0; i < passes; ++i) {
        const auto start = Clock::now();
        const auto table = engine.get_all_downloads();
        times.push_back(ms_since(start));
    }
    std::fprintf(stderr, "%d tasks, %d passes: median %.2f ms\n", tasks, passes, median(times));
    return 0;
}

struct Figures {
    int size = 0;
    double engine = 0, library = 0, ratio = 0;
    double engine_all = 0, library_all = 0, ratio_all = 0;  // with the result's release
};

// One size: an engine holding `size` tasks and a bare session holding the
// same magnets, with what was measured of them.
struct Pair {
    Pair(int size, const fs::path& root)
        : size(size),
          engine((root / "dl").string(), sorvane::test::loopback_torrent_options(root / "program")),
          // The engine's loopback settings, so that both sessions keep the
          // same torrents active.
          bare(lt::session_params(engine.session_settings())) {
        if (engine.restore_tasks(saved_tasks(0, size)) != size) throw std::runtime_error("engine refused tasks");
        for (int i = 0; i < size; ++i) {
            lt::add_torrent_params params = lt::parse_magnet_uri(magnet_of(i));
            params.save_path = (root / "bare").string();
            bare.add_torrent(std::move(params));
        }
    }

    // One round: both timed, the engine first in rounds where `engine_first`.
    // Each call is timed alone, and with the release of what it returned
    // (what the caller's pass pays in all).
    void round(bool engine_first) {
        double e = 0, b = 0, e_all = 0, b_all = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == engine_first) {
                const auto start = Clock::now();
                std::size_t listed = 0;
                {
                    const auto table = engine.get_all_downloads();
                    e = ms_since(start);
                    listed = table.size();
                }
                e_all = ms_since(start);
                if (static_cast<int>(listed) != size) throw std::runtime_error("engine lost tasks");
            } else {
                // The same flags as the engine's own query.
                const auto start = Clock::now();
                std::size_t listed = 0;
                {
                    const auto all = bare.get_torrent_status([](const lt::torrent_status&) { return true; }, {});
                    b = ms_since(start);
                    listed = all.size();
                }
                b_all = ms_since(start);
                if (static_cast<int>(listed) != size) throw std::runtime_error("bare session lost torrents");
            }
        }
        engine_ms.push_back(e);
        bare_ms.push_back(b);
        ratios.push_back(e / b);
        engine_all.push_back(e_all);
        bare_all.push_back(b_all);
        ratios_all.push_back(e_all / b_all);
    }

    Figures figures() const {
        return {size,
                median(engine_ms),
                median(bare_ms),
                median(ratios),
                median(engine_all),
                median(bare_all),
                median(ratios_all)};
    }

    const int size;
    sorvane::TorrentDownloader engine;
    lt::session bare;
    std::vector<double> engine_ms, bare_ms, ratios, engine_all, bare_all, ratios_all;
};

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return in ? one + " " + five + " " + fifteen : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = fs::temp_directory_path() / ("sorvane-status-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    if (argc > 1 && std::string(argv[1]) == "profile") {
        const int rc = profile(argc > 2 ? std::atoi(argv[2]) : 5000, argc > 3 ? std::atoi(argv[3]) : 200, root);
        fs::remove_all(root);
        return rc;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 5000;
    const bool apart = argc > 3 && std::string(argv[3]) == "apart";

    // Every size has its own engine and bare session, and each round times
    // all sizes one after the other (starting at another size each round):
    // a change in the machine's load during the run falls on all sizes
    // alike instead of on the last one, which the growth exponents would show.
    std::vector<std::unique_ptr<Pair>> pairs;
    std::string load_before;
    try {
        int n = 0;
        for (const int size : {100, 1000, 5000}) {
            if (size > largest) break;
            pairs.push_back(std::make_unique<Pair>(size, root / std::to_string(n++)));
        }
        load_before = load_average();
        if (apart) {
            for (const auto& pair : pairs) {
                for (int i = 0; i < rounds; ++i) pair->round(i % 2 == 0);
            }
        } else {
            for (int i = 0; i < rounds; ++i) {
                for (std::size_t k = 0; k < pairs.size(); ++k) pairs[(i + k) % pairs.size()]->round(i % 2 == 0);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        pairs.clear();
        fs::remove_all(root);
        return 1;
    }
    std::vector<Figures> figures;
    for (const auto& pair : pairs) figures.push_back(pair->figures());

    std::printf("get_all_downloads against the library's query of every torrent (medians of %d rounds, %s, order "
                "rotated, ratio within each round; load average %s before, %s after)\n",
                rounds, apart ? "one size after the other" : "every size in each round", load_before.c_str(),
                load_average().c_str());
    std::printf("%8s %12s %10s %12s %10s %8s   %s\n", "tasks", "engine ms", "us/task", "library ms", "us/task",
                "ratio", "with the release of the result: engine, library, ratio");
    for (const Figures& f : figures) {
        std::printf("%8d %12.2f %10.2f %12.2f %10.2f %8.2f   %.2f ms, %.2f ms, %.2f%s\n", f.size, f.engine,
                    1000.0 * f.engine / f.size, f.library, 1000.0 * f.library / f.size, f.ratio, f.engine_all,
                    f.library_all, f.ratio_all, f.ratio <= 2.0 ? "" : "  (goal: ratio <= 2.00)");
    }
    for (std::size_t i = 1; i < figures.size(); ++i) {
        const Figures& a = figures[i - 1];
        const Figures& b = figures[i];
        const double engine_growth = exponent(a.engine, a.size, b.engine, b.size);
        std::printf("growth exponent %d -> %d: engine %.2f, library %.2f (with the release: %.2f, %.2f)%s\n", a.size,
                    b.size, engine_growth, exponent(a.library, a.size, b.library, b.size),
                    exponent(a.engine_all, a.size, b.engine_all, b.size),
                    exponent(a.library_all, a.size, b.library_all, b.size),
                    engine_growth <= 1.1 ? "" : "  (goal: engine <= 1.10)");
    }
    pairs.clear();
    fs::remove_all(root);
    return 0;
}
