#pragma once

// The engine under test in its loopback profile, and polling helpers.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/download_status.h"
#include "core/torrent_module.h"
#include "torrent_downloader/torrent_downloader.h"

namespace sorvane::test {

// Listens on 127.0.0.1 (ephemeral port), no DHT, local discovery, UPnP or
// NAT-PMP, no bootstrap nodes, no public trackers, echo services on a closed
// loopback port, files in `program_dir`.
inline TorrentEngineOptions loopback_options(const std::filesystem::path& program_dir) {
    TorrentEngineOptions options;
    options.program_dir = program_dir.string();
    options.listen_interfaces = "127.0.0.1:0";
    options.enable_dht = false;
    options.enable_lsd = false;
    options.enable_upnp = false;
    options.enable_natpmp = false;
    options.dht_bootstrap_nodes = std::vector<std::string>{};
    options.public_trackers = std::vector<std::string>{};
    options.self_test_port = 0;
    options.echo_urls = std::vector<std::string>{"https://127.0.0.1:1/", "https://127.0.0.1:1/"};
    options.echo_timeout_ms = 1000;
    return options;
}

// Polls `done` every 50 ms until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Refreshes the task until `accept` holds for its status; returns the last status.
inline Json status_when(TorrentDownloader& engine, const std::string& id, const std::function<bool(const Json&)>& accept,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    Json last;
    eventually(
        [&] {
            last = engine.get_download_status(id);
            return accept(last);
        },
        timeout);
    return last;
}

inline std::function<bool(const Json&)> state_is(const std::string& state) {
    return [state](const Json& s) { return js_text(s, "status") == state; };
}

// A magnet link of a torrent that nobody seeds (no peers, no trackers).
inline std::string lonely_magnet(int n) {
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040x", n + 1);
    return std::string("magnet:?xt=urn:btih:") + hash + "&dn=lonely" + std::to_string(n);
}

}  // namespace sorvane::test
