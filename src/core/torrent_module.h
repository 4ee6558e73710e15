#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/format.h"

namespace sorvane {

// How the BitTorrent engine reaches the network. The defaults are the
// production values; tests set every field to loopback.
struct TorrentEngineOptions {
    std::string program_dir;  // where the engine's files live; empty: the program directory
    std::string listen_interfaces = "0.0.0.0:6881,[::]:6881";
    bool enable_dht = true;
    bool enable_lsd = true;
    bool enable_upnp = true;
    bool enable_natpmp = true;
    std::optional<std::vector<std::string>> dht_bootstrap_nodes;  // none: the built-in nodes
    std::optional<std::vector<std::string>> public_trackers;      // none: the built-in trackers
    std::optional<std::vector<std::string>> echo_urls;  // none: the built-in echo services
    std::string ca_file;                                // empty: the system's CA store
    int self_test_connect_timeout_ms = 1000;            // the local listen test
    int echo_timeout_ms = 3000;                         // each public-address request
};

// What the engine module exports through its one factory function.
struct TorrentModuleApi {
    int abi_version;
    std::unique_ptr<BitTorrentEngine> (*create)(const std::string& download_dir, const TorrentEngineOptions& options);
    Formatter format_size;
    Formatter format_speed;
};

constexpr int kTorrentModuleAbi = 1;
constexpr const char* kTorrentModuleSymbol = "sorvane_torrent_module";

#if defined(_WIN32)
constexpr const char* kTorrentModuleFile = "torrent_downloader.dll";
#else
constexpr const char* kTorrentModuleFile = "torrent_downloader.so";
#endif

}  // namespace sorvane

extern "C" {
using SorvaneTorrentModuleFn = const sorvane::TorrentModuleApi* (*)();
}
