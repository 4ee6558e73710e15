#include <gtest/gtest.h>

#include "http_fixture.h"

namespace sorvane::test {
namespace {

// Small enough for one connection (not above 2 MiB).
constexpr std::size_t kSize = 2 * 1024 * 1024;

// Gives the Range header of the newest request, or nothing if that request had none. At least one
// request must have arrived, since back() on an empty list is undefined. Called after a task ends,
// it sees the body's GET.
std::optional<std::string> last_range(const FileServer& s) {
    const auto seen = s.server.requests();
    return seen.back().header("Range");
}

// Pins the edge of the size rule: exactly 2097152 bytes still go over one connection. A GET
// without a Range header is the evidence, because a split download has to ask for parts.
TEST(HttpSingleTransfer, ExactlyTwoMiBUsesOneConnection) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(kSize);
    s.add("/two.bin", data);
    const std::string id = f.engine->add_download(s.url("/two.bin"));
    ASSERT_EQ(f.wait_end(id), "completed");
    EXPECT_EQ(read_file(f.downloads / "two.bin"), data);
    const auto seen = s.server.requests();
    EXPECT_EQ(seen.back().method, "GET");
    EXPECT_FALSE(seen.back().header("Range"));
}

// Without a length there is nothing to compute a percentage from, so callbacks report 0 during the
// transfer and only completion sets the progress to 100.
TEST(HttpSingleTransfer, UnknownSizeCompletesWithProgressHundred) {
    EngineFixture f;
    HttpTestServer server([](const SeenRequest& req) {
        ScriptedResponse r = ScriptedResponse::text(200, req.method == "HEAD" ? "" : std::string(70000, 'z'));
        // Applies to the HEAD and the GET answer alike, so neither of them reveals the 70000
        // bytes.
        r.add_content_length = false;
        r.bytes_per_second = 100000;
        return r;
    });
    std::vector<double> progress_seen;
    std::mutex m;
    const std::string id = f.engine->add_download(server.url("/stream"), std::nullopt, std::nullopt,
                                                  [&](const std::string&, double p, double) {
                                                      // The callback runs while the test thread waits, so
                                                      // the vector needs a lock for each append and for
                                                      // the final read.
                                                      std::lock_guard<std::mutex> g(m);
                                                      progress_seen.push_back(p);
                                                  });
    ASSERT_EQ(f.wait_end(id), "completed");
    EXPECT_EQ(f.engine->get_download_status(id)["progress"], 100.0);
    EXPECT_EQ(read_file(f.downloads / "stream").size(), 70000u);
    std::lock_guard<std::mutex> g(m);
    // The body takes 0.7 s: at least one update reached the callback.
    EXPECT_FALSE(progress_seen.empty());
    for (double p : progress_seen) EXPECT_EQ(p, 0.0);
}

// A probe whose announced size differs from the body's own Content-Length:
// the body's answer counts, also for the task's size.
TEST(HttpSingleTransfer, BodyLengthOverridesTheProbesSize) {
    // The length is 5242887, an odd number, so the last read of the body cannot fill a buffer of
    // even size.
    const std::string body = make_data(5 * 1024 * 1024 + 7);
    const struct {
        const char* name;
        std::string head_length;
        bool get_announces;
    } cases[] = {
        {"head says less", "1000", true},
        {"head says more", "9000000", true},
        {"get announces nothing", "1000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        HttpTestServer server([&](const SeenRequest& req) {
            ScriptedResponse r = ScriptedResponse::text(200, req.method == "HEAD" ? "" : body);
            // For HEAD the automatic length must go, or it would stand beside the scripted one
            // added next. In the third case the GET loses its length too, so only the bytes
            // received can correct the probe's 1000.
            if (req.method == "HEAD" || !c.get_announces) r.add_content_length = false;
            if (req.method == "HEAD") r.headers.push_back({"Content-Length", c.head_length});
            return r;
        });
        const std::string id = f.engine->add_download(server.url("/lie.bin"));
        // The status error is streamed so that a failing case shows the engine's own reason next
        // to the case name.
        ASSERT_EQ(f.wait_end(id), "completed") << js_text(f.engine->get_download_status(id), "error");
        EXPECT_EQ(read_file(f.downloads / "lie.bin"), body);
        // Expected in all three cases: 1000, 9000000 and a missing length must each give way to
        // 5242887.
        EXPECT_EQ(js_int(f.engine->get_download_status(id), "total_size"), static_cast<std::int64_t>(body.size()));
    }
}

