/*
 * Tests the local listening port with a non-blocking TCP connect to loopback, then asks the
 * configured echo services for the public address, and gathers both into one JSON record. The
 * socket helpers are defined once for Windows and once for POSIX, so connect_local is written a
 * single time on top of them. A failed connect comes back as a non-zero code and a socket that
 * cannot be set up as an exception; run_port_check turns either into message text, so the address
 * lookup still runs.
 */
#include "torrent_downloader/port_check.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "core/text.h"

namespace sorvane {

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
int last_error() { return WSAGetLastError(); }
void close_socket(Socket s) { closesocket(s); }
bool set_non_blocking(Socket s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
bool connect_pending(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
int wait_writable(Socket s, int timeout_ms) {
    WSAPOLLFD pfd{s, POLLOUT, 0};
    return WSAPoll(&pfd, 1, timeout_ms);
}
std::string error_text(int code) { return "socket error " + std::to_string(code); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
int last_error() { return errno; }
void close_socket(Socket s) { ::close(s); }
bool set_non_blocking(Socket s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool connect_pending(int code) { return code == EINPROGRESS || code == EWOULDBLOCK; }
int wait_writable(Socket s, int timeout_ms) {
    pollfd pfd{s, POLLOUT, 0};
    int ready;
    // A signal can interrupt poll before the socket is ready; the retry starts again with the full
    // timeout_ms, so the total wait can exceed it.
    do {
        ready = ::poll(&pfd, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready;
}
std::string error_text(int code) { return std::strerror(code); }
#endif

#if defined(_WIN32)
constexpr int kTimedOut = WSAETIMEDOUT;
#else
constexpr int kTimedOut = ETIMEDOUT;
#endif

}  // namespace

// The socket is non-blocking so that timeout_ms, not the system's own connect timeout, bounds the
// wait.
int connect_local(int port, int timeout_ms) {
    const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) throw std::runtime_error(error_text(last_error()));
    if (!set_non_blocking(s)) {
        // Read before the close, which may overwrite the thread's last error.
        const int code = last_error();
        close_socket(s);
        throw std::runtime_error(error_text(code));
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<unsigned short>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    int code = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        code = last_error();
        if (connect_pending(code)) {
            const int ready = wait_writable(s, timeout_ms);
            if (ready == 0) {
                code = kTimedOut;
            } else if (ready < 0) {
                code = last_error();
            } else {
                // Writable only means the attempt has ended, refused or not. SO_ERROR holds its
                // result: 0 when connected, otherwise the error code, such as ECONNREFUSED on
                // POSIX.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
                code = error;
            }
        }
    }
    close_socket(s);
    return code;
}

bool is_ip_address(std::string_view text) {
    const std::string trimmed = trim(text);
    if (trimmed.empty()) return false;
    // Sized for the larger IPv6 form, so either parse fits; the bytes themselves are not used.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, trimmed.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, trimmed.c_str(), buffer) == 1;
}

Json run_port_check(const PortCheckConfig& config) {
    Json result = Json::object();
    result["listening"] = false;
    result["external_ip"] = nullptr;
    result["port_mapping"] = false;
    result["message"] = "";
    result["suggestions"] = Json::array();
    try {
        // Port 0 skips the connect and reports the port as not listening. A refusal or timeout
        // gives the same message, while an exception gets its own text and no firewall suggestion.
        if (config.port > 0 && connect_local(config.port, config.connect_timeout_ms) == 0) {
            result["listening"] = true;
            result["message"] = "本地端口正常监听";
        } else {
            result["message"] = "本地端口未监听";
            result["suggestions"].push_back("请检查防火墙设置，允许程序通过端口6881-6891");
        }
    } catch (const std::exception& e) {
        result["message"] = std::string("端口检测失败: ") + e.what();
    }

    bool found = false;
    // Stops at the first service that answers: if the first gives none and the second does, a
    // third is not asked.
    for (std::size_t i = 0; i < config.echo_urls.size() && !found; ++i) {
        const auto body = fetch_public_address(config.echo_urls[i], config.ca_file, config.echo_timeout_ms);
        if (!body) continue;
        // The first service's answer is kept as received, a later one trimmed.
        result["external_ip"] = i == 0 ? *body : trim(*body);
        found = true;
    }
    if (!found) result["suggestions"].push_back("无法获取公网IP，请检查网络连接");

    result["port_mapping"] = config.port_mapping;
    result["suggestions"].push_back("建议在路由器中开启UPnP功能");
    result["suggestions"].push_back("如使用防火墙，请开放6881-6891端口");
    result["suggestions"].push_back("部分网络环境（如公司/学校）可能限制P2P连接");
    result["port"] = config.port;
    return result;
}

}  // namespace sorvane
