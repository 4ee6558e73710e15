// Deleting 500 selected rows: how long the UI thread takes to take the rows
// out and start the workers, and the longest UI-thread stall (a 1 ms timer)
// while the 500 delete workers run against the simulation engine, which
// rewrites its task file on every removal. Run by hand: ./bin/delete_bench
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "core/format.h"
#include "tarvel/engines/torrent_downloader_fallback.h"
#include "tarvel/gui/main_window.h"
#include "tarvel/gui/task_list_model.h"
#include "tarvel/gui/window_parts.h"
#include "tarvel/gui/window_shared.h"

using namespace sorvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 500;
constexpr int kRuns = 5;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Run {
    double ui_call_ms = 0;    // btn_delete_all on the UI thread, question to last worker started
    double rows_gone_ms = 0;  // until the list holds none of the rows
    double max_stall_ms = 0;  // longest gap of the 1 ms timer while the workers ran
    double workers_ms = 0;    // until every worker has ended and its messages are drained
};

Run one_run(const std::filesystem::path& scratch, int round) {
    const auto dir = scratch / ("run" + std::to_string(round));
    std::filesystem::create_directories(dir);
    AppServices s;
    s.engines.torrent_available = true;
    const std::string program_dir = dir.string();
    s.engines.make_torrent_engine = [program_dir](const std::string& folder) {
        return std::unique_ptr<BitTorrentEngine>(new TorrentDownloaderFallback(folder, program_dir));
    };
    s.engines.format_size = &format_size;
    s.engines.format_speed = &format_speed;
    s.program_dir = program_dir;
    s.default_download_dir = (dir / "dl").string();
    s.message_box = [](QWidget*, BoxKind, const std::string&, const std::string&) {};
    s.ask_yes_no = [](QWidget*, const std::string&, const std::string&) { return true; };
    s.exit_process = [](int) {};
    SimpleTorrentDownloaderGUI window(std::move(s));
    while (!window.state()._core_ready) QTest::qWait(10);
    // Filled by one restore, which writes the task file once (its lines go to /dev/null).
    Json saved = Json::array();
    for (int i = 0; i < kRows; ++i) {
        saved.push_back(Json{{"magnet", "magnet:?xt=urn:btih:" + std::to_string(100000 + i)}, {"status", "downloading"}});
    }
    std::fflush(stdout);
    const int saved_stdout = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
    window.shared()->downloader()->restore_tasks(saved);
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    while (window.widgets().task_model->rowCount() < kRows) QTest::qWait(20);
    window.select_ids(window.widgets().task_model->ids());

    Run run;
    Clock::time_point last = Clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        run.max_stall_ms = std::max(run.max_stall_ms, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    tick.start(1);
    QTest::qWait(50);
    run.max_stall_ms = 0;

    // The collector thread counts as a background thread too: wait for the
    // count to come back to what it was before the delete.
    const int threads_before = window.shared()->background_threads->load();
    const auto t0 = Clock::now();
    window.widgets().delete_all_btn->click();
    run.ui_call_ms = ms_since(t0);
    if (window.widgets().task_model->rowCount() == 0) run.rows_gone_ms = run.ui_call_ms;
    last = Clock::now();
    while (window.shared()->background_threads->load() > threads_before || !window.shared()->message_queue.empty()) QTest::qWait(1);
    run.workers_ms = ms_since(t0);
    QTest::qWait(300);  // the refreshes after the last messages
    tick.stop();
    window.shared()->collector_running = false;
    window.shared()->collector_wake.set();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const auto scratch = std::filesystem::temp_directory_path() / ("delete_bench_" + std::to_string(getpid()));
    std::vector<Run> runs;
    for (int r = 0; r < kRuns; ++r) runs.push_back(one_run(scratch, r));
    std::printf("deleting %d selected rows (\"彻底删除\", simulation engine), %d runs:\n", kRows, kRuns);
    for (const Run& r : runs)
        std::printf("  rows gone after %.2f ms (UI call %.2f ms); longest UI stall %.2f ms; workers done in %.0f ms\n",
                    r.rows_gone_ms, r.ui_call_ms, r.max_stall_ms, r.workers_ms);
    std::filesystem::remove_all(scratch);
    return 0;
}
