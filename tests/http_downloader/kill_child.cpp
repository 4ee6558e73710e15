// A stand-in for the program in the kill test: an HTTP engine over the given
// folders that starts one download, prints its id and then only waits, to be
// killed while it downloads.
// Usage: http_kill_child PROGRAM_DIR DOWNLOAD_DIR URL

#include <chrono>
#include <cstdio>
#include <thread>

#include "http_downloader/http_downloader.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    using namespace std::chrono_literals;
    sorvane::HttpEngineOptions options;
    options.connect_timeout = 1s;
    options.read_timeout = 1500ms;
    options.retry_delay = 100ms;
    options.program_dir = argv[1];
    sorvane::HTTPDownloader engine(argv[2], options);
    const std::string id = engine.add_download(argv[3]);
    std::printf("%s\n", id.c_str());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(1s);
}
