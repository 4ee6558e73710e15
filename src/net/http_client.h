#pragma once

// The program's one HTTP client, over libcurl. Every request stands alone: a
// fresh connection that is closed at its end, no cookies, no compression
// (sizes and byte ranges are those of the raw bytes), only http and https,
// redirects (when followed) limited to http and https too, TLS peer and host
// verification always on. Every wait can be cut short through a stop check
// that is polled at least every 100 ms.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";  // "GET", "HEAD" or "POST"
    std::string url;
    HeaderList headers;  // sent as given, in order
    std::string body;    // POST only
    std::chrono::milliseconds connect_timeout{10000};
    // Longest wait for the next data once connected (response headers and
    // body alike); zero means no limit.
    std::chrono::milliseconds read_timeout{30000};
    bool follow_redirects = true;
    long max_redirects = 30;
    // PEM file with the certificates to trust; empty: the system's store
    // (on Windows the system's trusted roots, whatever TLS back-end libcurl
    // was built with).
    std::string ca_file;
    // Only https, for the address and for every redirect (else bad_url or
    // redirect errors).
    bool https_only = false;
    // Polled while the request waits; true ends it (Outcome::stopped).
    std::function<bool()> should_stop;
    // Body bytes the caller will read (-1: not known, or all there are): the
    // receive buffer is no larger than it needs to be for them. 0 for a
    // request whose body is never read; HEAD counts as 0 by itself.
    std::int64_t expected_body_bytes = -1;
};

struct Response {
    long status = 0;
    HeaderList headers;         // of the final response, in arrival order
    std::string effective_url;  // after redirects
    std::string body;           // filled by fetch() only

    // Value of the last header of that name (matched without regard to case).
    std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
    bad_url,       // malformed, or a scheme other than http/https
    connect,       // name resolution or connection refused/failed
    timeout,       // connect time-out or read time-out
    tls,           // handshake or certificate verification failed
    redirect,      // too many redirects or a refused redirect target
    transfer,      // connection broken, body shorter than announced, other transport error
    local,         // an error of the caller's callback or of this machine
    too_large,     // fetch() body above its limit
    http_status,   // raise_for_status on a status >= 400
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

enum class Outcome {
    complete,  // the whole response was received
    ended,     // a callback of the caller asked to end early
    stopped,   // should_stop answered true
};

// Called once when the final response's status line and headers have arrived
// (not for redirects that are followed, nor for 1xx answers). False ends the
// request at once: no body is read.
using HeadersFn = std::function<bool(const Response&)>;
// Called for each piece of the final response's body, in order. False ends
// the request at once.
using DataFn = std::function<bool(const char* data, std::size_t size)>;

// Runs a request, handing the body to on_data as it arrives. Throws Error for
// transport failures; HTTP error statuses are answers, not failures.
Outcome perform(const Request& request, Response& response, const HeadersFn& on_headers, const DataFn& on_data);

// Runs a request and keeps the body (up to max_body bytes, else Error too_large).
// Throws Error on failure; `stopped` (may be null) tells a stopped request.
Response fetch(const Request& request, std::size_t max_body = 16 * 1024 * 1024, bool* stopped = nullptr);

// Throws Error(http_status, "HTTP <status> ...") for a status of 400 and above.
void raise_for_status(const Response& response);

// The bytes curl may take from the socket at once for this request: 512 KiB
// for a body of unknown length, else the body's length, but at least 16 KiB
// (curl's default, room for the header block).
long receive_buffer_bytes(const Request& request);

// The hosts every request reaches without a proxy: localhost, 127.0.0.1 and
// ::1, then the user's no_proxy list ("*" alone: no proxy at all).
std::string no_proxy_hosts();

// "http" or "https" scheme (any letter case) followed by "://".
bool is_http_url(std::string_view url);
// "https" scheme (any letter case) followed by "://".
bool is_https_url(std::string_view url);

}  // namespace sorvane::net
