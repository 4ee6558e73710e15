/*
 * Asks the update service whether a newer version exists and turns whatever comes back into one of
 * three verdicts. check_update() sends the request and folds refusals, oversized replies and
 * exceptions into a record shaped like the service's own answer, so judge_update_reply() reads
 * both along one path. check_network_type() stands apart from that path and probes at most two
 * addresses in turn.
 */
#include "update/update_client.h"

#include <exception>
#include <utility>

#include "net/http_client.h"

namespace sorvane::update {

namespace {

// The limit is inclusive: a reply of exactly 1048576 bytes is still accepted.
constexpr std::size_t kMaxReply = 1024 * 1024;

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
        request.should_stop = should_stop;
        net::Response response;
        // Both sinks return false at once: the status alone decides, so no body is wanted.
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

const TlsContext& UpdateClient::_get_ssl_context() {
    if (!_ssl_context) _ssl_context = TlsContext{options_.ca_file};
    return *_ssl_context;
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
        request.ca_file = _get_ssl_context().ca_file;

        net::Response response;
        std::string body;
        bool refused = false;
        bool too_large = false;
        net::perform(
            request, response,
            [&](const net::Response& r) {
                refused = r.status >= 400;  // the error answer's body is not read
                return !refused;
            },
            [&](const char* data, std::size_t size) {
                // Tested before the append, so the buffer never grows past the limit: with 1048000
                // bytes held, a piece of 1000 makes 1049000 and ends the transfer.
                if (body.size() + size > kMaxReply) {
                    too_large = true;
                    return false;
                }
                body.append(data, size);
                return true;
            });
        // The flags are looked at before parsing, because in both cases the body is empty or cut
        // off and would only yield a misleading parse error.
        if (refused) return failure("请求被拒绝");
        if (too_large) return failure("检查失败: 回复过大");
        // The parser rejects bytes that are not UTF-8 inside strings, and any
        // outside them are not JSON anyway.
        return Json::parse(body);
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

// The verdict starts as failed, so the early returns only fill in the text. An offer carries data
// and leaves the text empty.
UpdateVerdict judge_update_reply(const Json& reply) {
    UpdateVerdict verdict;
    if (!reply.is_object()) {
        verdict.text = "检查更新失败:\n回复不是 JSON 对象";
        return verdict;
    }
    if (is_true(reply, "success")) {
        const auto data = reply.find("data");
        // A missing data member is allowed and ends as "latest"; one that is present but null or
        // of another type is a failure.
        if (data != reply.end() && !data->is_object()) {
            verdict.text = "检查更新失败:\n回复的 data 不是 JSON 对象";
            return verdict;
        }
        const Json info = data != reply.end() ? *data : Json::object();
        if (is_true(info, "has_update")) {
            verdict.kind = UpdateVerdict::offer;
            verdict.data = info;
            return verdict;
        }
        verdict.kind = UpdateVerdict::latest;
        verdict.text = "当前已是最新版本！";
        return verdict;
    }
    std::string message;
    const auto it = reply.find("message");
    // A message that is not a string is shown as its JSON, so 404 appears as "404"; a missing or
    // null one leaves the line empty.
    if (it != reply.end() && !it->is_null()) message = it->is_string() ? it->get<std::string>() : it->dump();
    verdict.text = "检查更新失败:\n" + message;
    return verdict;
}

}  // namespace sorvane::update
