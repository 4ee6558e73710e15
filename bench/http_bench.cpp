// Downloads with the HTTP engine and prints how long the whole run took
// (probe, transfer, merge and rename of every task), the CPU seconds of the
// process and its peak RSS.
//
//   http_bench URL OUTPUT_FOLDER          one download
//   http_bench --list FILE OUTPUT_FOLDER  every URL of FILE (one a line),
//                                         each added on a thread of its own at once
//
// Run by bench/run_http_bench.sh against nginx on 127.0.0.1.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/download_status.h"
#include "http_downloader/http_downloader.h"

namespace {

// Sums the user and system time of the whole process. Seconds and microseconds are added
// separately, so no carry is needed: 1 s 700000 us of user time and 0 s 600000 us of system time
// give 1 + 1.3 = 2.3.
double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Both conditions must hold, and the comparison is strict: a file of exactly two chunks counts as
// a single connection. main uses the answer to decide whether to look for the start of a merge and
// whether to count ranges.
bool multi_connection(const sorvane::Json& st) {
    return sorvane::js_bool(st, "supports_resume") &&
           sorvane::js_int(st, "total_size") > 2 * sorvane::HTTPDownloader::CHUNK_SIZE;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> urls;
    std::filesystem::path out;
    if (argc == 4 && std::string(argv[1]) == "--list") {
        std::ifstream list(argv[2]);
        for (std::string line; std::getline(list, line);) {
            // Empty lines are dropped so that a blank line at the end of the list does not become
            // a task of its own.
            if (!line.empty()) urls.push_back(line);
        }
        out = argv[3];
    } else if (argc == 3) {
        urls.push_back(argv[1]);
        out = argv[2];
    } else {
        std::fprintf(stderr, "usage: %s URL OUTPUT_FOLDER | %s --list FILE OUTPUT_FOLDER\n", argv[0], argv[0]);
        return 2;
    }
    std::filesystem::create_directories(out / "program");
    sorvane::HttpEngineOptions options;
    options.program_dir = (out / "program").string();

    // The clock starts before the engine is built and is read after its block has closed, so
    // set-up and shutdown of the engine are part of the reported seconds.
    const auto t0 = std::chrono::steady_clock::now();
    const auto since_start = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    int completed = 0;
    std::string error;
    std::int64_t bytes = 0;
    int connections = 1;
    // Negative means not seen; the output line leaves merge_started_at out in that case.
    double merge_started = -1;  // one multi-connection download: when the temporary file appeared
    {
        sorvane::HTTPDownloader engine(out.string(), options);
        // Sized before the threads start: each adder writes only its own element and the vector
        // never reallocates, so no lock is needed.
        std::vector<std::string> ids(urls.size());
        std::vector<std::thread> adders;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            // The index is captured by value because the loop goes on changing it; everything else
            // is captured by reference and outlives the threads, which are joined below.
            adders.emplace_back([&, i] {
                try {
                    // An exception leaving a thread would end the process. A failed add leaves its
                    // id empty instead; the wait loop skips it, and completed then stays below the
                    // number of tasks, which makes the run report failed.
                    ids[i] = engine.add_download(urls[i]);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                }
            });
        }
        for (auto& t : adders) t.join();
        // Tasks are waited for one after another while the others go on running. One that has
        // already ended leaves its loop at the first reading, so the order costs next to nothing.
        for (const auto& id : ids) {
            if (id.empty()) continue;
            for (;;) {
                const sorvane::Json st = engine.get_download_status(id);
                const std::string status = sorvane::js_text(st, "status");
                if (urls.size() == 1 && merge_started < 0 && multi_connection(st) &&
                    std::filesystem::exists(sorvane::js_text(st, "temp_path"))) {
                    merge_started = since_start();
                }
                if (status != "downloading") {
                    if (status == "completed") ++completed;
                    if (error.empty()) error = sorvane::js_text(st, "error");
                    bytes += sorvane::js_int(st, "total_size");
                    if (urls.size() == 1 && multi_connection(st)) {
                        connections = static_cast<int>(
                            sorvane::HTTPDownloader::split_ranges(sorvane::js_int(st, "total_size")).size());
                    }
                    break;
                }
                // The polling runs in the measured process, so it adds to the CPU figure. A single
                // download is polled more often because the merge time can be no finer than this
                // interval.
                std::this_thread::sleep_for(std::chrono::milliseconds(urls.size() == 1 ? 5 : 20));
            }
        }
    }
    const double seconds = since_start();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const int total = static_cast<int>(urls.size());
    std::printf("status=%s seconds=%.3f cpu_seconds=%.3f bytes=%lld tasks=%d completed=%d connections=%d "
                "peak_rss_kib=%ld",
                completed == total ? "completed" : "failed", seconds, cpu_seconds(usage),
                static_cast<long long>(bytes), total, completed, connections, usage.ru_maxrss);
    if (merge_started >= 0) std::printf(" merge_started_at=%.3f", merge_started);
    if (!error.empty()) std::printf(" error=%s", error.c_str());
    std::printf("\n");
    return completed == total ? 0 : 1;
}
