#pragma once

// The port self-test: is anything accepting TCP connections on the local
// listening port, and what is this machine's public address.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download_status.h"

namespace sorvane {

struct PortCheckConfig {
    int port = 0;  // the local listening port; 0: the session listens nowhere
    int connect_timeout_ms = 1000;
    std::vector<std::string> echo_urls;  // tried in order
    std::string ca_file;                 // empty: the system's CA store
    int echo_timeout_ms = 3000;
    bool port_mapping = false;  // UPnP or NAT-PMP switched on in the session
};

// The PortCheckResult record: listening, external_ip (text or null),
// port_mapping, message, suggestions, and the port tested. Never throws.
Json run_port_check(const PortCheckConfig& config);

// Outcome of connecting to 127.0.0.1:port: 0 connected, another code for a
// refused or timed-out connection. Throws when no socket can be made at all.
int connect_local(int port, int timeout_ms);

// True when the text (without surrounding white space) is an IPv4 or IPv6
// address.
bool is_ip_address(std::string_view text);

// The body of a GET of `url` when it is a public-address answer: UTF-8, at
// most a few hundred bytes, an IP address once trimmed. None otherwise.
std::optional<std::string> fetch_public_address(const std::string& url, const std::string& ca_file, int timeout_ms);

}  // namespace sorvane
