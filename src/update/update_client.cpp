#include "update/update_client.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/json_file.h"
#include "core/text.h"
#include "net/http_client.h"

namespace sorvane::update {

namespace {

using Clock = std::chrono::steady_clock;

// The limit is inclusive: a reply of exactly 1048576 bytes is still accepted.
constexpr std::size_t kMaxReply = 1024 * 1024;

// A stop check that also answers true once `limit` has passed since it was
// made (and then tells so through `expired`), so a request that trickles
// ends within its time as a whole, not only after a silence.
std::function<bool()> stop_at_deadline(std::chrono::milliseconds limit, bool& expired,
                                       const std::function<bool()>& should_stop = {}) {
    const Clock::time_point deadline = Clock::now() + limit;
    return [deadline, &expired, should_stop] {
        if (should_stop && should_stop()) return true;
        if (Clock::now() < deadline) return false;
        expired = true;
        return true;
    };
}

std::string duration_text(std::chrono::milliseconds ms) {
    const auto v = ms.count();
    if (v % 1000 == 0) return std::to_string(v / 1000) + " 秒";
    return std::to_string(v) + " 毫秒";
}

Json failure(const std::string& message) {
    Json out = Json::object();
    out["success"] = false;
    out["message"] = message;
    return out;
}

// A GET that succeeds on a 2xx status after redirects; the body is not read.
bool answers(const std::string& url, const UpdateOptions& options, const std::function<bool()>& should_stop) {
    try {
        net::Request request;
        request.url = url;
        request.connect_timeout = options.probe_timeout;
        request.read_timeout = options.probe_timeout;
        request.https_only = true;
        request.ca_file = options.ca_file;
        bool expired = false;
        request.should_stop = stop_at_deadline(options.probe_timeout, expired, should_stop);
        net::Response response;
        const net::Outcome outcome = net::perform(
            request, response, [](const net::Response&) { return false; },
            [](const char*, std::size_t) { return false; });
        return outcome != net::Outcome::stopped && response.status >= 200 && response.status < 300;
    } catch (...) {
        return false;
    }
}

// Strict on purpose of type: only a JSON true counts, so 1, "true", null and a missing key all
// read as false.
bool is_true(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string update_request_body(const std::string& current_version) {
    // dump() with ensure_ascii escapes everything outside ASCII as \uXXXX;
    // invalid UTF-8 in the version is replaced rather than thrown.
    const auto text = [](const std::string& s) {
        // dump() also adds the surrounding quotes and escapes quotes and backslashes, so the
        // pieces can be joined by hand below. Version 1.2 gives {"version": "1.2", "app": "KVTN"}.
        return Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
    };
    return "{\"version\": " + text(current_version) + ", \"app\": " + text("KVTN") + "}";
}

// api_base_url is declared before options_ and so is copied first; with the members swapped it
// would read a string already moved from.
UpdateClient::UpdateClient(UpdateOptions options)
    : api_base_url(options.api_base_url), options_(std::move(options)) {}

std::shared_ptr<const TlsContext> UpdateClient::_get_ssl_context() {
    if (!_ssl_context) _ssl_context = std::make_shared<const TlsContext>(TlsContext{options_.ca_file});
    return _ssl_context;
}

Json UpdateClient::check_update(const std::string& current_version) {
    try {
        net::Request request;
        request.method = "POST";
        request.url = api_base_url + "/auth.php?action=check_update";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = update_request_body(current_version);
        request.connect_timeout = options_.check_timeout;
        request.read_timeout = options_.check_timeout;
        request.https_only = true;
        request.ca_file = _get_ssl_context()->ca_file;
        bool expired = false;
        request.should_stop = stop_at_deadline(options_.check_timeout, expired);

        net::Response response;
        std::string body;
        bool refused = false;
        bool too_large = false;
        const net::Outcome outcome = net::perform(
            request, response,
            [&](const net::Response& r) {
                refused = r.status >= 400;  // the error answer's body is not read
                return !refused;
            },
            [&](const char* data, std::size_t size) {
                if (body.size() + size > kMaxReply) {
                    too_large = true;
                    return false;
                }
                body.append(data, size);
                return true;
            });
        if (outcome == net::Outcome::stopped && expired) {
            return failure("检查失败: 请求超时: " + duration_text(options_.check_timeout) + "内未完成");
        }
        if (refused) return failure("请求被拒绝");
        if (too_large) return failure("检查失败: 回复过大");
        // The parser rejects bytes that are not UTF-8 inside strings, and any
        // outside them are not JSON anyway. A reply nested too deep is
        // refused while it is parsed, before it could reach a recursive copy,
        // comparison or dump.
        Json reply;
        std::string error;
        if (!parse_json_text(body, reply, &error)) return failure("检查失败: " + error);
        return reply;
    } catch (const std::exception& e) {
        return failure(std::string("检查失败: ") + e.what());
    } catch (...) {
        return failure("检查失败: 未知错误");
    }
}

// The second probe runs only when the first fails, so the waits can add up. A probe cut by
// should_stop counts as unanswered, so a result obtained after a stop says nothing about the
// network.
std::string check_network_type(const UpdateOptions& options, const std::function<bool()>& should_stop) {
    if (answers(options.api_base_url + "/auth.php", options, should_stop)) return "ok";
    if (answers(options.probe_site_url, options, should_stop)) return "server_down";
    return "no_internet";
}

UpdateVerdict judge_update_reply(Json reply) {
    UpdateVerdict verdict;
    if (!reply.is_object()) {
        verdict.text = "检查更新失败:\n回复不是 JSON 对象";
        return verdict;
    }
    if (is_true(reply, "success")) {
        const auto data = reply.find("data");
        if (data != reply.end() && !data->is_object()) {
            verdict.text = "检查更新失败:\n回复的 data 不是 JSON 对象";
            return verdict;
        }
        if (data != reply.end() && is_true(*data, "has_update")) {
            verdict.kind = UpdateVerdict::offer;
            verdict.data = std::move(*data);
            return verdict;
        }
        verdict.kind = UpdateVerdict::latest;
        verdict.text = "当前已是最新版本！";
        return verdict;
    }
    std::string message;
    const auto it = reply.find("message");
    if (it != reply.end() && !it->is_null()) {
        message = it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    verdict.text = "检查更新失败:\n" + display_text(message, kShownMessageLength, kShownLineLength);
    return verdict;
}

}  // namespace sorvane::update
