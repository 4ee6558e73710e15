#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/torrent_module.h"

namespace sorvane::test {

// The BitTorrent engine's test profile: listens on 127.0.0.1 (ephemeral
// port), no DHT, local discovery, UPnP or NAT-PMP, no bootstrap nodes, no
// public trackers, echo services on a closed loopback port, files in
// `program_dir`.
inline TorrentEngineOptions loopback_torrent_options(const std::filesystem::path& program_dir) {
    TorrentEngineOptions options;
    options.program_dir = program_dir.string();
    options.listen_interfaces = "127.0.0.1:0";
    options.enable_dht = false;
    options.enable_lsd = false;
    options.enable_upnp = false;
    options.enable_natpmp = false;
    options.dht_bootstrap_nodes = std::vector<std::string>{};
    options.public_trackers = std::vector<std::string>{};
    options.echo_urls = std::vector<std::string>{"https://127.0.0.1:1/", "https://127.0.0.1:1/"};
    options.echo_timeout_ms = 1000;
    return options;
}

}  // namespace sorvane::test