// A body shorter than its own Content-Length still fails.
TEST(HttpSingleTransfer, BodyShorterThanItsOwnLengthFails) {
    // The numbers separate two possible checks. The probe says 1000, the GET announces 50000 and
    // delivers 20000, so a comparison with the probe would find more than enough bytes; only the
    // body's own length shows that 30000 are missing.
    EngineFixture f;
    HttpTestServer server([](const SeenRequest& req) {
        ScriptedResponse r = ScriptedResponse::text(200, req.method == "HEAD" ? "" : std::string(50000, 'q'));
        if (req.method == "HEAD") {
            r.add_content_length = false;
            r.headers.push_back({"Content-Length", "1000"});
        } else {
            r.send_bytes = 20000;
        }
        return r;
    });
    const std::string id = f.engine->add_download(server.url("/short.bin"));
    EXPECT_EQ(f.wait_end(id), "error");
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "short.bin"));
}

// Credentials in a URL never reach an error text; the task keeps the URL.
TEST(HttpSingleTransfer, ErrorTextsHideTheUrlsCredentials) {
    EngineFixture f;
    HttpTestServer server([](const SeenRequest&) { return ScriptedResponse::text(404, "missing"); });
    std::string url = server.url("/gone.bin");
    // Adding 3 steps over the "://" itself, so the user part lands directly before the host, where
    // a URL carries it.
    url.insert(url.find("://") + 3, "alice:s3cret@");
    // Capturing starts before the task is added, so lines printed at any point of its run are
    // covered.
    testing::internal::CaptureStdout();
    const std::string id = f.engine->add_download(url);
    // The end state is stored and asserted only after the capture has been collected. An assertion
    // that returned earlier would leave stdout captured, and the next capture in this process
    // would abort.
    const std::string end = f.wait_end(id);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(end, "error");
    const DownloadStatus st = f.engine->get_download_status(id);
    const std::string error = js_text(st, "error");
    EXPECT_NE(error.find("HTTP 404"), std::string::npos) << error;
    // The mask has to be present: the message still names the URL and replaces just the user part,
    // instead of dropping the address altogether.
    EXPECT_NE(error.find("***@"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_EQ(console.find("s3cret"), std::string::npos) << console;
    EXPECT_EQ(js_text(st, "url"), url);
    // The task file keeps the full URL, because a task restored after a restart has nothing else
    // to log in with.
    EXPECT_NE(read_file(f.program / ".http_tasks.json").find("alice:s3cret@"), std::string::npos);
}

// The probe succeeds and announces 100 bytes, so the failure comes from the GET. The text of the
// 404 page must not end up in the temporary file, let alone under the final name.
TEST(HttpSingleTransfer, ErrorStatusWritesNothing) {
    EngineFixture f;
    HttpTestServer server([](const SeenRequest& req) {
        if (req.method == "HEAD") {
            ScriptedResponse r = ScriptedResponse::text(200, "");
            r.headers.push_back({"Content-Length", "100"});
            r.add_content_length = false;
            return r;
        }
        return ScriptedResponse::text(404, "not here");
    });
    const std::string id = f.engine->add_download(server.url("/gone.bin"));
    ASSERT_EQ(f.wait_end(id), "error");
    EXPECT_NE(js_text(f.engine->get_download_status(id), "error").find("404"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.downloads / ".gone.bin.part"));
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "gone.bin"));
}

