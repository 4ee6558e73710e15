// The port self-test against the engine's own listener and local HTTPS
// address services that trust only a test CA.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine_fixture.h"
#include "support/http_test_server.h"
#include "support/scratch_dir.h"
#include "torrent_downloader/port_check.h"

namespace sorvane::test {
namespace {

// Expected exactly when listening is false, ahead of kNoAddress when both apply.
const char* const kFirewall = "请检查防火墙设置，允许程序通过端口6881-6891";
// Expected when no service gave an address, that is when external_ip is null.
const char* const kNoAddress = "无法获取公网IP，请检查网络连接";
// These three close the list in each result checked here; they stand alone when the port listens
// and an address was found.
const std::vector<std::string> kFixed = {"建议在路由器中开启UPnP功能", "如使用防火墙，请开放6881-6891端口",
                                         "部分网络环境（如公司/学校）可能限制P2P连接"};

std::vector<std::string> suggestions(const Json& result) {
    return result["suggestions"].get<std::vector<std::string>>();
}

// The vectors are compared element by element, so the hints that depend on the result must come
// before the fixed ones: with_fixed({kFirewall}) has four entries, kFirewall first.
std::vector<std::string> with_fixed(std::vector<std::string> first) {
    first.insert(first.end(), kFixed.begin(), kFixed.end());
    return first;
}


// Members are initialised in the order they are declared: the keys are made inside dir, and tls
// copies paths out of pki, so neither may move up.
struct PortCheckTest : ::testing::Test {
    ScratchDir dir{"bt-port"};
    TestPki pki = make_test_pki(dir / "pki");
    TlsFiles tls{pki.server_cert, pki.server_key};

    // For calling run_port_check directly, without an engine. The test CA is passed in because the
    // local servers' certificates would not verify otherwise.
    PortCheckConfig config(std::vector<std::string> urls, int port) {
        PortCheckConfig c;
        c.port = port;
        c.echo_urls = std::move(urls);
        c.ca_file = pki.ca_cert.string();
        c.echo_timeout_ms = 2000;
        return c;
    }
};

TEST_F(PortCheckTest, EnginesOwnListenerAndFirstServiceAnswering) {
    HttpTestServer echo([](const SeenRequest&) { return ScriptedResponse::text(200, "203.0.113.7\n"); }, tls);
    auto options = loopback_torrent_options(dir / "program");
    // The second URL names a port where no test server runs, so the address in the result can only
    // come from the first service.
    options.echo_urls = std::vector<std::string>{echo.url("/"), "https://127.0.0.1:1/"};
    options.ca_file = pki.ca_cert.string();
    TorrentDownloader engine((dir / "dl").string(), options);

    const Json result = engine.check_port_status();
    // Collected in iteration order, so the comparison pins the order of the fields as well as
    // their names.
    std::vector<std::string> keys;
    for (const auto& item : result.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"listening", "external_ip", "port_mapping", "message", "suggestions",
                                              "port"}));
    EXPECT_EQ(result["port"], engine.listen_port());
    EXPECT_EQ(result["listening"], true);
    EXPECT_EQ(result["message"], "本地端口正常监听");
    EXPECT_EQ(result["external_ip"], "203.0.113.7\n");  // as received
    // UPnP and NAT-PMP are off in the loopback profile.
    EXPECT_EQ(result["port_mapping"], false);
    EXPECT_EQ(suggestions(result), kFixed);
    EXPECT_EQ(echo.request_count(), 1u);
}

// Another program holds the port the session asks for: the session listens
// on a later one, and the self-test tests that one, never the other
// program's.
TEST_F(PortCheckTest, TestsThePortTheSessionListensOnWhenAnotherHoldsTheOneAskedFor) {
    const int held_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held_socket, 0);
    // sin_port stays 0: the kernel picks a free port at bind, and getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(held_socket, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(held_socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int held = ntohs(address.sin_port);

    auto options = loopback_torrent_options(dir / "program");
    options.listen_interfaces = "127.0.0.1:" + std::to_string(held);
    {
        TorrentDownloader engine((dir / "dl").string(), options);
        // listen_port() may still be 0 just after construction; comparing it with the held port
        // before that would prove nothing.
        ASSERT_TRUE(eventually([&] { return engine.listen_port() != 0; }, std::chrono::seconds(10)));
        const int listening_on = engine.listen_port();
        ASSERT_NE(listening_on, held);

        const Json result = engine.check_port_status();
        EXPECT_EQ(result["port"], listening_on);
        EXPECT_EQ(result["listening"], true);
        EXPECT_EQ(result["message"], "本地端口正常监听");
        // Nothing knocked at the other program's door.
        pollfd knock{held_socket, POLLIN, 0};
        // A connection waiting to be accepted makes a listening socket readable, and poll would
        // return 1. The timeout of 0 only looks at what has already arrived, so this comes after
        // the self-test has returned.
        EXPECT_EQ(::poll(&knock, 1, 0), 0);

        // A session that listens nowhere any more is not listening, and no
        // port is tried.
        engine.release_session();
        const Json released = engine.check_port_status();
        EXPECT_EQ(released["port"], 0);
        EXPECT_EQ(released["listening"], false);
        EXPECT_EQ(released["message"], "本地端口未监听");
        EXPECT_EQ(suggestions(released), with_fixed({kFirewall, kNoAddress}));
    }
    ::close(held_socket);
}

