/*
 * Drives the HTTP client against scripted servers run by the test itself, so status, headers,
 * body, timing and failures are all under the test's control. A handler turns each SeenRequest
 * into a ScriptedResponse; the client's result is checked on one side and, where the request
 * matters, the server's list of seen requests on the other. net::fetch returns a whole Response or
 * throws a typed net::Error, while net::perform hands headers and body to callbacks and returns an
 * Outcome. The two proxy tests change environment variables of the whole process and unset them at
 * the end, so later tests do not inherit them.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/http_test_server.h"
#include "support/scratch_dir.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::ScriptedResponse;
using test::SeenRequest;

// Base request for the tests that go over the network. Two seconds bound both connecting and
// silence, so a hang becomes a timeout error; tests about timing set their own read_timeout
// afterwards.
net::Request get(const std::string& url) {
    net::Request r;
    r.url = url;
    r.connect_timeout = 2s;
    r.read_timeout = 2s;
    return r;
}

TEST(HttpClient, GetSendsOwnHeadersOnlyAndReturnsStatusHeadersBody) {
    HttpTestServer server([](const SeenRequest&) {
        auto r = ScriptedResponse::text(200, "hello");
        r.headers.push_back({"X-Test", "one"});
        // Set so that the second fetch of the same request has a cookie it could wrongly send
        // back.
        r.headers.push_back({"Set-Cookie", "session=1"});
        return r;
    });
    auto req = get(server.url("/a?b=1"));
    req.headers = {{"User-Agent", "UA/1"}, {"Range", "bytes=0-"}};
    const net::Response first = net::fetch(req);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "hello");
    // The server sent X-Test; looking it up as x-test shows that header names match without regard
    // to letter case.
    EXPECT_EQ(first.header("x-test").value_or(""), "one");
    EXPECT_FALSE(first.header("missing"));
    net::fetch(req);

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/a?b=1");
    EXPECT_EQ(seen[0].header("User-Agent").value_or(""), "UA/1");
    EXPECT_EQ(seen[0].header("Range").value_or(""), "bytes=0-");
    for (const auto& s : seen) {
        EXPECT_FALSE(s.header("Accept-Encoding")) << "sizes and ranges must be of the raw bytes";
        EXPECT_FALSE(s.header("Cookie")) << "no cookies carried between requests";
    }
}

// An expected length is kept between 16 KiB and 512 KiB: 1000 is raised to 16384, 65536 stays as
// it is, and 100 << 20 (104857600) is cut to 524288. A length of -1 means unknown and gets the
// largest buffer, except for HEAD.
TEST(HttpClient, ReceiveBufferFitsAKnownBody) {
    struct Case {
        const char* method;
        std::int64_t expected;
        long buffer;
    };
    const Case cases[] = {
        {"GET", -1, 512 * 1024},            // length not known
        {"GET", 65536, 65536},              // a small body: its length
        {"GET", 100 << 20, 512 * 1024},     // a large one: the largest buffer
        {"GET", 0, 16 * 1024},              // headers only: curl's default
        {"GET", 1000, 16 * 1024},
        {"HEAD", -1, 16 * 1024},            // HEAD has no body
        {"POST", -1, 512 * 1024},
    };
    for (const Case& c : cases) {
        net::Request r;
        r.method = c.method;
        r.expected_body_bytes = c.expected;
        EXPECT_EQ(net::receive_buffer_bytes(r), c.buffer) << c.method << " " << c.expected;
    }
}

TEST(HttpClient, HeadAndPost) {
    HttpTestServer server([](const SeenRequest& req) {
        if (req.method == "POST") return ScriptedResponse::text(200, "got:" + req.body);
        return ScriptedResponse::text(200, std::string(1000, 'x'));
    });
    auto head = get(server.url("/f"));
    head.method = "HEAD";
    const auto h = net::fetch(head);
    EXPECT_EQ(h.status, 200);
    // The header announces 1000 bytes that never follow a HEAD. A client that waited for them
    // would run into the read timeout instead of returning an empty body.
    EXPECT_EQ(h.header("Content-Length").value_or(""), "1000");
    EXPECT_TRUE(h.body.empty());

    auto post = get(server.url("/api"));
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}};
    post.body = std::string(R"({"version":"1.2.5","pad":")") + std::string(3000, 'p') + "\"}";
    const auto p = net::fetch(post);
    EXPECT_EQ(p.body, "got:" + post.body);
    const auto seen = server.requests();
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[1].header("Content-Type").value_or(""), "application/json");
    // libcurl can add "Expect: 100-continue" to larger POST bodies on its own, which costs a wait
    // when the server does not answer it. The body of over 3000 bytes is there to give it a
    // reason.
    EXPECT_FALSE(seen[1].header("Expect"));
}

TEST(HttpClient, StreamsBodyInOrderAndCallerCanEndAfterHeaders) {
    std::string data;
    // The pattern repeats every 26 bytes, which does not divide usual chunk sizes: 16384 leaves a
    // remainder of 4, so two such chunks swapped would show as shifted letters and not compare
    // equal.
    for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>('a' + i % 26));
    HttpTestServer server([&](const SeenRequest& req) { return test::serve_bytes(req, data); });

    net::Response res;
    std::string got;
    // The header callback may be null. The body callback can run many times, so it appends, and
    // returning true asks for more.
    auto out = net::perform(get(server.url("/d")), res, nullptr, [&](const char* p, std::size_t n) {
        got.append(p, n);
        return true;
    });
    EXPECT_EQ(out, net::Outcome::complete);
    EXPECT_EQ(got, data);

    bool saw_headers = false;
    std::size_t body_bytes = 0;
    out = net::perform(
        get(server.url("/d")), res,
        [&](const net::Response& r) {
            saw_headers = r.status == 200 && r.header("Accept-Ranges") == std::optional<std::string>("bytes");
            // Returning false from the header callback ends the transfer without an exception:
            // perform returns Outcome::ended and the body callback is never reached.
            return false;
        },
        [&](const char*, std::size_t n) {
            body_bytes += n;
            return true;
        });
    EXPECT_EQ(out, net::Outcome::ended);
    EXPECT_TRUE(saw_headers);
    EXPECT_EQ(body_bytes, 0u);
}

TEST(HttpClient, RedirectsFollowedOnlyToHttpAndLoopsRefused) {
    HttpTestServer server([](const SeenRequest& req) {
        if (req.target == "/r1") return ScriptedResponse::redirect(302, "/r2");
        if (req.target == "/r2") return ScriptedResponse::redirect(301, "/final");
        if (req.target == "/loop") return ScriptedResponse::redirect(302, "/loop");
        if (req.target == "/ftp") return ScriptedResponse::redirect(302, "ftp://127.0.0.1/x");
        if (req.target == "/file") return ScriptedResponse::redirect(302, "file:///etc/passwd");
        return ScriptedResponse::text(200, "final");
    });
    const auto res = net::fetch(get(server.url("/r1")));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "final");
    // effective_url is the address that gave the final answer, after /r1 and /r2, not the one
    // requested.
    EXPECT_EQ(res.effective_url, server.url("/final"));

    for (const char* target : {"/loop", "/ftp", "/file"}) {
        try {
            net::fetch(get(server.url(target)));
            ADD_FAILURE() << target << " should fail";
        } catch (const net::Error& e) {
            // The same schemes given directly as the request URL fail as bad_url; reached through
            // a Location header they count as redirect errors, as does an endless loop.
            EXPECT_EQ(e.kind(), net::ErrorKind::redirect) << target << ": " << e.what();
        }
    }

    auto no_follow = get(server.url("/r1"));
    no_follow.follow_redirects = false;
    // With following switched off the 302 itself is the result, returned as an ordinary response
    // and not thrown.
    EXPECT_EQ(net::fetch(no_follow).status, 302);
}

// Runs a request that must fail and returns the kind of its error. If nothing is thrown the
// failure is recorded here, and the returned kind, local, is one that no caller expects.
net::ErrorKind failure_kind(const net::Request& req) {
    try {
        net::fetch(req);
    } catch (const net::Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << req.url << " should fail";
    return net::ErrorKind::local;
}

TEST(HttpClient, FailuresAreTypedErrors) {
    EXPECT_EQ(failure_kind(get("ftp://127.0.0.1/x")), net::ErrorKind::bad_url);
    EXPECT_EQ(failure_kind(get("file:///etc/passwd")), net::ErrorKind::bad_url);
    int closed_port;
    {
        HttpTestServer gone([](const SeenRequest&) { return ScriptedResponse::text(200); });
        // The port is kept past the server's life: once the inner scope ends nothing listens
        // there, so connecting is refused.
        closed_port = gone.port();
    }
    EXPECT_EQ(failure_kind(get("http://127.0.0.1:" + std::to_string(closed_port) + "/")), net::ErrorKind::connect);

    HttpTestServer server([](const SeenRequest& req) {
        ScriptedResponse r = ScriptedResponse::text(200, std::string(100, 'x'));
        // Half of the 100-byte body is sent. A body cut short has to be an error, never a shorter
        // success.
        if (req.target == "/short") r.send_bytes = 50;
        if (req.target == "/drop") r.drop_connection = true;
        return r;
    });
    EXPECT_EQ(failure_kind(get(server.url("/short"))), net::ErrorKind::transfer);
    EXPECT_EQ(failure_kind(get(server.url("/drop"))), net::ErrorKind::transfer);

    // Built by hand and called in place, since raise_for_status needs only a status and no server.
    const auto not_found = [] {
        net::Response r;
        r.status = 404;
        return r;
    }();
    EXPECT_THROW(net::raise_for_status(not_found), net::Error);
}

// The limit applies to each gap without data, not to the whole transfer. Silence after 10 bytes
// and silence before the headers both end it, while /slow takes about 1 s, well over its 400 ms
// limit, and still succeeds because data keeps coming.
TEST(HttpClient, ReadTimeoutCountsTimeWithoutData) {
    HttpTestServer server([](const SeenRequest& req) {
        ScriptedResponse r = ScriptedResponse::text(200, std::string(100000, 'x'));
        if (req.target == "/stall") r.stall_after = 10;
        if (req.target == "/late") r.delay_before_headers = 3s;
        if (req.target == "/slow") r.bytes_per_second = 100000;  // 1 s in all, data every 20 ms
        return r;
    });
    for (const char* target : {"/stall", "/late"}) {
        auto req = get(server.url(target));
        req.read_timeout = 400ms;
        const auto t0 = std::chrono::steady_clock::now();
        try {
            net::fetch(req);
            ADD_FAILURE() << target;
        } catch (const net::Error& e) {
            EXPECT_EQ(e.kind(), net::ErrorKind::timeout) << e.what();
        }
        // Lower than the 2 s default of get() and the 3 s delay of /late, so only the 400 ms limit
        // can have ended the request in time.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << target;
    }
    auto slow = get(server.url("/slow"));
    slow.read_timeout = 400ms;
    EXPECT_EQ(net::fetch(slow).body.size(), 100000u);
}

TEST(HttpClient, StopCheckEndsAStalledRequestQuickly) {
    HttpTestServer server([](const SeenRequest&) {
        ScriptedResponse r = ScriptedResponse::text(200, std::string(1000, 'x'));
        r.stall_after = 10;
        return r;
    });
    std::atomic<bool> stop{false};
    auto req = get(server.url("/"));
    // Far longer than the test may take, so a quick end can come only from should_stop, which has
    // to be asked even while no data arrives.
    req.read_timeout = 60s;
    req.should_stop = [&] { return stop.load(); };
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    bool stopped = false;
    // A stop is not an error: fetch returns normally and reports it through the flag.
    net::fetch(req, 1 << 20, &stopped);
    const auto took = std::chrono::steady_clock::now() - t0;
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(took, 1000ms);
}

TEST(HttpClient, TlsVerifiesAgainstTheGivenCaAndRefusesOthers) {
    // Declared before the servers, so the folder with their certificates and keys is removed only
    // after both are gone.
    test::ScratchDir dir("pki");
    const test::TestPki pki = test::make_test_pki(dir.path());
    HttpTestServer good([](const SeenRequest&) { return ScriptedResponse::text(200, "secure"); },
                        test::TlsFiles{pki.server_cert, pki.server_key});
    HttpTestServer self([](const SeenRequest&) { return ScriptedResponse::text(200, "self"); },
                        test::TlsFiles{pki.self_signed_cert, pki.self_signed_key});

    auto req = get(good.url("/"));
    req.ca_file = pki.ca_cert.string();
    EXPECT_EQ(net::fetch(req).body, "secure");

    auto untrusted = get(good.url("/"));  // the system store does not hold the test CA
    EXPECT_EQ(failure_kind(untrusted), net::ErrorKind::tls);

    auto self_req = get(self.url("/"));
    // Even with a CA file given, a certificate that this CA did not sign is refused.
    self_req.ca_file = pki.ca_cert.string();
    EXPECT_EQ(failure_kind(self_req), net::ErrorKind::tls);
}

// Through a proxy an https request first gets the proxy's answer to CONNECT;
// that answer is not the server's and must never reach the caller as one.
TEST(HttpClient, ProxyConnectAnswerIsNotTakenForTheResponse) {
    HttpTestServer proxy([](const SeenRequest&) {
        ScriptedResponse r;
        r.raw = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n";
        return r;  // and the tunnel closes before any TLS
    });
    // Sets the proxy for this test only. The destructor also runs when an ASSERT leaves the test
    // early, so no later request is sent to a proxy that is gone.
    struct ProxyEnv {
        explicit ProxyEnv(const std::string& url) { ::setenv("https_proxy", url.c_str(), 1); }
        ~ProxyEnv() { ::unsetenv("https_proxy"); }
    } env(proxy.base_url());

    // 127.0.0.2 is loopback too; unlike 127.0.0.1 it is not exempt from proxies.
    auto req = get("https://127.0.0.2:9/file.bin");
    int headers_seen = 0;
    net::Response res;
    EXPECT_THROW(net::perform(req, res,
                              [&](const net::Response&) {
                                  ++headers_seen;
                                  return true;
                              },
                              nullptr),
                 net::Error);
    // The proxy's 200 must not count as headers: the callback stays uncalled and the request ends
    // in an error.
    EXPECT_EQ(headers_seen, 0);
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "CONNECT");
}

// The user's own no_proxy list still applies beside the loopback exemption.
TEST(HttpClient, UsersNoProxyListIsKept) {
    struct Case {
        const char* no_proxy;
        const char* upper;
        const char* hosts;
    };
    // A null entry means the variable is unset. The loopback names come first and the user's list
    // follows, taken from NO_PROXY when no_proxy is unset. A lone star, trimmed of spaces, already
    // covers every host and so stands by itself.
    const Case cases[] = {
        {nullptr, nullptr, "localhost,127.0.0.1,::1"},
        {"intranet.example.org,.corp", nullptr, "localhost,127.0.0.1,::1,intranet.example.org,.corp"},
        {nullptr, "build.example.org", "localhost,127.0.0.1,::1,build.example.org"},
        {" * ", nullptr, "*"},
    };
    for (const auto& c : cases) {
        c.no_proxy ? ::setenv("no_proxy", c.no_proxy, 1) : ::unsetenv("no_proxy");
        c.upper ? ::setenv("NO_PROXY", c.upper, 1) : ::unsetenv("NO_PROXY");
        EXPECT_EQ(net::no_proxy_hosts(), c.hosts);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
}

}  // namespace
}  // namespace sorvane
