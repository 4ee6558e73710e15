#include <stdexcept>

#include "core/console.h"
#include "core/text.h"
#include "http_downloader/file_naming.h"
#include "http_downloader/http_downloader.h"

namespace sorvane {

namespace {

std::int64_t parse_content_length(const std::string& value) {
    // At most 18 digits are accepted, so the value always fits in 64 bits and stoll cannot
    // overflow; a sign, as in "-1", throws.
    const std::string v = trim(value);
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("Content-Length 不是整数: " + value);
    }
    return std::stoll(v);
}

// One probe request: the final answer's status line and headers, no body.
HTTPFileInfo probe_once(const net::Request& req) {
    net::Response res;
    std::optional<HTTPFileInfo> info;
    net::perform(req, res,
                 [&](const net::Response& r) {
                     if (r.status >= 400 && r.status <= 599) net::raise_for_status(r);
                     info = HTTPDownloader::parse_file_info_response(req.url, r);
                     // Returning false ends the request before any body is read, so the outcome is
                     // ignored and info alone shows whether headers arrived.
                     return false;
                 },
                 nullptr);
    if (!info) throw std::runtime_error("没有收到响应");
    return *info;
}

}  // namespace

HTTPFileInfo HTTPDownloader::parse_file_info_response(const std::string& url, const net::Response& response) {
    HTTPFileInfo info;
    if (const auto cd = response.header("Content-Disposition")) {
        if (auto name = http_naming::content_disposition_filename(*cd)) info.filename = *name;
    }
    if (info.filename.empty()) info.filename = http_naming::filename_from_url(url);
    info.supports_resume = response.header("Accept-Ranges") == std::optional<std::string>("bytes");
    if (const auto cl = response.header("Content-Length")) info.total_size = parse_content_length(*cl);
    info.content_type = response.header("Content-Type").value_or("application/octet-stream");
    info.validator = range_validator(response);
    return info;
}

bool HTTPDownloader::usable_validator(const std::string& value) {
    // Far longer than any entity tag or date a server sends.
    constexpr std::size_t kMaxValidator = 1024;
    if (value.empty() || value.size() > kMaxValidator) return false;
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

std::string HTTPDownloader::range_validator(const net::Response& response) {
    // If-Range compares strongly: a weak entity tag would never match, so
    // the date stands in for it.
    if (const auto etag = response.header("ETag")) {
        const std::string tag = trim(*etag);
        if (tag.rfind("W/", 0) != 0 && usable_validator(tag)) return tag;
    }
    if (const auto date = response.header("Last-Modified")) {
        const std::string text = trim(*date);
        if (usable_validator(text)) return text;
    }
    return {};
}

HTTPFileInfo HTTPDownloader::get_file_info(const std::string& url, const net::HeaderList& headers) {
    std::string head_error = "None";
    try {
        net::Request head = make_request(url, headers, options_.connect_timeout);
        head.method = "HEAD";
        HTTPFileInfo info = probe_once(head);
        if (info.total_size > 0) return info;
    } catch (const std::exception& e) {
        head_error = e.what();
    }
    try {
        net::Request get = make_request(url, headers, options_.read_timeout);
        get.expected_body_bytes = 0;  // only the headers are read
        return probe_once(get);
    } catch (const std::exception& e) {
        console_line("[HTTP-ENGINE] get_file_info 探测失败，容错为未知大小任务: HEAD=" + head_error + ", GET=" + e.what());
    }
    HTTPFileInfo fallback;
    fallback.filename = http_naming::filename_from_url(url);
    return fallback;
}

}  // namespace sorvane
