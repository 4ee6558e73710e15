// Downloads one URL with the HTTP engine and prints how long the whole task
// took (probe, transfer, merge and rename) and the process's peak RSS.
//
//   http_bench URL OUTPUT_FOLDER
//
// Run by bench/run_http_bench.sh against nginx on 127.0.0.1.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/download_status.h"
#include "http_downloader/http_downloader.h"

static bool connections_hint(const sorvane::Json& st) {
    return sorvane::js_bool(st, "supports_resume") && sorvane::js_int(st, "total_size") > 2 * sorvane::HTTPDownloader::CHUNK_SIZE;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::filesystem::path out = argv[2];
    std::filesystem::create_directories(out / "program");
    sorvane::HttpEngineOptions options;
    options.program_dir = (out / "program").string();

    const auto t0 = std::chrono::steady_clock::now();
    std::string status, error;
    std::int64_t size = 0;
    int connections = 1;
    double merge_started = -1;  // when the temporary file appeared (multi-connection: the merge began)
    {
        sorvane::HTTPDownloader engine(out.string(), options);
        const std::string id = engine.add_download(url);
        for (;;) {
            const sorvane::Json st = engine.get_download_status(id);
            status = sorvane::js_text(st, "status");
            if (merge_started < 0 && connections_hint(st) && std::filesystem::exists(sorvane::js_text(st, "temp_path"))) {
                merge_started = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            }
            if (status != "downloading") {
                error = sorvane::js_text(st, "error");
                size = sorvane::js_int(st, "total_size");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (size > 2 * sorvane::HTTPDownloader::CHUNK_SIZE && sorvane::js_bool(engine.get_download_status(id), "supports_resume"))
            connections = static_cast<int>(sorvane::HTTPDownloader::split_ranges(size).size());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("status=%s seconds=%.3f bytes=%lld connections=%d peak_rss_kib=%ld", status.c_str(), seconds,
                static_cast<long long>(size), connections, usage.ru_maxrss);
    if (merge_started >= 0) std::printf(" merge_started_at=%.3f", merge_started);
    if (!error.empty()) std::printf(" error=%s", error.c_str());
    std::printf("\n");
    return status == "completed" ? 0 : 1;
}
