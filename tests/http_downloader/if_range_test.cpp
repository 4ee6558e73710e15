// A file that changes on the server while a task downloads it: every range
// request names the version the task holds (If-Range), so no file is ever
// joined from two versions.

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "http_downloader/file_io.h"
#include "http_fixture.h"

namespace sorvane::test {
namespace {

constexpr const char* kDate1 = "Mon, 03 Jun 2024 10:00:00 GMT";
constexpr const char* kDate2 = "Tue, 04 Jun 2024 11:30:00 GMT";

// The validators of the two versions, and the If-Range each makes.
struct Versions {
    const char* what;
    Validators v1, v2;
    std::string if_range1, if_range2;
};

std::vector<Versions> version_kinds() {
    return {
        {"ETag", {"\"v1-abc\"", ""}, {"\"v2-def\"", ""}, "\"v1-abc\"", "\"v2-def\""},
        {"Last-Modified", {"", kDate1}, {"", kDate2}, kDate1, kDate2},
        {"a weak ETag gives way to Last-Modified", {"W/\"v1\"", kDate1}, {"W/\"v2\"", kDate2}, kDate1, kDate2},
    };
}

std::vector<SeenRequest> range_gets(const FileServer& s) {
    std::vector<SeenRequest> out;
    for (const auto& r : s.server.requests()) {
        if (r.method == "GET" && r.header("Range")) out.push_back(r);
    }
    return out;
}

// Five ranges; the file becomes version 2 of the same length once the first
// range request has been answered with version 1. The other four ranges get
// the whole new file (200) instead of their range, which fails them: the
// task ends in error and no final file is made of two versions.
TEST(HttpIfRange, FileChangedBetweenTheRangesFailsTheTask) {
    constexpr std::size_t kSize = 12 * 1024 * 1024;
    const std::string data1 = make_data(kSize, 31), data2 = make_data(kSize, 32);
    for (const Versions& k : version_kinds()) {
        SCOPED_TRACE(k.what);
        EngineFixture f;
        FileServer s;
        s.change("/c.bin", data1, k.v1);
        s.set_after_answer("/c.bin", [&](const SeenRequest& req, FileServer::File& file) {
            if (req.method == "GET" && req.header("Range") && file.data == data1) {
                file.data = data2;
                file.validators = k.v2;
            }
        });
        const std::string id = f.engine->add_download(s.url("/c.bin"));
        ASSERT_EQ(f.wait_end(id, 30s), "error");
        EXPECT_NE(js_text(f.engine->get_download_status(id), "error").find("(HTTP 200)"), std::string::npos)
            << js_text(f.engine->get_download_status(id), "error");
        EXPECT_FALSE(std::filesystem::exists(f.downloads / "c.bin"));
        const auto gets = range_gets(s);
        ASSERT_FALSE(gets.empty());
        for (const auto& r : gets) EXPECT_EQ(r.header("If-Range"), k.if_range1) << *r.header("Range");
    }
}

// A one-connection task paused, its file changed on the server, resumed:
// in the same engine, and after a restart from the task file. The resume's
// range names version 1, the server answers with all of version 2, and the
// task ends with version 2 alone. A later pause and resume then continue
// version 2 by its own validator.
TEST(HttpIfRange, ResumedTaskOfAChangedFileStartsAgainWithTheNewVersion) {
    constexpr std::size_t kSize = 1024 * 1024;
    const std::string data1 = make_data(kSize, 41), data2 = make_data(kSize, 42);
    for (const bool restart : {false, true}) {
        for (const Versions& k : version_kinds()) {
            SCOPED_TRACE(std::string(k.what) + (restart ? ", after a restart" : ""));
            EngineFixture f;
            FileServer s;
            s.change("/r.bin", data1, k.v1);
            s.file("/r.bin").bytes_per_second = 200000;
            const auto part = f.downloads / ".r.bin.part";
            std::string id = f.engine->add_download(s.url("/r.bin"));
            ASSERT_TRUE(poll_until([&] { return http_io::file_size_or_missing(part) > 20000; }));
            ASSERT_TRUE(f.engine->pause_download(id));
            ASSERT_TRUE(poll_until([&] { return s.server.active_connections() == 0; }, 5s));
            s.change("/r.bin", data2, k.v2);
            if (restart) {
                f.engine.reset();
                Json saved;
                ASSERT_TRUE(read_json_file(f.program / ".http_tasks.json", saved));
                EXPECT_EQ(js_text(saved.at(0), "if_range"), k.if_range1);
                f.engine = std::make_unique<HTTPDownloader>(f.downloads.string(), fast_options(f.program));
                testing::internal::CaptureStdout();
                ASSERT_EQ(f.engine->restore_tasks(f.engine->load_tasks()), 1);
                testing::internal::GetCapturedStdout();
            }
            const std::size_t before = s.server.request_count();
            ASSERT_TRUE(f.engine->resume_download(id));
            // The temporary file starts again with version 2.
            ASSERT_TRUE(poll_until([&] {
                try {
                    return read_file(part).substr(0, 64) == data2.substr(0, 64);
                } catch (const std::exception&) {
                    return false;  // between the old file's removal and the new one
                }
            }));
            const auto resumed = s.server.requests().at(before);
            EXPECT_TRUE(resumed.header("Range").has_value());
            EXPECT_EQ(resumed.header("If-Range"), k.if_range1);

            // Version 2 is continued by its own validator.
            ASSERT_TRUE(f.engine->pause_download(id));
            ASSERT_TRUE(poll_until([&] { return s.server.active_connections() == 0; }, 5s));
            s.file("/r.bin").bytes_per_second = 0;
            const std::size_t again = s.server.request_count();
            ASSERT_TRUE(f.engine->resume_download(id));
            ASSERT_EQ(f.wait_end(id), "completed");
            EXPECT_TRUE(read_file(f.downloads / "r.bin") == data2);
            const auto last = s.server.requests().at(again);
            EXPECT_EQ(last.header("If-Range"), k.if_range2);
        }
    }
}

// Validators a server sends that no header can carry again, and a task
// file's value of the wrong kind, are not kept: no If-Range is sent.
TEST(HttpIfRange, UnusableValidatorsAreNotSent) {
    for (const std::string& bad : {std::string(2000, 'x'), std::string("\"a\x01 b\"")}) {
        net::Response r;
        r.headers = {{"ETag", bad}};
        EXPECT_EQ(HTTPDownloader::range_validator(r), "");
        r.headers.push_back({"Last-Modified", kDate1});
        EXPECT_EQ(HTTPDownloader::range_validator(r), kDate1);
    }
    net::Response r;
    r.headers = {{"ETag", " \"x\" "}, {"Last-Modified", kDate1}};
    EXPECT_EQ(HTTPDownloader::range_validator(r), "\"x\"");

    EngineFixture f;
    FileServer s;
    const std::string data = make_data(100000, 43);
    s.add("/t.bin", data);
    write_file(f.downloads / ".t.bin.part", data.substr(0, 1000));
    Json e = Json{{"download_id", "http_5_1"},        {"url", s.url("/t.bin")},
                  {"filename", "t.bin"},               {"save_path", f.downloads.string()},
                  {"file_path", (f.downloads / "t.bin").string()},
                  {"temp_path", (f.downloads / ".t.bin.part").string()},
                  {"total_size", data.size()},         {"downloaded_size", 1000},
                  {"status", "paused"},                {"progress", 1.0},
                  {"supports_resume", true},           {"if_range", Json::array({"\"x\""})}};
    testing::internal::CaptureStdout();
    ASSERT_EQ(f.engine->restore_tasks(Json::array({e})), 1);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(f.engine->resume_download("http_5_1"));
    ASSERT_EQ(f.wait_end("http_5_1"), "completed");
    EXPECT_TRUE(read_file(f.downloads / "t.bin") == data);
    const auto gets = range_gets(s);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_FALSE(gets[0].header("If-Range").has_value());
}

}  // namespace
}  // namespace sorvane::test
