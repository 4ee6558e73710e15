/*
 * Checks how get_file_info learns a file's size, name and resume support before a transfer. It
 * sends HEAD first and turns to GET when HEAD fails or gives no size. If that fails too, it does
 * not throw but logs one line and returns a task of size 0 named from the URL. The tests read the
 * server's request log to see the order of requests, and capture stdout to see whether the line
 * was printed; a capture has to be ended before the next one starts.
 */
#include <gtest/gtest.h>

#include "http_fixture.h"

namespace sorvane::test {
namespace {

TEST(HttpProbe, HeadFirstThenGetWhenHeadGivesNoSize) {
    EngineFixture f;
    FileServer s;
    s.add("/f.bin", make_data(1234));
    auto info = f.engine->get_file_info(s.url("/f.bin"));
    EXPECT_EQ(info.total_size, 1234);
    EXPECT_TRUE(info.supports_resume);
    EXPECT_EQ(s.server.requests().back().method, "HEAD");
    EXPECT_EQ(s.server.requests().back().header("User-Agent").value_or(""), HTTPDownloader::USER_AGENT);

    s.refuse_head = true;
    // Requests of the first probe stay in the log, so the second probe's pair starts at this
    // index.
    const std::size_t before = s.server.request_count();
    info = f.engine->get_file_info(s.url("/f.bin"));
    EXPECT_EQ(info.total_size, 1234);
    const auto seen = s.server.requests();
    // Fatal, since the next two lines index into the list.
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen[before].method, "HEAD");
    EXPECT_EQ(seen[before + 1].method, "GET");
}

TEST(HttpProbe, NoSizeFromEitherRequestIsNoFailure) {
    EngineFixture f;
    HttpTestServer server([](const SeenRequest& req) {
        ScriptedResponse r = ScriptedResponse::text(200, req.method == "HEAD" ? "" : "streamed");
        r.add_content_length = false;  // the body ends with the connection
        r.headers.push_back({"Accept-Ranges", "none"});
        r.headers.push_back({"Content-Disposition", "attachment; filename=\"结果.csv\""});
        return r;
    });
    testing::internal::CaptureStdout();
    const auto info = f.engine->get_file_info(server.url("/x"));
    // Both requests succeeded, so a missing size alone must print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(info.total_size, 0);
    EXPECT_FALSE(info.supports_resume);
    // The header's name is used even though the size is unknown.
    EXPECT_EQ(info.filename, "结果.csv");
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(HttpProbe, FallbackWhenBothFail) {
    EngineFixture f;
    HttpTestServer server([](const SeenRequest& req) {
        if (req.method == "HEAD") return ScriptedResponse::text(405);
        ScriptedResponse r = ScriptedResponse::text(200, "x");
        // Longer than the fixture's 1.5 s read time-out, so the probe has to give up before an
        // answer comes; the 4 s bound below would fail if it waited.
        r.delay_before_headers = 5s;  // the GET times out
        return r;
    });
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    const auto info = f.engine->get_file_info(server.url("/dir/name.iso?x=1"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the HEAD reason is compared in full; for the timed-out GET it is enough that a reason
    // is listed.
    EXPECT_EQ(out.rfind("[HTTP-ENGINE] get_file_info 探测失败，容错为未知大小任务: HEAD=HTTP 405", 0), 0u) << out;
    EXPECT_NE(out.find(", GET="), std::string::npos);
    // The query is dropped from the URL's last part, name.iso?x=1.
    EXPECT_EQ(info.filename, "name.iso");
    EXPECT_EQ(info.total_size, 0);
    EXPECT_FALSE(info.supports_resume);
    EXPECT_EQ(info.content_type, "application/octet-stream");

    // A HEAD that answered without size leaves "None" in the line.
    HttpTestServer sizeless([](const SeenRequest& req) {
        if (req.method == "HEAD") {
            ScriptedResponse r = ScriptedResponse::text(200);
            return r;
        }
        return ScriptedResponse::text(404);
    });
    testing::internal::CaptureStdout();
    f.engine->get_file_info(sizeless.url("/a"));
    // The HEAD itself did not fail, so it has no reason to show; the failed GET is what causes the
    // line.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("HEAD=None, GET=HTTP 404"), std::string::npos);
}

TEST(HttpProbe, RedirectsFollowedAndNameFromTheGivenUrl) {
    EngineFixture f;
    FileServer s;
    s.add("/real.bin", make_data(100));
    HttpTestServer front([&](const SeenRequest& req) {
        if (req.target == "/loop") return ScriptedResponse::redirect(302, "/loop");
        return ScriptedResponse::redirect(302, s.url("/real.bin"));
    });
    auto info = f.engine->get_file_info(front.url("/short"));
    EXPECT_EQ(info.total_size, 100);
    // The name comes from the URL the caller gave, not from real.bin, where the redirect ends.
    EXPECT_EQ(info.filename, "short");
    // The endless redirect counts as a failed probe and prints the log line; capturing it keeps it
    // out of the test output.
    testing::internal::CaptureStdout();
    info = f.engine->get_file_info(front.url("/loop"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.total_size, 0);
}

TEST(HttpProbe, HttpsWithTestCaAndSelfSignedRefused) {
    ScratchDir pki_dir("pki");
    const TestPki pki = make_test_pki(pki_dir.path());
    // Both servers' handlers capture this by reference, so it is declared before them and outlives
    // them.
    const std::string data = make_data(5000);
    HttpTestServer good([&](const SeenRequest& req) { return serve_bytes(req, data); },
                        TlsFiles{pki.server_cert, pki.server_key});
    HttpTestServer self([&](const SeenRequest& req) { return serve_bytes(req, data); },
                        TlsFiles{pki.self_signed_cert, pki.self_signed_key});
    // The engine is told to accept the test CA, which lets the first server's certificate pass;
    // the self-signed one must still be refused.
    EngineFixture f([&](HttpEngineOptions& o) { o.ca_file = pki.ca_cert.string(); });

    EXPECT_EQ(f.engine->get_file_info(good.url("/s.bin")).total_size, 5000);
    const std::string id = f.engine->add_download(good.url("/s.bin"));
    ASSERT_EQ(f.wait_end(id), "completed");
    EXPECT_EQ(read_file(f.downloads / "s.bin"), data);

    testing::internal::CaptureStdout();
    // The probe hides the refused certificate behind size 0, and only the log line names TLS.
    EXPECT_EQ(f.engine->get_file_info(self.url("/s.bin")).total_size, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TLS"), std::string::npos) << out;
    // add_download still returns an id for the refused server; the failure shows up later as the
    // task's status and error text, and no file is left under the final name.
    const std::string bad = f.engine->add_download(self.url("/t.bin"));
    EXPECT_EQ(f.wait_end(bad), "error");
    EXPECT_NE(js_text(f.engine->get_download_status(bad), "error").find("TLS"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "t.bin"));
}

}  // namespace
}  // namespace sorvane::test
