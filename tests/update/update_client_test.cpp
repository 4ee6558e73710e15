/*
 * Drives the update client against local HTTPS servers with scripted replies and checks what it
 * sends, what it returns and how long it may take. A reply goes through two stages: check_update
 * turns the exchange into a JSON value, with failures as a record of success and message, and
 * judge_update_reply turns that value into an offer, a latest or a failed verdict. Some tests join
 * both stages, while the UpdateVerdictTest cases feed the second one directly and need no server.
 * The network probe, which tells a service that is down from a missing connection, is tested on
 * its own.
 */
#include "update/update_client.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/deep_json.h"
#include "update_fixture.h"

namespace sorvane::test {
namespace {

using namespace std::chrono_literals;
using update::Json;
using update::UpdateClient;
using update::UpdateVerdict;

// A 200 reply whose headers are replaced by the JSON content type alone.
ScriptedResponse json_reply(const std::string& body) {
    ScriptedResponse r = ScriptedResponse::text(200, body);
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

using UpdateClientTest = UpdateServiceTest;

TEST_F(UpdateClientTest, ProbeTellsServiceUpServiceDownAndNoInternetApart) {
    // The three servers cover an answer from the service, an error from the service, and another
    // site that shows whether the network works at all.
    auto service = https_server([](const SeenRequest&) { return ScriptedResponse::text(200, "ok"); });
    auto failing = https_server([](const SeenRequest&) { return ScriptedResponse::text(500, "down"); });
    auto site = https_server([](const SeenRequest&) { return ScriptedResponse::text(200, "site"); });
    struct Case {
        std::string base, site, expected;
    };
    // The second address matters only when the service fails: the first row is ok although its
    // site is closed. A 500 counts as down just like a refused connection, and the site then
    // decides between server_down and no_internet.
    const std::vector<Case> cases = {
        {service->base_url(), kClosedLoopback, "ok"},
        {kClosedLoopback, site->url("/"), "server_down"},
        {failing->base_url(), site->url("/"), "server_down"},
        {kClosedLoopback, kClosedLoopback, "no_internet"},
        {failing->base_url(), kClosedLoopback, "no_internet"},
    };
    for (const auto& c : cases) {
        update::UpdateOptions o = options_for(c.base);
        o.probe_site_url = c.site;
        EXPECT_EQ(update::check_network_type(o), c.expected) << c.base << " " << c.site;
    }
    // The service's probe is a plain GET of /auth.php, nothing of the program's own.
    ASSERT_GE(service->request_count(), 1u);
    // The first request this server saw comes from the first case, the only one that uses it.
    const SeenRequest probe = service->requests().front();
    EXPECT_EQ(probe.method, "GET");
    EXPECT_EQ(probe.target, "/auth.php");
    EXPECT_FALSE(probe.header("User-Agent"));
    EXPECT_FALSE(probe.header("Content-Type"));
}

TEST_F(UpdateClientTest, RequestHasTheExactBodyAndContentTypeAndTheReplyComesBackUnchanged) {
    // The reply holds members the verdict does not need, such as extra, to show that nothing is
    // filtered out on the way.
    const std::string reply =
        R"({"success": true, "data": {"has_update": true, "client_version": "1.2.5", "current_version": "1.3.0",)"
        R"( "changelog": "修复", "update_url": "https://127.0.0.1/x.exe"}, "extra": [1, 2]})";
    auto service = https_server([&](const SeenRequest&) { return json_reply(reply); });
    UpdateClient client(options_for(service->base_url()));
    EXPECT_EQ(client.api_base_url, service->base_url());
    const Json result = client.check_update("1.2.5");
    // Comparing the dumped text also catches a change in the order of members or in how a value is
    // written.
    EXPECT_EQ(result.dump(), Json::parse(reply).dump());

    ASSERT_EQ(service->request_count(), 1u);
    const SeenRequest seen = service->requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/auth.php?action=check_update");
    // The body is compared byte for byte, including the space after each colon and comma.
    EXPECT_EQ(seen.body, R"({"version": "1.2.5", "app": "KVTN"})");
    EXPECT_EQ(seen.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_FALSE(seen.header("User-Agent"));
}

TEST_F(UpdateClientTest, TheTlsContextIsMadeOnFirstUseAndKeptAcrossRequests) {
    auto service = https_server([](const SeenRequest&) { return json_reply(R"({"success": true})"); });
    UpdateClient client(options_for(service->base_url()));
    // Asked for before any request, so the context is made by this call and not by a check.
    const auto first = client._get_ssl_context();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ca_file, pki().ca_cert.string());  // the trusted certificates the options name
    EXPECT_EQ(client.check_update("1.2.5").value("success", false), true);
    EXPECT_EQ(client.check_update("1.2.5").value("success", false), true);
    // The very context of the first use, not a new one with the same content.
    EXPECT_EQ(client._get_ssl_context(), first);
    // A second client with equal options makes its own context, so the context belongs to the
    // client and is not shared by the process.
    EXPECT_NE(UpdateClient(options_for(service->base_url()))._get_ssl_context(), first);
}

TEST_F(UpdateClientTest, BodyEscapesEverythingOutsideAscii) {
    EXPECT_EQ(update::update_request_body("2.0-测试"), R"({"version": "2.0-\u6d4b\u8bd5", "app": "KVTN"})");
    EXPECT_EQ(update::update_request_body("a\"b"), R"({"version": "a\"b", "app": "KVTN"})");
}

TEST_F(UpdateClientTest, FailuresBecomeFailureRecordsAndNeverThrow) {
    auto refused = https_server([](const SeenRequest&) { return ScriptedResponse::text(403, "forbidden"); });
    auto not_json = https_server([](const SeenRequest&) { return json_reply("<html>oops</html>"); });
    auto bad_utf8 = https_server([](const SeenRequest&) { return json_reply("{\"message\": \"\xff\"}"); });
    auto list = https_server([](const SeenRequest&) { return json_reply("[]"); });
    // The service itself is reached over https, but it sends the client on to a plain http
    // address, which must end the check.
    auto to_http = https_server([](const SeenRequest&) {
        return ScriptedResponse::redirect(302, "http://127.0.0.1:1/auth.php?action=check_update");
    });
    // Speaks plain http and would answer with success, so a client that accepted the scheme would
    // be noticed.
    HttpTestServer plain([](const SeenRequest&) { return json_reply(R"({"success": true})"); });

    struct Case {
        std::string base;
        std::string message_prefix;  // of the record's message
        std::string ca;              // empty: the test CA
    };
    // Each row is one stage at which a check can fail: status, parsing, connecting, certificate,
    // scheme and redirect. Only the start of the message is compared, because the rest may hold
    // details of the library or the system.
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
        // Without a CA file the test certificate has no trusted issuer, so the handshake fails
        // before the reply of this server could matter.
        if (c.ca == "system") o.ca_file.clear();
        const Json result = UpdateClient(o).check_update("1.2.5");
        ASSERT_TRUE(result.is_object()) << c.base;
        // Exactly success and message: a failure record carries nothing else.
        EXPECT_EQ(result.size(), 2u);
        EXPECT_EQ(result.value("success", true), false) << c.base;
        const std::string message = result.value("message", "");
        // Searching backwards from position 0 can match only at the start, so the result is 0 when
        // the message begins with the prefix.
        EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << c.base << " -> " << message;
    }
    // The http address is turned down before a connection is made, so the server sees no request
    // at all.
    EXPECT_EQ(plain.request_count(), 0u);
    // A refusal is final for this check; the client does not ask again.
    EXPECT_EQ(refused->request_count(), 1u);
    // Any JSON value comes back as it is, an empty list too.
    EXPECT_EQ(UpdateClient(options_for(list->base_url())).check_update("1.2.5"), Json::array());
}

// What a hostile or broken service sends is refused or cut before it is
// copied, dumped or shown.
TEST_F(UpdateClientTest, HostileRepliesAreRefusedWhileTheyAreParsed) {
    const std::string deep = test::deep_json(50000);
    // The same deep value in an unused member, in the changelog, in the message and as the whole
    // body. The place must make no difference, since parsing stops before any member is looked at.
    const std::vector<std::string> replies = {
        R"({"success":true,"data":{"has_update":false,"x":)" + deep + "}}",
        R"({"success":true,"data":{"has_update":true,"changelog":)" + deep + "}}",
        R"({"success":false,"message":)" + deep + "}",
        deep,
    };
    for (const auto& reply : replies) {
        auto service = https_server([&](const SeenRequest&) { return json_reply(reply); });
        const Json result = UpdateClient(options_for(service->base_url())).check_update("1.2.5");
        EXPECT_EQ(result, (Json{{"success", false}, {"message", "检查失败: JSON 嵌套超过 64 层"}})) << reply.substr(0, 60);
        // The record made by the client goes through the verdict like a reply from the service, so
        // its message ends up below the heading of the box.
        const UpdateVerdict v = update::judge_update_reply(result);
        EXPECT_EQ(v.kind, UpdateVerdict::failed);
        EXPECT_EQ(v.text, "检查更新失败:\n检查失败: JSON 嵌套超过 64 层");
    }
}

TEST_F(UpdateClientTest, AReplyOfManyKeysIsReadWithoutScanningThem) {
    // About 1 MB: 95,000 members beside the ones that matter.
    std::string reply = R"({"success": true, "data": {)";
    // A member takes 6 bytes plus the digits of its number, about 1,034,000 bytes in all, which
    // stays below the 1,048,576 checked further down.
    for (int i = 0; i < 95000; ++i) reply += "\"k" + std::to_string(i) + "\":0,";
    reply += R"("has_update": true, "update_url": "u"}})";
    ASSERT_LT(reply.size(), 1024u * 1024u);
    auto service = https_server([&](const SeenRequest&) { return json_reply(reply); });
    const auto t0 = std::chrono::steady_clock::now();
    // The time covers transfer, parsing and verdict together, so a slow lookup in either stage
    // would show.
    const UpdateVerdict v = update::judge_update_reply(UpdateClient(options_for(service->base_url())).check_update("1.2.5"));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(v.kind, UpdateVerdict::offer) << v.text;
    // The 95,000 filler members plus has_update and update_url.
    EXPECT_EQ(v.data.size(), 95002u);
    EXPECT_EQ(v.data.value("update_url", ""), "u");
    // Tens of milliseconds; a lookup by scanning took tens of seconds.
    EXPECT_LT(took, 3s);
}

TEST_F(UpdateClientTest, ACheckEndsWithinItsTimeAsAWholeAgainstADrippingService) {
    // One byte every 100 ms: never silent long enough for a read time-out.
    auto drip = https_server([](const SeenRequest&) {
        // At 10 bytes a second the padding alone would take 60 seconds, far beyond the 1.5 seconds
        // allowed for the check.
        ScriptedResponse r = json_reply(R"({"success": true, "data": {"has_update": false, "pad": ")" +
                                        std::string(600, 'p') + "\"}}");
        r.bytes_per_second = 10;
        r.piece_bytes = 1;
        return r;
    });
    update::UpdateOptions o = options_for(drip->base_url());
    o.check_timeout = 1500ms;
    const auto t0 = std::chrono::steady_clock::now();
    const Json result = UpdateClient(o).check_update("1.2.5");
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(result, (Json{{"success", false}, {"message", "检查失败: 请求超时: 1500 毫秒内未完成"}}));
    // The lower bound shows that the check used its time and did not fail early for another
    // reason; it leaves 100 ms for the clocks to differ.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 3s);

