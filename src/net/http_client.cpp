#include <cstdlib>
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace sorvane::net {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes curl takes from the socket per receive (its default is 16 KiB, which
// costs one receive and one poll per 16 KiB of a large body).
constexpr long kReceiveBufferBytes = 512L * 1024;
// The least a request gets: curl's default, room for a header block in one receive.
constexpr long kMinReceiveBufferBytes = 16L * 1024;

// call_once makes a thread that arrives during the first initialisation wait until it is done, so
// no request starts on a half-initialised curl.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


std::string_view strip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Curl hands over header lines with their CR LF, so this also turns the blank line that ends a
    // header block into an empty view, which header_cb tests for.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State shared with curl's callbacks for one request.
struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    const HeadersFn* on_headers = nullptr;
    const DataFn* on_data = nullptr;

    // The header block being read now. It may belong to a 1xx answer or a redirect, so it reaches
    // the response only once finish_headers takes it as final.
    long pending_status = 0;
    HeaderList pending_headers;
    bool final_headers_seen = false;
    // Curl reports a callback's refusal as a write error. This flag and callback_error let
    // perform() tell a wanted end and a thrown exception from a real failure.
    bool ended_by_caller = false;
    // An exception must not unwind through curl's C code, so the callbacks park it here and
    // perform() rethrows it after the loop.
    std::exception_ptr callback_error;

    // Set once prereq_cb has run. Until then the read time-out is not applied and curl's connect
    // time-out governs the wait.
    bool connected = false;
    Clock::time_point last_activity = Clock::now();

    void touch() { last_activity = Clock::now(); }

    bool is_followed_redirect() const {
        if (!request->follow_redirects) return false;
        if (pending_status < 300 || pending_status > 399 || pending_status == 304) return false;
        for (const auto& h : pending_headers) {
            if (iequals_ascii(h.first, "Location") && !h.second.empty()) return true;
        }
        return false;
    }

    // Returns false to make curl end the transfer.
    bool finish_headers() {
        // An interim answer such as 100 is dropped and the transfer goes on; the next status line
        // starts a new block.
        if (pending_status >= 100 && pending_status < 200) {
            pending_headers.clear();
            return true;
        }
        if (is_followed_redirect()) {
            pending_headers.clear();
            return true;
        }
        final_headers_seen = true;
        response->status = pending_status;
        response->headers = std::move(pending_headers);
        // A moved-from vector has an unspecified content, so it is emptied explicitly before more
        // header lines can be added.
        pending_headers.clear();
        if (on_headers && *on_headers) {
            try {
                if (!(*on_headers)(*response)) {
                    ended_by_caller = true;
                    return false;
                }
            } catch (...) {
                callback_error = std::current_exception();
                return false;
            }
        }
        return true;
    }
};

// Curl calls this with one complete header line at a time. Returning anything but the line's size
// ends the transfer.
size_t header_cb(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->touch();
    std::string_view line(data, n);
    // A status line opens a new block, so whatever an earlier response left pending is discarded.
    if (line.substr(0, 5) == "HTTP/") {
        t->pending_headers.clear();
        t->pending_status = 0;
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            // Reads the digits after the first space: "HTTP/1.1 206 Partial Content" gives 206.
            // Without a space the status stays 0.
            for (std::size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                code = code * 10 + (line[i] - '0');
            t->pending_status = code;
        }
        return n;
    }
    const std::string_view stripped = strip(line);
    if (stripped.empty()) {
        // The blank line is never zero bytes long, so 0 differs from n and makes curl stop.
        return t->finish_headers() ? n : 0;
    }
    const auto colon = stripped.find(':');
    if (colon != std::string_view::npos) {
        t->pending_headers.emplace_back(std::string(strip(stripped.substr(0, colon))),
                                        std::string(strip(stripped.substr(colon + 1))));
    }
    return n;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->touch();
    if (!t->final_headers_seen) {
        // A body before the final headers (curl never delivers one, but a
        // follow-up of a refused redirect could): take the headers as final.
        if (!t->finish_headers()) return 0;
    }
    // An empty piece must leave here: the refusal value 0 would equal its size, and curl could not
    // see it as a refusal.
    if (n == 0 || !t->on_data || !*t->on_data) return n;
    try {
        if (!(*t->on_data)(data, n)) {
            t->ended_by_caller = true;
            return 0;
        }
    } catch (...) {
        t->callback_error = std::current_exception();
        return 0;
    }
    return n;
}

// Curl calls this when the connection is ready and the request is about to be sent. Restarting the
// activity clock here keeps the time spent connecting out of the read time-out.
int prereq_cb(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->touch();
    return CURL_PREREQFUNC_OK;
}

ErrorKind kind_of(CURLcode code, bool redirected) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return redirected ? ErrorKind::redirect : ErrorKind::bad_url;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
            return ErrorKind::tls;
        case CURLE_TOO_MANY_REDIRECTS:
            return ErrorKind::redirect;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_WRITE_ERROR:
            return ErrorKind::local;
        default:
            return ErrorKind::transfer;
    }
}

