#pragma once

// A scriptable HTTP/1.1 server on 127.0.0.1 for the tests, over raw sockets
// (plus OpenSSL for HTTPS) so that faults can be produced on purpose: wrong
// headers, short bodies, stalls, dropped connections, throttled bodies.
// Every connection carries one request and is closed after the answer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SeenRequest {
    std::string method;
    std::string target;  // path and query as sent
    Headers headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedResponse {
    static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

    int status = 200;
    std::string reason;  // default from the status
    Headers headers;
    std::string body;
    bool add_content_length = true;  // Content-Length = body size, unless `headers` holds one
    std::size_t send_bytes = kAll;   // body bytes sent before the connection is closed
    std::size_t stall_after = kAll;  // body bytes sent before the server stops sending (holds the connection)
    std::size_t bytes_per_second = 0;  // throttles the body (or `raw`); 0 = as fast as possible
    std::size_t piece_bytes = 0;       // most bytes per write when throttled; 0 = about 20 ms of the rate
    std::chrono::milliseconds delay_before_headers{0};
    bool drop_connection = false;       // close without any answer
    std::optional<std::string> raw;     // written verbatim instead of a built answer

    static ScriptedResponse text(int status, std::string body = {});
    static ScriptedResponse redirect(int status, const std::string& location);
};

using Handler = std::function<ScriptedResponse(const SeenRequest&)>;

// What identifies one version of a served file; empty: not sent.
struct Validators {
    std::string etag;           // as sent, quotes included; "W/" marks a weak one
    std::string last_modified;  // an HTTP date
};

// Answers a request for `data` like a static file server: HEAD without body,
// Accept-Ranges and 206 answers to a "bytes=a-b" / "bytes=a-" Range when
// `ranges` is true, 416 for a range beyond the end. The validators are sent
// as ETag and Last-Modified; a Range with an If-Range that names neither
// the strong ETag nor the Last-Modified date gets the whole file (200).
ScriptedResponse serve_bytes(const SeenRequest& request, const std::string& data, bool ranges = true,
                             const Validators& validators = {});

// A TCP port on 127.0.0.1 that nothing listens on right now (bound, never
// listening, closed again); 0 when none could be had.
int closed_loopback_port();

// Files of a test PKI made with the openssl command: a CA, a server
// certificate for IP 127.0.0.1 signed by it, and a self-signed one.
struct TestPki {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert, server_key;
    std::filesystem::path self_signed_cert, self_signed_key;
};
TestPki make_test_pki(const std::filesystem::path& folder);

struct TlsFiles {
    std::filesystem::path cert, key;
};

class HttpTestServer {
public:
    explicit HttpTestServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string base_url() const;
    std::string url(const std::string& target) const { return base_url() + target; }

    std::vector<SeenRequest> requests() const;
    std::size_t request_count() const;
    // Connections currently being answered.
    int active_connections() const { return active_.load(); }

    void set_handler(Handler handler);

private:
    struct Impl;
    void accept_loop();
    void serve_connection(int fd);

    std::unique_ptr<Impl> impl_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> active_{0};
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<SeenRequest> seen_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace sorvane::test
