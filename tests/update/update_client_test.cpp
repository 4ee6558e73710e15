#include "update/update_client.h"

#include <string>
#include <vector>

#include "update_fixture.h"

namespace sorvane::test {
namespace {

using update::Json;
using update::UpdateClient;
using update::UpdateVerdict;

// The assignment replaces the whole header list, so whatever text() put there is dropped and
// Content-Type stands alone.
ScriptedResponse json_reply(const std::string& body) {
    ScriptedResponse r = ScriptedResponse::text(200, body);
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

using UpdateClientTest = UpdateServiceTest;

TEST_F(UpdateClientTest, ProbeTellsServiceUpServiceDownAndNoInternetApart) {
    auto service = https_server([](const SeenRequest&) { return ScriptedResponse::text(200, "ok"); });
    auto failing = https_server([](const SeenRequest&) { return ScriptedResponse::text(500, "down"); });
    auto site = https_server([](const SeenRequest&) { return ScriptedResponse::text(200, "site"); });
    struct Case {
        std::string base, site, expected;
    };
    // The first row closes the public site, so "ok" has to come from the service alone. The other
    // rows have a failing service, either a closed port or a 500, and then only the site decides:
    // reachable gives server_down, closed gives no_internet.
    const std::vector<Case> cases = {
        {service->base_url(), kClosedLoopback, "ok"},
        {kClosedLoopback, site->url("/"), "server_down"},
        {failing->base_url(), site->url("/"), "server_down"},
        {kClosedLoopback, kClosedLoopback, "no_internet"},
        {failing->base_url(), kClosedLoopback, "no_internet"},
    };
    for (const auto& c : cases) {
        update::UpdateOptions o = options_for(c.base);
        // options_for points the site probe at the closed port, so each row has to set its own
        // site here.
        o.probe_site_url = c.site;
        EXPECT_EQ(update::check_network_type(o), c.expected) << c.base << " " << c.site;
    }
    // The service's probe is a plain GET of /auth.php, nothing of the program's own.
    ASSERT_GE(service->request_count(), 1u);
    // front() needs a non-empty list, which the assertion above guarantees. Only the first row
    // uses this server, so its first request is the service probe.
    const SeenRequest probe = service->requests().front();
    EXPECT_EQ(probe.method, "GET");
    EXPECT_EQ(probe.target, "/auth.php");
    EXPECT_FALSE(probe.header("User-Agent"));
    EXPECT_FALSE(probe.header("Content-Type"));
}

TEST_F(UpdateClientTest, RequestHasTheExactBodyAndContentTypeAndTheReplyComesBackUnchanged) {
    // The extra list and the Chinese changelog are there to show that unknown fields and text
    // outside ASCII survive the client.
    const std::string reply =
        R"({"success": true, "data": {"has_update": true, "client_version": "1.2.5", "current_version": "1.3.0",)"
        R"( "changelog": "修复", "update_url": "https://127.0.0.1/x.exe"}, "extra": [1, 2]})";
    auto service = https_server([&](const SeenRequest&) { return json_reply(reply); });
    UpdateClient client(options_for(service->base_url()));
    EXPECT_EQ(client.api_base_url, service->base_url());
    const Json result = client.check_update("1.2.5");
    // Parsing and dumping both sides takes the reply's spacing out of the comparison, while a lost
    // or changed field such as extra would still show.
    EXPECT_EQ(result.dump(), Json::parse(reply).dump());

    ASSERT_EQ(service->request_count(), 1u);
    const SeenRequest seen = service->requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/auth.php?action=check_update");
    // The body is compared as text, not as JSON, so key order and the space after each colon and
    // comma count too.
    EXPECT_EQ(seen.body, R"({"version": "1.2.5", "app": "KVTN"})");
    EXPECT_EQ(seen.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_FALSE(seen.header("User-Agent"));
    // The TLS context is made once and kept.
    EXPECT_EQ(&client._get_ssl_context(), &client._get_ssl_context());
}

TEST_F(UpdateClientTest, BodyEscapesEverythingOutsideAscii) {
    EXPECT_EQ(update::update_request_body("2.0-测试"), R"({"version": "2.0-\u6d4b\u8bd5", "app": "KVTN"})");
    EXPECT_EQ(update::update_request_body("a\"b"), R"({"version": "a\"b", "app": "KVTN"})");
}

TEST_F(UpdateClientTest, FailuresBecomeFailureRecordsAndNeverThrow) {
    auto refused = https_server([](const SeenRequest&) { return ScriptedResponse::text(403, "forbidden"); });
    auto not_json = https_server([](const SeenRequest&) { return json_reply("<html>oops</html>"); });
    // The byte 0xff can't occur in valid UTF-8, so the parser has to reject a reply that otherwise
    // looks like JSON.
    auto bad_utf8 = https_server([](const SeenRequest&) { return json_reply("{\"message\": \"\xff\"}"); });
    auto list = https_server([](const SeenRequest&) { return json_reply("[]"); });
    // The redirect leads from https to http, and the client must report it as a failed redirect.
    auto to_http = https_server([](const SeenRequest&) {
        return ScriptedResponse::redirect(302, "http://127.0.0.1:1/auth.php?action=check_update");
    });
    // This server has no TLS files and speaks plain HTTP. Its address must be turned down before a
    // request goes out, which the zero count after the loop confirms.
    HttpTestServer plain([](const SeenRequest&) { return json_reply(R"({"success": true})"); });

    struct Case {
        std::string base;
        std::string message_prefix;  // of the record's message
        std::string ca;              // empty: the test CA
    };
    // Rows hold only the start of each message, since details such as parser text may follow. The
    // 403 row has its own wording, without the 检查失败 prefix of the others.
    const std::vector<Case> cases = {
        {refused->base_url(), "请求被拒绝", ""},
        {not_json->base_url(), "检查失败: [json.exception.parse_error", ""},
        {bad_utf8->base_url(), "检查失败: [json.exception.parse_error", ""},
        {kClosedLoopback, "检查失败: 连接失败", ""},
        {not_json->base_url(), "检查失败: TLS 验证失败", "system"},  // the test CA is not trusted
        {plain.base_url(), "检查失败: 无效的链接: 只支持 https", ""},
        {"file:///etc", "检查失败: 无效的链接", ""},
        {to_http->base_url(), "检查失败: 重定向失败", ""},
    };
    for (const auto& c : cases) {
        update::UpdateOptions o = options_for(c.base);
        if (c.ca == "system") o.ca_file.clear();
        const Json result = UpdateClient(o).check_update("1.2.5");
        // value() throws on anything but an object, so the test must stop here if the reply has
        // another type.
        ASSERT_TRUE(result.is_object()) << c.base;
        EXPECT_EQ(result.size(), 2u);
        // The default is true, so a record that lacks success fails the check instead of passing
        // as false.
        EXPECT_EQ(result.value("success", true), false) << c.base;
        const std::string message = result.value("message", "");
        // rfind with position 0 tries only the start of the message, so a result of 0 means the
        // prefix matches.
        EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << c.base << " -> " << message;
    }
    EXPECT_EQ(plain.request_count(), 0u);
    // Exactly one request shows that a 403 isn't tried again.
    EXPECT_EQ(refused->request_count(), 1u);
    // Any JSON value comes back as it is, an empty list too.
    EXPECT_EQ(UpdateClient(options_for(list->base_url())).check_update("1.2.5"), Json::array());
}

TEST(UpdateVerdictTest, RepliesMapToOfferLatestOrFailure) {
    struct Case {
        std::string reply;
        UpdateVerdict::Kind kind;
        std::string text;
    };
    // An offer needs success as well as has_update: the row with has_update but no success is a
    // failure. A data value of the wrong type gets its own message only when success is true;
    // otherwise the reply's message is used, or nothing after the line break.
    const std::vector<Case> cases = {
        {R"({"success": true, "data": {"has_update": true, "update_url": "u"}})", UpdateVerdict::offer, ""},
        {R"({"success": true, "data": {"has_update": false}})", UpdateVerdict::latest, "当前已是最新版本！"},
        {R"({"success": true})", UpdateVerdict::latest, "当前已是最新版本！"},
        {R"({"success": false, "message": "请求被拒绝"})", UpdateVerdict::failed, "检查更新失败:\n请求被拒绝"},
        {R"({"success": false})", UpdateVerdict::failed, "检查更新失败:\n"},
        {R"({"data": {"has_update": true}})", UpdateVerdict::failed, "检查更新失败:\n"},
        {R"([])", UpdateVerdict::failed, "检查更新失败:\n回复不是 JSON 对象"},
        {R"({"success": true, "data": []})", UpdateVerdict::failed, "检查更新失败:\n回复的 data 不是 JSON 对象"},
        {R"({"success": false, "data": []})", UpdateVerdict::failed, "检查更新失败:\n"},
    };
    for (const auto& c : cases) {
        const UpdateVerdict v = update::judge_update_reply(Json::parse(c.reply));
        EXPECT_EQ(v.kind, c.kind) << c.reply;
        // For an offer the text isn't compared; what counts is that data carries the reply's
        // update_url through.
        if (c.kind == UpdateVerdict::offer) {
            EXPECT_EQ(v.data.value("update_url", ""), "u");
        } else {
            EXPECT_EQ(v.text, c.text) << c.reply;
        }
    }
}

}  // namespace
}  // namespace sorvane::test
