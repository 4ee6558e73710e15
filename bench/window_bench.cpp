// Task-list benchmarks: one refresh of 5,000 rows on the UI thread, and one
// collector pass over 5,000 tasks. Run by hand: ./bin/window_bench
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include <QApplication>
#include <QTest>

#include "core/format.h"
#include "tarvel/engines/torrent_downloader_fallback.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/task_list_model.h"
#include "tarvel/gui/widgets.h"
#include "tarvel/gui/fake_engines.h"

using namespace sorvane;
using Clock = std::chrono::steady_clock;

namespace {

// make_tables writes this count out again in its fixed split at index 3000, so changing it moves
// only the number of HTTP tasks as long as it stays above 3000.
constexpr int kTasks = 5000;
// Odd, so that median_ms lands on a true middle value: 41 / 2 is index 20, with 20 samples on
// either side.
constexpr int kRuns = 41;

// Sorts its own copy, so the caller's samples keep their order. The vector must not be empty; with
// an even count the upper of the two middle values is returned.
double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The second clock reading comes after fn has returned, so destroying fn's locals and discarded
// results counts towards the time.
double time_ms(const std::function<void()>& fn) {
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs fn with the process's standard output sent to /dev/null (a restore
// prints one line per task).
void quietly(const std::function<void()>& fn) {
    // Text already buffered has to leave before descriptor 1 is redirected, or it would be lost to
    // /dev/null.
    std::fflush(stdout);
    // Keeps a second descriptor on the real output, the only way back to it once dup2 has replaced
    // descriptor 1.
    const int saved = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
    fn();
    // What fn printed may still sit in the stdio buffer; flushing while descriptor 1 is still
    // /dev/null keeps it from appearing after the restore.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

// 3,000 BitTorrent and 2,000 HTTP tasks; `round` changes every rate and progress.
void make_tables(int round, DownloadTable& bt, DownloadTable& http) {
    bt.clear();
    http.clear();
    for (int i = 0; i < kTasks; ++i) {
        // Stays within 0.0 to 99.9 in steps of 0.1. For i = 10, round 1 gives 71 % 1000 / 10.0 =
        // 7.1 and round 2 gives 7.2.
        const double p = (i * 7 + round) % 1000 / 10.0;
        char id[48];
        if (i < 3000) {
            // Forty zero-padded digits and the terminator take 41 of the 48 bytes, and the ids
            // sort in the order of i.
            std::snprintf(id, sizeof id, "%040d", i);
            bt.set(id, Json{{"status", i % 5 == 0 ? "seeding" : "downloading"},
                            {"name", "任务名称比较长的一个文件-" + std::to_string(i) + ".iso"},
                            {"progress", p},
                            {"size", 1.0e9 + i},
                            {"download_rate", 1000.0 * (round + i)},
                            {"upload_rate", 10.0 * (round + i)},
                            {"num_peers", (i + round) % 40},
                            {"save_path", "/downloads"}});
        } else {
            std::snprintf(id, sizeof id, "http_1766332800000_%d", i);
            http.set(id, Json{{"id", id},
                              {"status", i % 3 == 0 ? "paused" : "downloading"},
                              {"filename", "file-" + std::to_string(i) + ".bin"},
                              {"progress", p},
                              {"total_size", 5.0e7 + i},
                              {"speed", 500.0 * (round + i)},
                              {"save_path", "/downloads"}});
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to happen before QApplication is constructed, which is when Qt picks its platform
    // plugin. A value already in the environment wins, so the bench can also run on a real
    // display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The process id keeps the directories of simultaneous runs apart.
    const auto scratch = std::filesystem::temp_directory_path() / ("window_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);

    // --- collector pass: the engines' copies and the snapshot with its rows ---
    {
        DownloadTable bt, http;
        make_tables(1, bt, http);
        std::vector<double> build, pass;
        for (int r = 0; r < kRuns; ++r) {
            // The build consumes its tables by move, so each run needs new copies; making them
            // here leaves their cost out of the first figure, while the second lambda includes it.
            DownloadTable b = bt, h = http;  // what the engines hand out
            build.push_back(time_ms([&] { build_snapshot(std::move(b), std::move(h), &format_size, &format_speed); }));
            pass.push_back(time_ms([&] {
                DownloadTable b2 = bt, h2 = http;
                build_snapshot(std::move(b2), std::move(h2), &format_size, &format_speed);
            }));
        }
        std::printf("collector pass, %d tasks: snapshot and rows %.2f ms median; with the engines' copies %.2f ms\n",
                    kTasks, median_ms(build), median_ms(pass));

        // Filled the way start-up fills it: one restore, which writes the task file once.
        TorrentDownloaderFallback sim((scratch / "dl").string(), scratch.string());
        Json saved = Json::array();
        for (int i = 0; i < kTasks; ++i) {
            saved.push_back(Json{{"magnet", "magnet:?xt=urn:btih:" + std::to_string(i) + "&dn=t" + std::to_string(i)},
                                 {"status", "downloading"}});
        }
        // Declared outside quietly because the figure can only be printed once standard output is
        // back.
        double fill_ms = 0;
        quietly([&] { fill_ms = time_ms([&] { sim.restore_tasks(saved); }); });
        std::printf("simulation engine filled with %zu tasks by one restore in %.0f ms\n", sim.download_ids().size(),
                    fill_ms);
        // Each sample covers the engine's own get_all_downloads as well as the snapshot build,
        // with an empty HTTP table.
        std::vector<double> sim_pass;
        for (int r = 0; r < kRuns; ++r)
            sim_pass.push_back(time_ms([&] { build_snapshot(sim.get_all_downloads(), {}, &format_size, &format_speed); }));
        std::printf("collector pass over the simulation engine, %zu tasks: %.2f ms median\n", sim.download_ids().size(),
                    median_ms(sim_pass));
    }

    // --- refresh on the UI thread ---
    {
        auto bt = std::make_shared<test::FakeTorrentState>();
        AppServices s;
        s.engines.torrent_available = true;
        // The lambda holds its own shared pointer to the fake state, so the state lives as long as
        // the factory does.
        s.engines.make_torrent_engine = [bt](const std::string&) {
            return std::unique_ptr<BitTorrentEngine>(new test::FakeTorrentEngine(bt));
        };
        s.engines.format_size = &format_size;
        s.engines.format_speed = &format_speed;
        s.program_dir = scratch.string();
        s.default_download_dir = (scratch / "dl").string();
        // Both callbacks do nothing, so a message box cannot hold up the run and an exit request
        // does not end the process before the remaining figures are printed.
        s.message_box = [](QWidget*, BoxKind, const std::string&, const std::string&) {};
        s.exit_process = [](int) {};
        const auto t0 = Clock::now();
        SimpleTorrentDownloaderGUI window(std::move(s));
        std::printf("window construction (built and shown, first in the process): %.1f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        while (!window.state()._core_ready) QTest::qWait(10);

        std::vector<std::shared_ptr<const TaskSnapshot>> snaps;
        // Rounds 1 and 2 give the same ids with different progress and rates. Both snapshots are
        // built ahead, so no refresh timing includes building one.
        for (int round = 0; round < 2; ++round) {
            DownloadTable b, h;
            make_tables(round + 1, b, h);
            snaps.push_back(build_snapshot(std::move(b), std::move(h), &format_size, &format_speed));
        }
        // Only a pointer is swapped under the lock. The vector keeps its own reference to both
        // snapshots, so replacing the cached one never destroys it.
        auto publish = [&](int k) {
            std::lock_guard<std::mutex> l(window.shared()->download_data_lock);
            window.shared()->download_data_cache = snaps[static_cast<std::size_t>(k)];
        };
        publish(0);
        const double first = time_ms([&] { window.update_downloads(); });
        QApplication::processEvents();
        // The refreshes below therefore run with two rows selected.
        window.select_ids({window.widgets().task_model->id_at(10), window.widgets().task_model->id_at(20)});

        std::vector<double> refresh, refresh_paint;
        for (int r = 0; r < kRuns; ++r) {
            publish((r + 1) % 2);  // every row's texts change
            refresh.push_back(time_ms([&] { window.update_downloads(); }));
            publish(r % 2);
            refresh_paint.push_back(time_ms([&] {
                window.update_downloads();
                window.widgets().root->repaint();
            }));
        }
        std::printf("refresh, %d rows (all changed): %.2f ms median; with the repaint %.2f ms; first fill %.2f ms\n",
                    window.widgets().task_model->rowCount(), median_ms(refresh), median_ms(refresh_paint), first);

        std::vector<double> filter_switch;
        // Even runs switch to "downloading" and odd ones back to "all", so the median mixes both
        // directions: six switches one way and five the other.
        for (int r = 0; r < 11; ++r) {
            filter_switch.push_back(time_ms([&] { window.set_filter(r % 2 ? "all" : "downloading"); }));
        }
        std::printf("filter switch, %d tasks: %.2f ms median\n", kTasks, median_ms(filter_switch));
        // The flag is cleared before the wake-up, so a thread woken by it reads the new value; the
        // other way round it could see the old one and wait again.
        window.shared()->collector_running = false;
        window.shared()->collector_wake.set();
    }
    // Both blocks have ended by now, so the simulation engine and the window are destroyed before
    // their directory is deleted.
    std::filesystem::remove_all(scratch);
    return 0;
}
