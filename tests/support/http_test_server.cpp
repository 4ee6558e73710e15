#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/text.h"

namespace sorvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Strips spaces and tabs at both ends and a '\r' at the end only. Text made of blanks alone gives
// an empty string, because the second loop stops at a.
std::string trim_ws(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// Used only when the response sets no reason of its own. The default keeps the status line well
// formed for a scripted code that is not listed, such as 418.
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// One accepted connection, plain or TLS.
class Conn {
public:
    Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    // Owns both the socket and the SSL object, so each return from serve_connection after the
    // handshake closes them here. SSL_shutdown must come first, while the socket can still carry
    // the close notification. SSL_free does not close a descriptor given through SSL_set_fd, hence
    // the separate close.
    ~Conn() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    int fd() const { return fd_; }

    // Waits up to `ms` for readable data; -1 error/closed, 0 nothing yet, >0 bytes read.
    long read_some(char* buf, std::size_t n, int ms) {
        // OpenSSL may already hold decrypted bytes from an earlier record. poll sees only the
        // socket and would wait for data that has already arrived, so it is skipped while
        // SSL_pending reports some.
        if (!ssl_ || SSL_pending(ssl_) == 0) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, ms);
            if (r < 0) return -1;
            if (r == 0) return 0;
        }
        if (ssl_) {
            const int r = SSL_read(ssl_, buf, static_cast<int>(n));
            if (r <= 0) {
                const int err = SSL_get_error(ssl_, r);
                // A readable socket may hold only part of a TLS record. That counts as "nothing
                // yet", and the caller tries again until its own deadline.
                return (err == SSL_ERROR_WANT_READ) ? 0 : -1;
            }
            return r;
        }
        const ssize_t r = ::recv(fd_, buf, n, 0);
        // recv gives 0 when the peer has closed, but 0 means "nothing yet" to the callers, so a
        // close is turned into -1.
        return r <= 0 ? -1 : r;
    }

    // Loops because one call may take only part of the data. A zero length succeeds without
    // touching the socket. False means that the peer is gone or the send timeout set in
    // accept_loop ran out.
    bool write_all(const char* data, std::size_t n) {
        while (n > 0) {
            long w;
            if (ssl_) {
                // SSL_write takes an int length, so a large body is passed on in steps of at most
                // 1 MiB.
                w = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
            } else {
                w = ::send(fd_, data, n, MSG_NOSIGNAL);
            }
            if (w <= 0) return false;
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // True when the peer has closed its side (raw check, used only while stalling).
    bool peer_closed(int ms) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        // A timeout means the peer is still there; a poll error counts as closed, so that waiting
        // loops end.
        if (r <= 0) return r < 0;
        char buf[4096];
        // Takes bytes straight off the socket and discards them, below the TLS layer. read_some
        // must therefore not be used on the connection afterwards.
        const ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        return got <= 0;
    }

private:
    int fd_;
    SSL* ssl_;
};

}  // namespace

// Keeps the OpenSSL types out of the header. A null ctx means plain HTTP, and both base_url and
// serve_connection choose by it.
struct HttpTestServer::Impl {
    SSL_CTX* ctx = nullptr;
    ~Impl() {
        if (ctx) SSL_CTX_free(ctx);
    }
};

std::optional<std::string> SeenRequest::header(const std::string& name) const {
    std::optional<std::string> found;
    for (const auto& h : headers) {
        if (iequals_ascii(h.first, name)) found = h.second;
    }
    return found;
}

ScriptedResponse ScriptedResponse::text(int status, std::string body) {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

ScriptedResponse ScriptedResponse::redirect(int status, const std::string& location) {
    ScriptedResponse r;
    r.status = status;
    r.headers.push_back({"Location", location});
    return r;
}

ScriptedResponse serve_bytes(const SeenRequest& request, const std::string& data, bool ranges,
                             const Validators& validators) {
    ScriptedResponse r;
    r.headers.push_back({"Content-Type", "application/octet-stream"});
    if (ranges) r.headers.push_back({"Accept-Ranges", "bytes"});
    if (!validators.etag.empty()) r.headers.push_back({"ETag", validators.etag});
    if (!validators.last_modified.empty()) r.headers.push_back({"Last-Modified", validators.last_modified});
    auto range = request.header("Range");
    // If-Range compares strongly: an entity tag matches only the same
    // strong tag, a date only the same Last-Modified.
    if (const auto if_range = request.header("If-Range"); range && if_range) {
        const bool strong = !validators.etag.empty() && validators.etag.rfind("W/", 0) != 0;
        const bool is_tag = if_range->rfind("\"", 0) == 0 || if_range->rfind("W/", 0) == 0;
        const bool same = is_tag ? strong && *if_range == validators.etag
                                 : !validators.last_modified.empty() && *if_range == validators.last_modified;
        if (!same) range.reset();
    }
    std::size_t first = 0, last = data.empty() ? 0 : data.size() - 1;
    bool partial = false;
    if (ranges && range && range->rfind("bytes=", 0) == 0) {
        const std::string range_text = range->substr(6);
        const auto dash = range_text.find('-');
        if (dash != std::string::npos && dash > 0) {
            first = std::stoull(range_text.substr(0, dash));
            if (dash + 1 < range_text.size()) last = std::min<std::size_t>(std::stoull(range_text.substr(dash + 1)), last);
            if (first >= data.size() || first > last) {
                r.status = 416;
                r.headers.push_back({"Content-Range", "bytes */" + std::to_string(data.size())});
                return r;
            }
            partial = true;
        }
    }
    if (partial) {
        r.status = 206;
        r.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(data.size())});
        r.body = data.substr(first, last - first + 1);
    } else {
        r.body = data;
    }
    return r;
}