TEST(HttpSingleTransfer, ShortBodiesNeverComplete) {
    EngineFixture f;
    FileServer s;
    s.add("/short.bin", make_data(100000));
    // Cuts the transfer at 40000 of 100000 bytes, which must end in an error and leave nothing
    // under the final name.
    s.truncate_to = 40000;
    const std::string id = f.engine->add_download(s.url("/short.bin"));
    EXPECT_EQ(f.wait_end(id), "error");
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "short.bin"));

    // A server that announced a size in the probe but sends a shorter body
    // that is complete by its own Content-Length: the body's length counts.
    HttpTestServer liar([](const SeenRequest& req) {
        if (req.method == "HEAD") {
            ScriptedResponse r;
            r.headers.push_back({"Content-Length", "5000"});
            r.add_content_length = false;
            return r;
        }
        return ScriptedResponse::text(200, std::string(3000, 'q'));
    });
    const std::string id2 = f.engine->add_download(liar.url("/liar.bin"));
    EXPECT_EQ(f.wait_end(id2), "completed");
    // 3000 replaces the probe's 5000. Unlike the cut transfer above, this body is whole by its own
    // count.
    EXPECT_EQ(js_int(f.engine->get_download_status(id2), "total_size"), 3000);
    EXPECT_EQ(read_file(f.downloads / "liar.bin"), std::string(3000, 'q'));
}

TEST(HttpSingleTransfer, PauseThenResumeAppendsA206ByteIdentical) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(kSize);
    s.add("/r.bin", data);
    s.file("/r.bin").bytes_per_second = 1024 * 1024;
    const std::string id = f.engine->add_download(s.url("/r.bin"));
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(f.downloads / ".r.bin.part") &&
                                        std::filesystem::file_size(f.downloads / ".r.bin.part") > 200000; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.engine->pause_download(id));
    EXPECT_EQ(f.status_of(id), "paused");
    ASSERT_TRUE(poll_until([&] { return s.server.active_connections() == 0; }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    const auto partial = std::filesystem::file_size(f.downloads / ".r.bin.part");
    ASSERT_GT(partial, 0u);
    ASSERT_LT(partial, data.size());

    s.file("/r.bin").bytes_per_second = 0;
    EXPECT_TRUE(f.engine->resume_download(id));
    ASSERT_EQ(f.wait_end(id), "completed");
    EXPECT_EQ(last_range(s).value_or(""), "bytes=" + std::to_string(partial) + "-");
    EXPECT_EQ(read_file(f.downloads / "r.bin"), data);
}

// A paused transfer resumes over a part file the server will not continue:
// it answers the range with 200, with a wrong Content-Range, or offers no
// ranges at all.
TEST(HttpSingleTransfer, AResumeTheServerWillNotContinue) {
    struct Case {
        const char* name;  // the file's name on the server and on disk
        bool ranges;       // the server offers ranges
        bool ignore_ranges;
        bool wrong_content_range;
        std::string part;   // the part file before the resume
        const char* end;    // the state the transfer ends in
        std::optional<std::string> range;  // the Range header of the resume
    };
    const std::string data = make_data(100000);
    const std::vector<Case> cases{
        // A 200 to the range replaces the partial file.
        {"p.bin", true, true, false, std::string(100, 'J'), "completed", "bytes=100-"},
        // A wrong Content-Range is an error and leaves no file.
        {"w.bin", true, false, true, data.substr(0, 100), "error", "bytes=100-"},
        // No ranges: the file is written anew, and no range is asked for.
        {"n.bin", false, false, false, std::string(500, 'J'), "completed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        FileServer s;
        const std::string path = std::string("/") + c.name;
        s.add(path, data, c.ranges);
        s.file(path).bytes_per_second = 1;  // the first run stays put
        const std::string id = f.engine->add_download(s.url(path));
        EXPECT_TRUE(f.engine->pause_download(id));
        ASSERT_TRUE(poll_until([&] { return s.server.active_connections() == 0; }, 3s));
        write_file(f.downloads / ("." + std::string(c.name) + ".part"), c.part);
        s.file(path).bytes_per_second = 0;
        s.ignore_ranges = c.ignore_ranges;
        s.wrong_content_range = c.wrong_content_range;
        EXPECT_TRUE(f.engine->resume_download(id));
        ASSERT_EQ(f.wait_end(id), c.end);
        EXPECT_EQ(last_range(s), c.range);
        if (std::string(c.end) == "completed") {
            EXPECT_EQ(read_file(f.downloads / c.name), data);
        } else {
            EXPECT_NE(js_text(f.engine->get_download_status(id), "error").find("Content-Range"), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(f.downloads / c.name));
        }
    }
}

TEST(HttpSingleTransfer, PauseOfAStalledReadEndsPausedWithinASecond) {
    EngineFixture f([](HttpEngineOptions& o) { o.read_timeout = 20s; });
    HttpTestServer server([](const SeenRequest& req) {
        ScriptedResponse r = ScriptedResponse::text(200, std::string(100000, 's'));
        if (req.method == "GET") r.stall_after = 5000;
        return r;
    });
    const std::string id = f.engine->add_download(server.url("/stall.bin"));
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(f.downloads / ".stall.bin.part"); }));
    std::this_thread::sleep_for(200ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.engine->pause_download(id));
    ASSERT_TRUE(poll_until([&] { return server.active_connections() == 0; }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(f.status_of(id), "paused");
    EXPECT_FALSE(f.engine->get_download_status(id).contains("error"));

    // Removal of a stalled task returns quickly too.
    EXPECT_TRUE(f.engine->resume_download(id));
    std::this_thread::sleep_for(300ms);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.engine->remove_download(id, true));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 1000ms);
    EXPECT_FALSE(std::filesystem::exists(f.downloads / ".stall.bin.part"));
    EXPECT_FALSE(f.engine->remove_download(id, true));
}