// There is no default case, so compilers that warn about unhandled enumerators point here when a
// kind is added. The last return covers values outside the enum.
const char* prefix_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::bad_url: return "无效的链接";
        case ErrorKind::connect: return "连接失败";
        case ErrorKind::timeout: return "请求超时";
        case ErrorKind::tls: return "TLS 验证失败";
        case ErrorKind::redirect: return "重定向失败";
        case ErrorKind::transfer: return "传输失败";
        case ErrorKind::local: return "本地错误";
        case ErrorKind::too_large: return "响应过大";
        case ErrorKind::http_status: return "HTTP 错误";
    }
    return "请求失败";
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Whole seconds are shown as seconds, the rest as milliseconds: 30000 gives "30 秒" and 1500 gives
// "1500 毫秒".
std::string to_text_ms(std::chrono::milliseconds ms) {
    const auto v = ms.count();
    if (v % 1000 == 0) return std::to_string(v / 1000) + " 秒";
    return std::to_string(v) + " 毫秒";
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& h : headers) {
        if (iequals_ascii(h.first, name)) found = h.second;
    }
    return found;
}

// Hosts reached without a proxy: this machine always, and whatever the
// user's no_proxy names (setting CURLOPT_NOPROXY replaces curl's own reading
// of that variable, so it is added here).
long receive_buffer_bytes(const Request& request) {
    const std::int64_t body = request.method == "HEAD" ? 0 : request.expected_body_bytes;
    if (body < 0) return kReceiveBufferBytes;
    return static_cast<long>(std::clamp<std::int64_t>(body, kMinReceiveBufferBytes, kReceiveBufferBytes));
}

// Hosts reached without a proxy: this machine always, and whatever the
// user's no_proxy names (setting CURLOPT_NOPROXY replaces curl's own reading
// of that variable, so it is added here).
std::string no_proxy_hosts() {
    std::string hosts = "localhost,127.0.0.1,::1";
    const char* user = std::getenv("no_proxy");
    // The lower-case variable wins; the upper-case one is read when the first is unset or empty.
    if (!user || !*user) user = std::getenv("NO_PROXY");
    if (user && *user) {
        const std::string list = user;
        const auto first = list.find_first_not_of(" \t");
        const auto last = list.find_last_not_of(" \t");
        // Curl takes "*" as a wildcard only when it is the entire list, so it is returned alone
        // instead of being appended to the local hosts.
        if (first != std::string::npos && list.substr(first, last - first + 1) == "*") return "*";  // no proxy at all
        hosts += "," + list;
    }
    return hosts;
}

bool is_http_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const auto scheme = url.substr(0, sep);
    return iequals_ascii(scheme, "http") || iequals_ascii(scheme, "https");
}

bool is_https_url(std::string_view url) {
    const auto sep = url.find("://");
    return sep != std::string_view::npos && iequals_ascii(url.substr(0, sep), "https");
}

void raise_for_status(const Response& response) {
    if (response.status >= 400) {
        throw Error(ErrorKind::http_status,
                    "HTTP " + std::to_string(response.status) + " 错误: " + redact_url_userinfo(response.effective_url));
    }
}

namespace {

// Only http and https, and only https where the request asks for it.
void check_scheme(const Request& request) {
    if (!is_http_url(request.url)) {
        throw Error(ErrorKind::bad_url, std::string(prefix_of(ErrorKind::bad_url)) + ": 只支持 http 和 https");
    }
    if (request.https_only && !is_https_url(request.url)) {
        throw Error(ErrorKind::bad_url, std::string(prefix_of(ErrorKind::bad_url)) + ": 只支持 https");
    }
}

using HeaderLines = std::unique_ptr<curl_slist, SlistDeleter>;

// Adds one line to the list of request headers.
void append_line(HeaderLines& lines, const char* line) {
    curl_slist* next = curl_slist_append(lines.get(), line);
    if (!next) throw Error(ErrorKind::local, "本地错误: 内存不足");
    lines.release();
    lines.reset(next);
}

// The request's headers as curl sends them ("Name;" sends a header with no value).
HeaderLines header_lines(const Request& request) {
    HeaderLines lines;
    for (const auto& h : request.headers) {
        const std::string line = h.second.empty() ? h.first + ";" : h.first + ": " + h.second;
        append_line(lines, line.c_str());
    }
    if (request.method == "POST") {
        // No "Expect: 100-continue" round trip for bodies above 1 KiB.
        append_line(lines, "Expect:");
    }
    return lines;
}

// Where the request goes and how: protocols, redirects, a fresh connection,
// TLS verification, proxies, the connect time-out and the receive buffer.
void set_connection_options(CURL* e, const Request& request) {
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl keeps its own copy of the text.
    const std::string no_proxy = no_proxy_hosts();
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
    // Through a proxy, the proxy's answer to CONNECT is not the server's response.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, request.ca_file.c_str());
    } else {
#ifdef _WIN32
        // The system's store is the library's default only with some of its
        // TLS back-ends; this makes it the system's trusted roots with all.
        curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.connect_timeout.count())));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receive_buffer_bytes(request));
}

