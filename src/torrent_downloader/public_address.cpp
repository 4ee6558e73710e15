/*
 * Fetches one echo service's reply and returns it only when it is a 2xx answer whose body is valid
 * UTF-8 and reads as an IP address. Failures, exceptions included, become an empty result, so the
 * caller can move on to the next service.
 */
#include <chrono>

#include "core/text.h"
#include "net/http_client.h"
#include "torrent_downloader/port_check.h"

namespace sorvane {

namespace {

// An address answer is a few dozen bytes; anything longer is not one.
constexpr std::size_t kMaxAnswer = 256;

}  // namespace

std::optional<std::string> fetch_public_address(const std::string& url, const std::string& ca_file, int timeout_ms) {
    try {
        net::Request request;
        request.url = url;
        request.connect_timeout = std::chrono::milliseconds(timeout_ms);
        request.read_timeout = std::chrono::milliseconds(timeout_ms);
        request.ca_file = ca_file;
        const net::Response response = net::fetch(request, kMaxAnswer);
        if (response.status < 200 || response.status >= 300) return std::nullopt;
        if (sanitize_utf8(response.body) != response.body) return std::nullopt;
        if (!is_ip_address(response.body)) return std::nullopt;
        // Surrounding white space is still in place; run_port_check decides about trimming.
        return response.body;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace sorvane
