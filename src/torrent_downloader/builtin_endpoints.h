#pragma once

// The public services the engine reaches in production. Tests never use
// them: every one of these can be replaced through TorrentEngineOptions.

#include <string>
#include <vector>

namespace sorvane {

// Seven DHT bootstrap nodes, host:port.
const std::vector<std::string>& builtin_dht_bootstrap_nodes();

// Public trackers appended after the user's private trackers.
const std::vector<std::string>& builtin_public_trackers();

// Two HTTPS services that answer a GET of their root path with the caller's
// public address as plain text.
const std::vector<std::string>& builtin_echo_urls();

}  // namespace sorvane