// What is sent and where the answer goes: the error text, the headers, the
// callbacks of `t` and the method with its body. `errbuf`, `headers` and the
// request's body stay in use until the transfer ends.
void set_exchange_options(CURL* e, const Request& request, Transfer& t, char* errbuf, curl_slist* headers) {
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, prereq_cb);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// Why the wait for the transfer ended before curl finished it, if it did.
struct WaitEnd {
    bool stopped = false;         // the request's stop check answered true
    bool read_timed_out = false;  // connected, and no data for the read time-out
};

// Drives the transfer until curl has finished it or the wait is cut short;
// polls at least every 100 ms.
WaitEnd wait_for_transfer(CURLM* multi, const Request& request, const Transfer& t) {
    WaitEnd end;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (!running) break;
        if (request.should_stop && request.should_stop()) {
            end.stopped = true;
            break;
        }
        if (t.connected && request.read_timeout.count() > 0 &&
            Clock::now() - t.last_activity > request.read_timeout) {
            end.read_timed_out = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    return end;
}

// What curl reports of the transfer once it has ended.
struct CurlResult {
    CURLcode code = CURLE_OK;
    bool have_code = false;  // false: curl did not finish the transfer
    long redirects = 0;
};

// Reads curl's result, takes the address the transfer ended at into
// `response` and detaches the handle from `multi`.
CurlResult take_result(CURLM* multi, CURL* e, Response& response) {
    CurlResult result;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
            result.code = msg->data.result;
            result.have_code = true;
        }
    }
    curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &result.redirects);
    char* effective = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        response.effective_url = effective;
    }
    curl_multi_remove_handle(multi, e);
    return result;
}

// The request's outcome, or its error: a callback's own error first, then a
// stop, a read time-out, an end asked for by a callback and curl's error.
Outcome outcome_of(const Request& request, Response& response, Transfer& t, const WaitEnd& end,
                   const CurlResult& result, const char* errbuf, const HeadersFn& on_headers) {
    if (t.callback_error) std::rethrow_exception(t.callback_error);
    if (end.stopped) return Outcome::stopped;
    if (end.read_timed_out) {
        throw Error(ErrorKind::timeout,
                    std::string(prefix_of(ErrorKind::timeout)) + ": " + to_text_ms(request.read_timeout) + "内没有收到数据");
    }
    if (t.ended_by_caller) return Outcome::ended;
    if (!result.have_code) throw Error(ErrorKind::local, "本地错误: 请求未完成");
    if (result.code != CURLE_OK) {
        const ErrorKind kind = kind_of(result.code, result.redirects > 0);
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result.code));
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
        throw Error(kind, std::string(prefix_of(kind)) + ": " + detail);
    }
    if (!t.final_headers_seen) {
        // A response without a header block (HTTP/0.9 or an empty answer).
        response.status = t.pending_status;
        response.headers = std::move(t.pending_headers);
        if (on_headers && !on_headers(response)) return Outcome::ended;
    }
    return Outcome::complete;
}

}  // namespace

Outcome perform(const Request& request, Response& response, const HeadersFn& on_headers, const DataFn& on_data) {
    global_init();
    response = Response{};
    response.effective_url = request.url;
    check_scheme(request);

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw Error(ErrorKind::local, "本地错误: 无法初始化 HTTP 客户端");
    CURL* e = easy.get();

    Transfer t;
    t.request = &request;
    t.response = &response;
    t.on_headers = &on_headers;
    t.on_data = &on_data;

    char errbuf[CURL_ERROR_SIZE] = {0};
    const HeaderLines header_list = header_lines(request);
    set_connection_options(e, request);
    set_exchange_options(e, request, t, errbuf, header_list.get());

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
        throw Error(ErrorKind::local, "本地错误: 无法启动请求");
    }
    const WaitEnd end = wait_for_transfer(multi.get(), request, t);
    const CurlResult result = take_result(multi.get(), e, response);
    return outcome_of(request, response, t, end, result, errbuf, on_headers);
}

// The null header callback becomes an empty function, so the size check below is the one thing
// here that can end the request early.
Response fetch(const Request& request, std::size_t max_body, bool* stopped) {
    Response response;
    std::string body;
    bool too_large = false;
    const Outcome outcome = perform(
        request, response, nullptr, [&](const char* data, std::size_t size) {
            // Checked before appending, so the body never exceeds the limit: with a limit of 10
            // and 8 bytes held, 2 more fit and 3 more are refused.
            if (body.size() + size > max_body) {
                too_large = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
    // perform() returns normally after such a refusal, so the flag is what turns it into an error.
    if (too_large) {
        throw Error(ErrorKind::too_large, std::string(prefix_of(ErrorKind::too_large)) + ": 超过 " +
                                              std::to_string(max_body) + " 字节");
    }
    // A stopped request is no error and returns whatever part of the body had arrived. A caller
    // that passes null cannot tell it from a complete one.
    if (stopped) *stopped = outcome == Outcome::stopped;
    response.body = std::move(body);
    return response;
}

}  // namespace sorvane::net