TestPki make_test_pki(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    TestPki pki;
    pki.ca_cert = folder / "ca.pem";
    pki.server_cert = folder / "server.pem";
    pki.server_key = folder / "server.key";
    pki.self_signed_cert = folder / "self.pem";
    pki.self_signed_key = folder / "self.key";
    // The paths go into shell commands, so quotes keep a folder name with spaces in one piece.
    const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    const std::filesystem::path ca_key = folder / "ca.key";
    const std::filesystem::path csr = folder / "server.csr";
    const std::filesystem::path ext = folder / "server.ext";
    {
        std::ofstream out(ext);
        out << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The order matters: the third command signs the request made by the second with the CA made
    // by the first. The last certificate stands apart from that CA, so a client that trusts only
    // ca.pem has no chain for it. -nodes leaves the keys without a passphrase, so the server can
    // load them unattended.
    const std::string cmds[] = {
        "openssl req -x509" + ec + "-keyout " + q(ca_key) + " -out " + q(pki.ca_cert) +
            " -days 2 -subj '/CN=Sorvane Test CA' -addext 'basicConstraints=critical,CA:TRUE'"
            " -addext 'keyUsage=critical,keyCertSign,cRLSign'",
        "openssl req" + ec + "-keyout " + q(pki.server_key) + " -out " + q(csr) + " -subj '/CN=127.0.0.1'",
        "openssl x509 -req -in " + q(csr) + " -CA " + q(pki.ca_cert) + " -CAkey " + q(ca_key) +
            " -CAcreateserial -out " + q(pki.server_cert) + " -days 2 -extfile " + q(ext),
        "openssl req -x509" + ec + "-keyout " + q(pki.self_signed_key) + " -out " + q(pki.self_signed_cert) +
            " -days 2 -subj '/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1'",
    };
    for (const auto& cmd : cmds) {
        if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed: " + cmd);
    }
    return pki;
}

// SIGPIPE is ignored for the whole process because SSL_write has no counterpart to MSG_NOSIGNAL,
// and a client that hangs up would otherwise kill the test. If a step throws, the destructor does
// not run; impl_ still frees the TLS context as a finished member.
HttpTestServer::HttpTestServer(Handler handler, std::optional<TlsFiles> tls)
    : impl_(std::make_unique<Impl>()), handler_(std::move(handler)) {
    ::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        impl_->ctx = SSL_CTX_new(TLS_server_method());
        if (!impl_->ctx || SSL_CTX_use_certificate_chain_file(impl_->ctx, tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl_->ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("test server: cannot load TLS files");
        }
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("test server: socket failed");
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so servers can
    // run side by side.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("test server: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses listen_fd_ and impl_ at once. The socket is already
    // listening, so a client may connect as soon as the constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, so no connection thread can be added after the list is taken. The
// threads are joined without the lock, since serve_connection needs mutex_ to record its request
// and would otherwise deadlock with this join.
HttpTestServer::~HttpTestServer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
}

std::string HttpTestServer::base_url() const {
    return std::string(impl_->ctx ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy taken under the lock, so the caller can go through it while further requests
// arrive.
std::vector<SeenRequest> HttpTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::size_t HttpTestServer::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
}

// Applies to requests whose handler has not been fetched yet; a connection already answering keeps
// its own copy.
void HttpTestServer::set_handler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void HttpTestServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit bounds how long the destructor waits for this loop to notice stopping_.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client that stops reading would block a send forever once the buffers are full. After
        // 5 s the send fails and the connection thread ends.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Counted before the thread starts, so an accepted connection shows up at once. It is
        // counted down after serve_connection has returned, when the socket is closed.
        ++active_;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve_connection(fd);
            --active_;
        });
    }
}

