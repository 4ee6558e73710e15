// The BitTorrent engine's adds, run by hand: add_magnet_link one after
// another up to 100, 1,000 and 5,000 held tasks (no peers, all on 127.0.0.1),
// each add saving the task file, against the floor of the same adds: a bare
// session's add_torrent of the same magnet links, each followed by one forced
// write of a task file of one entry. In each round the two run in turn, the
// one first that went second before; ratios within each round, medians.
// Meanwhile a status reader asks the engine for a task's status every 0.2 ms
// and its longest wait is kept per stretch of adds; beside it, the same
// reader's longest wait for a lock nobody else takes during the floor's run
// (what the machine itself costs a reader).
// Console lines go to stdout; the figures go to stderr:
//   torrent_add_bench [rounds] > /dev/null

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include "core/json_file.h"
#include "support/loopback_profiles.h"
#include "support/lt_seeder.h"
#include "torrent_downloader/torrent_downloader.h"
#include "torrent_store/torrent_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSizes[] = {100, 1000, 5000};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string magnet(int n) {
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040x", n + 1);
    return std::string("magnet:?xt=urn:btih:") + hash + "&dn=task" + std::to_string(n);
}

// Seconds to reach each size, and a reader's longest wait (ms) during the
// adds of each stretch (0 -> 100, 100 -> 1,000, 1,000 -> 5,000).
struct Run {
    double seconds[3] = {0, 0, 0};
    double longest_wait[3] = {0, 0, 0};
};

// A reader that calls `read` every 0.2 ms and keeps its longest wait in the
// stretch that `stretch` names.
class Reader {
public:
    template <class Read>
    explicit Reader(Run& run, Read read)
        : thread_([this, &run, read] {
              while (!done_.load()) {
                  const auto start = Clock::now();
                  read();
                  const double waited = seconds_since(start) * 1000.0;
                  double& longest = run.longest_wait[stretch.load()];
                  longest = std::max(longest, waited);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~Reader() {
        done_.store(true);
        thread_.join();
    }
    std::atomic<int> stretch{0};

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

Run engine_run(const fs::path& root) {
    Run run;
    {
        sorvane::TorrentDownloader engine((root / "dl").string(),
                                          sorvane::test::loopback_torrent_options(root / "program"));
        Reader reader(run, [&engine] { engine.get_download_status("0000000000000000000000000000000000000000"); });
        const auto start = Clock::now();
        int added = 0;
        for (int s = 0; s < 3; ++s) {
            reader.stretch.store(s);
            for (; added < kSizes[s]; ++added) {
                if (!engine.add_magnet_link(magnet(added))) {
                    std::fprintf(stderr, "engine refused %s\n", magnet(added).c_str());
                    std::exit(1);
                }
            }
            run.seconds[s] = seconds_since(start);
        }
    }
    fs::remove_all(root);
    return run;
}

Run floor_run(const fs::path& root) {
    Run run;
    lt::settings_pack pack = sorvane::test::loopback_session_settings();
    pack.set_int(lt::settings_pack::active_downloads, -1);
    pack.set_int(lt::settings_pack::active_seeds, -1);
    {
        lt::session session{lt::session_params(pack)};
        std::mutex lock;
        Reader reader(run, [&lock] { std::lock_guard<std::mutex> guard(lock); });
        const std::string program = (root / "program").string();
        const std::string folder = (root / "dl").string();
        const auto start = Clock::now();
        int added = 0;
        for (int s = 0; s < 3; ++s) {
            reader.stretch.store(s);
            for (; added < kSizes[s]; ++added) {
                lt::add_torrent_params params = lt::parse_magnet_uri(magnet(added));
                params.save_path = folder;
                session.add_torrent(std::move(params));
                sorvane::Json entry = sorvane::Json::array();
                entry.push_back(sorvane::store::saved_task(std::to_string(added), sorvane::Json{{"magnet", magnet(added)}},
                                                           folder));
                std::string error;
                if (!sorvane::store::write_tasks_file(program, entry, &error)) {
                    std::fprintf(stderr, "write failed: %s\n", error.c_str());
                    std::exit(1);
                }
            }
            run.seconds[s] = seconds_since(start);
        }
    }
    fs::remove_all(root);
    return run;
}

double exponent(double t1, int n1, double t2, int n2) { return std::log(t2 / t1) / std::log(double(n2) / n1); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path root = fs::temp_directory_path() / ("sorvane-add-bench-" + std::to_string(::getpid()));
    std::vector<Run> engine_runs, floor_runs;
    std::vector<double> ratios[3];
    for (int i = 0; i < rounds; ++i) {
        Run e, f;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (i % 2 == 0)) {
                e = engine_run(root / "engine");
            } else {
                f = floor_run(root / "floor");
            }
        }
        for (int s = 0; s < 3; ++s) ratios[s].push_back(e.seconds[s] / f.seconds[s]);
        std::fprintf(stderr, "round %d (%s first): engine %.2f / %.2f / %.2f s, floor %.2f / %.2f / %.2f s\n", i + 1,
                     i % 2 == 0 ? "engine" : "floor", e.seconds[0], e.seconds[1], e.seconds[2], f.seconds[0],
                     f.seconds[1], f.seconds[2]);
        engine_runs.push_back(e);
        floor_runs.push_back(f);
    }
    auto med = [](const std::vector<Run>& runs, auto field) {
        std::vector<double> v;
        for (const Run& r : runs) v.push_back(field(r));
        return median(v);
    };
    std::fprintf(stderr,
                 "\nadd_magnet_link one after another against a bare session's add_torrent plus one forced write of a "
                 "one-entry file each (medians of %d rounds, order rotated, ratio within each round)\n",
                 rounds);
    std::fprintf(stderr, "%8s %12s %12s %10s %8s %16s %16s\n", "tasks", "engine s", "floor s", "ms/add", "ratio",
                 "reader wait ms", "beside the floor");
    double engine_s[3], floor_s[3];
    for (int s = 0; s < 3; ++s) {
        engine_s[s] = med(engine_runs, [s](const Run& r) { return r.seconds[s]; });
        floor_s[s] = med(floor_runs, [s](const Run& r) { return r.seconds[s]; });
        const int from = s == 0 ? 0 : kSizes[s - 1];
        const double stretch_engine = med(engine_runs, [s](const Run& r) {
            return s == 0 ? r.seconds[0] : r.seconds[s] - r.seconds[s - 1];
        });
        std::fprintf(stderr, "%8d %12.2f %12.2f %10.2f %8.2f %16.2f %16.2f%s\n", kSizes[s], engine_s[s], floor_s[s],
                     1000.0 * stretch_engine / (kSizes[s] - from), median(ratios[s]),
                     med(engine_runs, [s](const Run& r) { return r.longest_wait[s]; }),
                     med(floor_runs, [s](const Run& r) { return r.longest_wait[s]; }),
                     median(ratios[s]) <= 10.0 ? "" : "  (goal: ratio <= 10)");
    }
    std::fprintf(stderr, "(ms/add: the adds of that stretch only; reader wait: the longest in that stretch)\n");
    for (int s = 1; s < 3; ++s) {
        std::fprintf(stderr, "growth exponent %d -> %d: engine %.2f, floor %.2f\n", kSizes[s - 1], kSizes[s],
                     exponent(engine_s[s - 1], kSizes[s - 1], engine_s[s], kSizes[s]),
                     exponent(floor_s[s - 1], kSizes[s - 1], floor_s[s], kSizes[s]));
    }
    fs::remove_all(root);
    return 0;
}
