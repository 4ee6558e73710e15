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
#include "support/loopback_profiles.h"
#include "support/wait.h"
#include "torrent_downloader/torrent_downloader.h"

namespace sorvane::test {

// Polls `done` every 50 ms until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return poll_until(done, timeout, std::chrono::milliseconds(50));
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