void HttpTestServer::serve_connection(int fd) {
    SSL* ssl = nullptr;
    if (impl_->ctx) {
        ssl = SSL_new(impl_->ctx);
        SSL_set_fd(ssl, fd);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    Conn conn(fd, ssl);

    // Request head, then a body of Content-Length bytes.
    std::string data;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::size_t head_end = std::string::npos;
    char buf[16384];
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (stopping_ || Clock::now() > deadline) return;
        const long got = conn.read_some(buf, sizeof buf, 50);
        if (got < 0) return;
        data.append(buf, static_cast<std::size_t>(got));
    }
    SeenRequest req;
    {
        const std::string head = data.substr(0, head_end);
        std::size_t pos = head.find("\r\n");
        const std::string line = head.substr(0, pos);
        const auto sp1 = line.find(' ');
        const auto sp2 = line.find(' ', sp1 + 1);
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        while (pos != std::string::npos && pos < head.size()) {
            const std::size_t next = head.find("\r\n", pos + 2);
            const std::string h = head.substr(pos + 2, (next == std::string::npos ? head.size() : next) - pos - 2);
            const auto colon = h.find(':');
            if (colon != std::string::npos) req.headers.push_back({trim_ws(h.substr(0, colon)), trim_ws(h.substr(colon + 1))});
            pos = next;
        }
    }
    req.body = data.substr(head_end + 4);
    if (const auto cl = req.header("Content-Length")) {
        const std::size_t want = std::stoull(*cl);
        while (req.body.size() < want) {
            if (stopping_ || Clock::now() > deadline) return;
            const long got = conn.read_some(buf, sizeof buf, 50);
            if (got < 0) return;
            req.body.append(buf, static_cast<std::size_t>(got));
        }
    }

    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(req);
        handler = handler_;
    }
    ScriptedResponse res = handler ? handler(req) : ScriptedResponse::text(404);

    const auto interruptible_sleep = [this](std::chrono::milliseconds ms) {
        const auto until = Clock::now() + ms;
        while (!stopping_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // Sends `limit` bytes of `data`: at once, or throttled to the response's
    // rate in pieces of about 20 ms of it (or of `piece_bytes`), so a slow
    // answer keeps data flowing instead of arriving in rare bursts. False
    // when the connection broke or the server stops.
    const auto send_paced = [&](const std::string& data, std::size_t limit) {
        const auto start = Clock::now();
        const std::size_t max_piece =
            res.piece_bytes > 0        ? res.piece_bytes
            : res.bytes_per_second > 0 ? std::clamp<std::size_t>(res.bytes_per_second / 50, 1024, 16384)
                                       : 16384;
        std::size_t sent = 0;
        while (sent < limit && !stopping_) {
            const std::size_t piece = std::min<std::size_t>(limit - sent, max_piece);
            if (!conn.write_all(data.data() + sent, piece)) return false;
            sent += piece;
            if (res.bytes_per_second > 0) {
                const auto due = start + std::chrono::microseconds(static_cast<long long>(
                                             static_cast<double>(sent) * 1e6 / static_cast<double>(res.bytes_per_second)));
                while (!stopping_ && Clock::now() < due) {
                    if (conn.peer_closed(static_cast<int>(std::clamp<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count(), 1, 20))))
                        return false;
                }
            }
        }
        return !stopping_;
    };

    interruptible_sleep(res.delay_before_headers);
    if (stopping_ || res.drop_connection) return;
    if (res.raw) {
        send_paced(*res.raw, res.raw->size());
        return;
    }

    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " +
                       (res.reason.empty() ? reason_of(res.status) : res.reason) + "\r\n";
    bool has_length = false;
    for (const auto& h : res.headers) {
        if (iequals_ascii(h.first, "Content-Length")) has_length = true;
        head += h.first + ": " + h.second + "\r\n";
    }
    if (!has_length && res.add_content_length) head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!conn.write_all(head.data(), head.size())) return;
    if (req.method == "HEAD") return;

    const std::size_t limit = std::min({res.body.size(), res.send_bytes, res.stall_after});
    if (!send_paced(res.body, limit)) return;
    if (res.stall_after != ScriptedResponse::kAll && res.stall_after <= res.body.size()) {
        // Hold the connection without sending until the client gives up.
        while (!stopping_ && !conn.peer_closed(50)) {
        }
    }
}

int closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // The port in addr is 0, so bind picks a free one. If a step fails, the rest is skipped and
    // port stays 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace sorvane::test
