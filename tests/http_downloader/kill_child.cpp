// A stand-in for the program in the kill test: an HTTP engine over the given
// folders that starts one download, writes its id to ID_FILE and then only waits, to be
// killed while it downloads.
// Usage: http_kill_child PROGRAM_DIR DOWNLOAD_DIR URL ID_FILE

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "http_downloader/http_downloader.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    using namespace std::chrono_literals;
    sorvane::HttpEngineOptions options;
    options.connect_timeout = 1s;
    options.read_timeout = 1500ms;
    options.retry_delay = 100ms;
    options.program_dir = argv[1];
    sorvane::HTTPDownloader engine(argv[2], options);
    const std::string id = engine.add_download(argv[3]);
    // Written whole under another name first, so the test never reads half an id.
    const std::string id_file = argv[4];
    std::ofstream(id_file + ".new") << id;
    std::rename((id_file + ".new").c_str(), id_file.c_str());
    for (;;) std::this_thread::sleep_for(1s);
}
