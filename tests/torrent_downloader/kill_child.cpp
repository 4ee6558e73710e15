// A stand-in for the program in the BitTorrent kill test: the engine in its
// loopback profile over the given folders adds one magnet link, writes the
// task's id to ID_FILE and then only waits, to be killed while it downloads.
// Usage: torrent_kill_child PROGRAM_DIR DOWNLOAD_DIR MAGNET ID_FILE

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/loopback_profiles.h"
#include "torrent_downloader/torrent_downloader.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    sorvane::TorrentDownloader engine(argv[2], sorvane::test::loopback_torrent_options(argv[1]));
    const auto added = engine.add_magnet(argv[3], std::nullopt);
    if (!added.id) return 3;
    // Written whole under another name first, so the test never reads half an id.
    const std::string id_file = argv[4];
    std::ofstream(id_file + ".new") << *added.id;
    std::rename((id_file + ".new").c_str(), id_file.c_str());
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
