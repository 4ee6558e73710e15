// Where the user waits on the BitTorrent engine, run by hand:
//   1. restore_tasks at start-up for 100, 1,000 and 5,000 saved tasks (median
//      of 3), next to the same number of add_torrent calls on a bare library
//      session (the library's own share) and to re-adding the same tasks one
//      add_magnet_link at a time (each add saves the task file), with the
//      resulting task files compared;
//   2. the longest wait of a status reader (get_download_status) while 300
//      magnet links are added from another thread.
// Console lines go to stdout; the figures go to stderr:
//   torrent_restore_bench > /dev/null
// With a count as argument only restore_tasks of that many tasks is run (for
// a profiler); with "wait" only the status reader's wait is measured.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string magnet(int n) {
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040x", n + 1);
    return std::string("magnet:?xt=urn:btih:") + hash + "&dn=task" + std::to_string(n);
}

// A task file of `count` unfinished tasks, as the previous run saved it.
sorvane::Json saved_tasks(int count, const fs::path& folder) {
    sorvane::Json tasks = sorvane::Json::array();
    for (int i = 0; i < count; ++i) {
        sorvane::Json t = sorvane::Json::object();
        t["download_id"] = magnet(i).substr(20, 40);
        t["magnet"] = magnet(i);
        t["status"] = "downloading";
        t["progress"] = 12.5;
        t["name"] = "task" + std::to_string(i);
        t["size"] = 1048576;
        t["save_path"] = folder.string();
        t["seeding_stopped"] = false;
        t["completed_time"] = nullptr;
        tasks.push_back(t);
    }
    return tasks;
}

std::string file_text(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Seconds for restore_tasks (or, with `one_by_one`, for the same adds made
// one add_magnet_link at a time); the task file afterwards goes to `file`.
double restore_run(int count, const fs::path& root, bool one_by_one, std::string& file) {
    const fs::path program = root / "program";
    const fs::path folder = root / "dl";
    fs::create_directories(program);
    sorvane::write_json_atomic(program / ".tasks.json", saved_tasks(count, folder));
    double elapsed = 0;
    {
        sorvane::TorrentDownloader engine(folder.string(), sorvane::test::loopback_torrent_options(program));
        const sorvane::Json pending = engine.pending_tasks();
        const auto start = Clock::now();
        if (one_by_one) {
            for (const auto& entry : pending) {
                engine.add_magnet_link(entry["magnet"].get<std::string>(), entry["save_path"].get<std::string>());
            }
        } else {
            engine.restore_tasks(pending);
        }
        elapsed = seconds_since(start);
    }
    file = file_text(program / ".tasks.json");
    fs::remove_all(root);
    return elapsed;
}

// Seconds for `count` add_torrent calls of the same magnet links on a bare
// session on loopback, with the engine's unlimited active torrents.
double bare_adds(int count, const fs::path& root) {
    lt::settings_pack pack = sorvane::test::loopback_session_settings();
    pack.set_int(lt::settings_pack::active_downloads, -1);
    pack.set_int(lt::settings_pack::active_seeds, -1);
    double elapsed = 0;
    {
        lt::session session{lt::session_params(pack)};
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            lt::add_torrent_params params = lt::parse_magnet_uri(magnet(i));
            params.save_path = (root / "dl").string();
            session.add_torrent(std::move(params));
        }
        elapsed = seconds_since(start);
    }
    fs::remove_all(root);
    return elapsed;
}

double median3(const std::function<double()>& run) {
    std::vector<double> v = {run(), run(), run()};
    std::sort(v.begin(), v.end());
    return v[1];
}

// The longest and the 99th-percentile wait of one status reader, in ms,
// while another thread adds `adds` magnet links.
void reader_wait(int adds, const fs::path& root, double& longest, double& p99, double& add_seconds) {
    const fs::path program = root / "program";
    sorvane::TorrentDownloader engine((root / "dl").string(), sorvane::test::loopback_torrent_options(program));
    std::atomic<bool> done{false};
    std::vector<double> waits;
    std::thread reader([&] {
        while (!done.load()) {
            const auto start = Clock::now();
            engine.get_download_status("0000000000000000000000000000000000000000");
            waits.push_back(seconds_since(start) * 1000.0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < adds; ++i) engine.add_magnet_link(magnet(100000 + i));
    add_seconds = seconds_since(start);
    done.store(true);
    reader.join();
    std::sort(waits.begin(), waits.end());
    longest = waits.empty() ? 0 : waits.back();
    p99 = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
    fs::remove_all(root);
}

void restore_table(const fs::path& root) {
    std::fprintf(stderr, "restore of saved BitTorrent tasks (loopback profile, no peers)\n");
    std::fprintf(stderr, "%8s %14s %18s %20s %10s\n", "tasks", "restore_tasks", "bare add_torrent",
                 "one add at a time", "same file");
    for (const int count : {100, 1000, 5000}) {
        std::string restored_file, added_file;
        const double restore = median3([&] { return restore_run(count, root / "run", false, restored_file); });
        const double bare = median3([&] { return bare_adds(count, root / "bare"); });
        // One add at a time writes the file for every add (once each, no median).
        const double added = restore_run(count, root / "run", true, added_file);
        std::fprintf(stderr, "%8d %12.3f s %16.3f s %18.3f s %10s\n", count, restore, bare, added,
                     restored_file == added_file ? "yes" : "NO");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = fs::temp_directory_path() / ("sorvane-restore-bench-" + std::to_string(::getpid()));
    const bool wait_only = argc > 1 && std::string(argv[1]) == "wait";
    if (argc > 1 && !wait_only) {
        std::string file;
        const int count = std::atoi(argv[1]);
        std::fprintf(stderr, "restore_tasks of %d tasks: %.3f s\n", count, restore_run(count, root / "run", false, file));
        fs::remove_all(root);
        return 0;
    }
    if (!wait_only) restore_table(root);
    double longest = 0, p99 = 0, add_seconds = 0;
    reader_wait(300, root / "wait", longest, p99, add_seconds);
    std::fprintf(stderr, "\n300 adds in %.3f s; status reader wait: longest %.2f ms, 99th percentile %.2f ms\n",
                 add_seconds, longest, p99);
    fs::remove_all(root);
    return 0;
}
