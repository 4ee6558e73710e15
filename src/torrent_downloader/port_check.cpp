#include "torrent_downloader/port_check.h"

#include <chrono>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/text.h"

namespace sorvane {

namespace asio = boost::asio;

int connect_local(int port, int timeout_ms) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    if (ec) throw std::runtime_error(ec.message());
    const asio::ip::tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    boost::system::error_code result = asio::error::would_block;
    socket.async_connect(target, [&result](const boost::system::error_code& code) { result = code; });
    io.run_for(std::chrono::milliseconds(timeout_ms));
    int code = result.value();
    if (result == asio::error::would_block) code = static_cast<int>(asio::error::timed_out);
    socket.close(ec);
    return code;
}

bool is_ip_address(std::string_view text) {
    const std::string trimmed = trim(text);
    if (trimmed.empty()) return false;
    boost::system::error_code ec;
    asio::ip::make_address(trimmed, ec);
    return !ec;
}

Json run_port_check(const PortCheckConfig& config) {
    Json result = Json::object();
    result["listening"] = false;
    result["external_ip"] = nullptr;
    result["port_mapping"] = false;
    result["message"] = "";
    result["suggestions"] = Json::array();
    try {
        if (connect_local(config.port, config.connect_timeout_ms) == 0) {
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
    return result;
}

}  // namespace sorvane