// The test connects to 127.0.0.1: it tests the port of the socket that
// address reaches, not that of the session's first socket.
TEST_F(PortCheckTest, TestsThePortOfTheSocketThatLoopbackReaches) {
    auto options = loopback_torrent_options(dir / "program");
    // Port 0 lets the system choose a port for each address; the order matters, as listen_port()
    // reports the first socket's.
    options.listen_interfaces = "127.0.0.2:0,127.0.0.1:0";
    TorrentDownloader engine((dir / "dl").string(), options);
    ASSERT_TRUE(eventually([&] { return engine.listen_port() != 0; }, std::chrono::seconds(10)));
    Json result;
    ASSERT_TRUE(eventually(
        [&] {
            result = engine.check_port_status();
            return result["listening"] == true;
        },
        std::chrono::seconds(10)));
    EXPECT_NE(result["port"], engine.listen_port());  // the first socket's, on 127.0.0.2
    EXPECT_EQ(connect_local(result["port"].get<int>(), 1000), 0);
}

TEST_F(PortCheckTest, NothingListeningAndNoServiceAnswering) {
    const int port = closed_loopback_port();
    const Json result = run_port_check(config({"https://127.0.0.1:1/", "https://127.0.0.1:1/"}, port));
    EXPECT_EQ(result["listening"], false);
    // A missing address is a JSON null, not an empty string.
    EXPECT_TRUE(result["external_ip"].is_null());
    EXPECT_EQ(result["message"], "本地端口未监听");
    EXPECT_EQ(suggestions(result), with_fixed({kFirewall, kNoAddress}));
}

TEST_F(PortCheckTest, SecondServiceIsAskedWhenTheFirstGivesNoAddress) {
    // The blank in front and the line end behind are there to show that this answer is trimmed.
    HttpTestServer second([](const SeenRequest&) { return ScriptedResponse::text(200, " 2001:db8::1\r\n"); }, tls);
    // first_tls is set per case so that one of them can present a certificate the test CA did not
    // sign.
    struct Case {
        const char* what;
        ScriptedResponse first;
        std::optional<TlsFiles> first_tls;
    };
    ScriptedResponse too_long = ScriptedResponse::text(200, std::string(4096, '1'));
    Case cases[] = {
        {"error status", ScriptedResponse::text(503, "198.51.100.1"), tls},
        {"not an address", ScriptedResponse::text(200, "<html>hello</html>"), tls},
        {"too long", too_long, tls},
        {"invalid utf-8", ScriptedResponse::text(200, "198.51.100.1\xff"), tls},
        {"untrusted certificate", ScriptedResponse::text(200, "198.51.100.1"),
         TlsFiles{pki.self_signed_cert, pki.self_signed_key}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScriptedResponse answer = c.first;
        // A fresh first server for each case, while the second serves them all. The handler
        // captures its own copy of the answer.
        HttpTestServer first([answer](const SeenRequest&) { return answer; }, c.first_tls);
        const Json result = run_port_check(config({first.url("/"), second.url("/")}, closed_loopback_port()));
        EXPECT_EQ(result["external_ip"], "2001:db8::1");  // trimmed
        // The port is closed, hence kFirewall; the second service gave an address, hence no
        // kNoAddress.
        EXPECT_EQ(suggestions(result), with_fixed({kFirewall}));
    }
}

TEST(AddressCheck, AcceptsOnlyAddresses) {
    EXPECT_TRUE(is_ip_address("1.2.3.4"));
    // A trailing newline does not disqualify an answer, which is why the first test gets its
    // address back with one.
    EXPECT_TRUE(is_ip_address("1.2.3.4\n"));
    EXPECT_TRUE(is_ip_address("::1"));
    EXPECT_FALSE(is_ip_address(""));
    // inet_aton would take this short form; a full dotted quad is required here.
    EXPECT_FALSE(is_ip_address("1.2.3"));
    EXPECT_FALSE(is_ip_address("example.com"));
    EXPECT_FALSE(is_ip_address("1.2.3.4 5.6.7.8"));
}

}  // namespace
}  // namespace sorvane::test