TEST(HttpSingleTransfer, ProgressCallbackRunsWithoutTheLockAndItsFailureFailsTheTask) {
    EngineFixture f;
    FileServer s;
    s.add("/cb.bin", make_data(600000));
    // Spreads the transfer over about one second, long enough for at least one progress update.
    s.file("/cb.bin").bytes_per_second = 600000;
    HTTPDownloader* engine = f.engine.get();
    std::atomic<int> calls{0};
    const std::string id = f.engine->add_download(s.url("/cb.bin"), std::nullopt, std::nullopt,
                                                  [&](const std::string& task_id, double, double) {
                                                      // Asking the engine from the callback must not deadlock.
                                                      engine->get_download_status(task_id);
                                                      ++calls;
                                                  });
    ASSERT_EQ(f.wait_end(id), "completed");
    EXPECT_GE(calls.load(), 1);

    s.add("/cb2.bin", make_data(600000));
    s.file("/cb2.bin").bytes_per_second = 600000;
    const std::string bad = f.engine->add_download(s.url("/cb2.bin"), std::nullopt, std::nullopt,
                                                   [](const std::string&, double, double) {
                                                       // The exception must stay inside the task: it ends
                                                       // in error with the exception's text unchanged, and
                                                       // the process goes on.
                                                       throw std::runtime_error("callback broke");
                                                   });
    ASSERT_EQ(f.wait_end(bad), "error");
    EXPECT_EQ(js_text(f.engine->get_download_status(bad), "error"), "callback broke");
}

TEST(HttpSingleTransfer, FinalNameThatCannotBeTakenIsAnError) {
    EngineFixture f;
    FileServer s;
    s.add("/block.bin", make_data(300000));
    // 300000 bytes at this rate take about three seconds, which leaves time to create the folder
    // before the engine needs the final name.
    s.file("/block.bin").bytes_per_second = 100000;
    const std::string id = f.engine->add_download(s.url("/block.bin"));
    // A folder appears under the final name while the transfer runs.
    std::filesystem::create_directories(f.downloads / "block.bin" / "inner");
    ASSERT_EQ(f.wait_end(id, 10s), "error");
    // All bytes have arrived by then, so the temporary file is kept rather than deleted with the
    // failed rename.
    EXPECT_TRUE(std::filesystem::exists(f.downloads / ".block.bin.part"));
    EXPECT_FALSE(js_text(f.engine->get_download_status(id), "error").empty());
}

}  // namespace
}  // namespace sorvane::test