    // The probe's requests have the same bound: a status line and headers
    // that trickle in end the probe within its time too.
    // (Short lines: the client hears of each line as it completes.)
    ScriptedResponse slow_head;
    slow_head.raw = "HTTP/1.1 200 OK\r\n";
    // 400 lines of 6 bytes at 40 bytes a second take a minute, with a line complete every 150 ms,
    // so the connection never looks idle.
    for (int i = 0; i < 400; ++i) slow_head.raw->append("X: 1\r\n");
    slow_head.raw->append("\r\n");
    slow_head.bytes_per_second = 40;
    slow_head.piece_bytes = 1;
    auto slow_probe = https_server([&](const SeenRequest&) { return slow_head; });
    o = options_for(slow_probe->base_url());
    // Both probes go to the same slow server. Neither finishes, so the verdict is no_internet
    // although the server can be reached.
    o.probe_site_url = slow_probe->url("/site");
    o.probe_timeout = 1000ms;
    const auto p0 = std::chrono::steady_clock::now();
    EXPECT_EQ(update::check_network_type(o), "no_internet");
    const auto probed = std::chrono::steady_clock::now() - p0;
    EXPECT_GE(probed, 1900ms);  // two probes, each given its whole time
    EXPECT_LT(probed, 4s);
}

TEST(UpdateVerdictTest, ALongMessageIsCutForTheBox) {
    const UpdateVerdict v = update::judge_update_reply(
        Json{{"success", false}, {"message", std::string(1000000, 'm')}});
    ASSERT_EQ(v.kind, UpdateVerdict::failed);
    EXPECT_EQ(v.text.rfind("检查更新失败:\nmmmm", 0), 0u);
    // The expected text is made with the same two limits, total length and line length, so the
    // test follows them if they change. The bound below keeps the limits themselves small.
    EXPECT_EQ(v.text, "检查更新失败:\n" + display_text(std::string(1000000, 'm'), update::kShownMessageLength,
                                                     update::kShownLineLength));
    EXPECT_LT(v.text.size(), 1100u);
}

TEST(UpdateVerdictTest, RepliesMapToOfferLatestOrFailure) {
    struct Case {
        std::string reply;
        UpdateVerdict::Kind kind;
        std::string text;
    };
    // Only a success of true leads on to data: has_update without success is a failure, and a data
    // of the wrong type is reported only when success is true. A success without data means there
    // is nothing newer, and a missing message leaves the heading alone.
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
        // An offer is judged by the data it hands on, so its row leaves the text empty and that is
        // not compared.
        if (c.kind == UpdateVerdict::offer) {
            EXPECT_EQ(v.data.value("update_url", ""), "u");
        } else {
            EXPECT_EQ(v.text, c.text) << c.reply;
        }
    }
}

}  // namespace
}  // namespace sorvane::test
