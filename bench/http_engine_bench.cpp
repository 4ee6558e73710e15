// Where the user waits on the HTTP engine:
//
//   http_engine_bench adds     with 100, 1,000 and 5,000 paused tasks held:
//                              300 adds (8 adder threads) of one name into a
//                              folder that already holds 300 files of that
//                              name's sequence, against a loopback server,
//                              while one reader calls get_download_status of
//                              a held task (its time is the wait for the
//                              engine's lock) and another get_all_downloads,
//                              each in a loop: their longest calls.
//   http_engine_bench restore  restore_tasks of 100, 1,000 and 5,000 saved
//                              tasks whose temporary files exist; the task
//                              file must be the same afterwards.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json_file.h"
#include "http_downloader/http_downloader.h"
#include "support/http_test_server.h"
#include "support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using sorvane::Json;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

Json saved_entry(const std::filesystem::path& folder, int i);

// Restores `count` saved tasks quietly (one console line per task).
int quiet_restore(sorvane::HTTPDownloader& engine, const Json& tasks) {
    std::fflush(stdout);
    const int saved_stdout = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
    const int restored = engine.restore_tasks(tasks);
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    return restored;
}

struct Waits {
    std::vector<double> ms;
    double longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double median() {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
};

int bench_adds_with_held(int held) {
    sorvane::test::ScratchDir root("bench-adds");
    const auto downloads = root / "downloads";
    std::filesystem::create_directories(downloads);
    constexpr int kExisting = 300, kAdds = 300, kAdders = 8;
    sorvane::test::write_file(downloads / "file.bin", "x");
    for (int i = 1; i < kExisting; ++i) sorvane::test::write_file(downloads / ("file_" + std::to_string(i) + ".bin"), "x");
    sorvane::test::HttpTestServer server([](const sorvane::test::SeenRequest& req) {
        auto r = sorvane::test::ScriptedResponse::text(200, std::string(1000, 'b'));
        if (req.method == "GET") r.stall_after = 10;  // tasks keep their names while the adds run
        return r;
    });
    sorvane::HttpEngineOptions options;
    // The task file goes to memory where it can, so that the figures show
    // the engine's own work rather than the disk's time to force each save.
    std::filesystem::path program_dir = root / "program";
    if (std::filesystem::is_directory("/dev/shm")) {
        program_dir = "/dev/shm/sorvane-bench-" + std::to_string(getpid()) + "-" + std::to_string(held);
    }
    std::filesystem::create_directories(program_dir);
    options.program_dir = program_dir.string();
    options.read_timeout = std::chrono::seconds(60);
    auto engine_holder = std::make_unique<sorvane::HTTPDownloader>(downloads.string(), options);
    sorvane::HTTPDownloader& engine = *engine_holder;

    // The tasks already held: paused ones, restored from a task file.
    const auto held_dir = root / "held";
    std::filesystem::create_directories(held_dir);
    Json tasks = Json::array();
    for (int i = 0; i < held; ++i) {
        tasks.push_back(saved_entry(held_dir, i));
        sorvane::test::write_file(held_dir / (".task" + std::to_string(i) + ".bin.part"), "data");
    }
    if (quiet_restore(engine, tasks) != held) {
        std::fprintf(stderr, "restore of %d held tasks failed\n", held);
        return 1;
    }
    const std::string one_id = held > 0 ? "http_1700000000000_0" : "";

    std::atomic<bool> adding{true};
    Waits all_waits, one_waits;
    // The collector's call: a copy of every task.
    std::thread all_reader([&] {
        while (adding) {
            const auto t = Clock::now();
            (void)engine.get_all_downloads();
            all_waits.ms.push_back(ms_since(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The UI thread's call for one task: almost all of its time is the wait for the lock.
    std::thread one_reader([&] {
        while (adding && !one_id.empty()) {
            const auto t = Clock::now();
            (void)engine.get_download_status(one_id);
            one_waits.ms.push_back(ms_since(t));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto t0 = Clock::now();
    std::atomic<int> next{0};
    std::vector<std::thread> adders;
    for (int a = 0; a < kAdders; ++a) {
        adders.emplace_back([&] {
            while (next.fetch_add(1) < kAdds) engine.add_download(server.url("/file.bin"));
        });
    }
    for (auto& t : adders) t.join();
    const double total = ms_since(t0);
    adding = false;
    all_reader.join();
    one_reader.join();
    std::printf("adds, %5d tasks held: %d adds (%d adders, %d names taken) in %6.0f ms; "
                "get_download_status longest %6.2f ms (median %.3f, %zu calls); "
                "get_all_downloads longest %6.2f ms (median %.2f, %zu calls)\n",
                held, kAdds, kAdders, kExisting, total, one_waits.longest(), one_waits.median(), one_waits.ms.size(),
                all_waits.longest(), all_waits.median(), all_waits.ms.size());
    std::fflush(stdout);
    // The engine ends its transfers (and may save) before its folder goes.
    engine_holder.reset();
    std::error_code ec;
    if (program_dir != root / "program") std::filesystem::remove_all(program_dir, ec);
    return 0;
}

int bench_adds() {
    int failures = 0;
    for (int held : {100, 1000, 5000}) failures += bench_adds_with_held(held);
    return failures == 0 ? 0 : 1;
}

// Builds one paused task as the task file holds it. The temp_path must name the file bench_restore
// creates for the same index, for example .task7.bin.part for 7; the two names are built
// separately, so change them together. The progress is a percentage: 400 of 100000 bytes is 0.4.
Json saved_entry(const std::filesystem::path& folder, int i) {
    const std::string name = "task" + std::to_string(i) + ".bin";
    return Json{{"download_id", "http_1700000000000_" + std::to_string(i)},
                {"url", "http://127.0.0.1:9/" + name},
                {"filename", name},
                {"save_path", folder.string()},
                {"file_path", (folder / name).string()},
                {"temp_path", (folder / ("." + name + ".part")).string()},
                {"total_size", 100000},
                {"downloaded_size", 400},
                {"status", "paused"},
                {"progress", 0.4},
                {"supports_resume", true}};
}

// Each count gets a new scratch folder, task file and engine, so no size inherits tasks from the
// one before. Only restore_tasks is timed; writing the files, building the engine and load_tasks
// come before the clock starts.
int bench_restore() {
    int failures = 0;
    for (int count : {100, 1000, 5000}) {
        sorvane::test::ScratchDir root("bench-restore");
        const auto downloads = root / "downloads";
        std::filesystem::create_directories(downloads);
        std::filesystem::create_directories(root / "program");
        Json tasks = Json::array();
        for (int i = 0; i < count; ++i) {
            tasks.push_back(saved_entry(downloads, i));
            sorvane::test::write_file(downloads / (".task" + std::to_string(i) + ".bin.part"), "data");
        }
        std::string error;
        sorvane::write_json_atomic(root / "program" / ".http_tasks.json", tasks, &error);
        // Read back from the disk rather than taken from the Json value, so that the later check
        // compares the file byte for byte with what was there before the engine was built.
        const std::string before = sorvane::test::read_file(root / "program" / ".http_tasks.json");
        sorvane::HttpEngineOptions options;
        options.program_dir = (root / "program").string();
        sorvane::HTTPDownloader engine(downloads.string(), options);
        const Json loaded = engine.load_tasks();
        // The restore prints one line per task; they go to /dev/null here.
        std::fflush(stdout);
        // Keeps a second descriptor for the real stdout, so that it can be put back after the
        // restore. The flush above must come first, or text still in the buffer would end up in
        // /dev/null.
        const int saved_stdout = dup(1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(devnull);
        const auto t0 = Clock::now();
        const int restored = engine.restore_tasks(loaded);
        const double ms = ms_since(t0);
        // Flushed while descriptor 1 still points to /dev/null; after the swap back, buffered
        // restore lines would appear on the real stdout. The time has already been taken, so the
        // flush is not in it.
        std::fflush(stdout);
        dup2(saved_stdout, 1);
        close(saved_stdout);
        const bool same = sorvane::test::read_file(root / "program" / ".http_tasks.json") == before;
        std::fprintf(stderr, "restore: %5d tasks -> %5d restored in %8.1f ms; task file unchanged: %s\n", count, restored,
                     ms, same ? "yes" : "NO");
        // A size counts as one failure at most, whichever check it misses. The time limit of 500
        // ms holds for 1,000 tasks only; the times for 100 and 5,000 are printed without being
        // judged.
        if (!same || restored != count || (count == 1000 && ms > 500)) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

// Without an argument the mode is empty, matches neither name and ends in the usage line with exit
// code 2, distinct from the 1 of a failed restore check.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "adds") return bench_adds();
    if (mode == "restore") return bench_restore();
    std::fprintf(stderr, "usage: %s adds|restore\n", argv[0]);
    return 2;
}
