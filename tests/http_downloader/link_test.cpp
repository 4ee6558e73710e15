// Links that another program places at a task's temporary or range names
// after the engine chose them: the engine never writes or reads through
// them, and the final name is never a link.

#include <gtest/gtest.h>

#include "core/stop_event.h"
#include "http_downloader/file_io.h"
#include "http_fixture.h"

namespace sorvane::test {
namespace {

// Files outside the download folder that links point to.
struct Outside {
    std::filesystem::path file;
    std::string content;
};

Outside outside_file(const EngineFixture& f, const std::string& name) {
    Outside o{f.root / name, "someone else's file " + name};
    write_file(o.file, o.content);
    return o;
}

// Puts a link to `to` at `at` in one step, in place of whatever is there.
void plant_link(const std::filesystem::path& to, const std::filesystem::path& at) {
    const auto staged = at.parent_path() / ("planting-" + at.filename().string());
    std::filesystem::create_symlink(to, staged);
    std::filesystem::rename(staged, at);
}

void expect_final_file(const EngineFixture& f, const std::string& name, const std::string& data) {
    const auto final_path = f.downloads / name;
    EXPECT_FALSE(std::filesystem::is_symlink(final_path));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(final_path)));
    EXPECT_TRUE(read_file(final_path) == data);
}

// The server holds the transfer's answers until the links are in place, so
// they are planted after the names were chosen and before any file exists:
// over one connection at the temporary name, over two ranges at both range
// names.
TEST(HttpPlantedLinks, LinksPlantedWhileTheServerHoldsItsAnswerReceiveNothing) {
    const struct {
        const char* what;
        std::size_t size;
        std::vector<std::string> names;  // planted, inside the download folder
    } cases[] = {
        {"one connection", 300000, {".small.bin.part"}},
        {"two ranges", 3 * 1024 * 1024, {".small.bin.part.0", ".small.bin.part.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineFixture f;
        FileServer s;
        const std::string data = make_data(c.size, 3);
        s.add("/small.bin", data);
        StopEvent planted;
        s.set_before_answer([&](const SeenRequest& req) {
            if (req.method == "GET") planted.wait_for(10s);
        });
        const std::string id = f.engine->add_download(s.url("/small.bin"));
        std::vector<Outside> targets;
        for (const auto& name : c.names) {
            targets.push_back(outside_file(f, "outside" + std::to_string(targets.size()) + ".txt"));
            plant_link(targets.back().file, f.downloads / name);
        }
        planted.set();
        ASSERT_EQ(f.wait_end(id, 20s), "completed");
        for (const auto& t : targets) EXPECT_TRUE(read_file(t.file) == t.content) << t.file;
        expect_final_file(f, "small.bin", data);
        for (const auto& name : c.names) EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(f.downloads / name))) << name;
    }
}

// A paused one-connection task whose partial file was replaced by a link:
// the resume does not continue through it, but starts the file afresh.
TEST(HttpPlantedLinks, ResumeDoesNotContinueThroughALink) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(600000, 4);
    s.add("/r.bin", data);
    s.file("/r.bin").bytes_per_second = 200000;
    const std::string id = f.engine->add_download(s.url("/r.bin"));
    const auto part = f.downloads / ".r.bin.part";
    ASSERT_TRUE(poll_until([&] { return http_io::file_size_or_missing(part) > 20000; }));
    ASSERT_TRUE(f.engine->pause_download(id));
    ASSERT_TRUE(poll_until([&] { return s.server.active_connections() == 0; }, 5s));
    s.file("/r.bin").bytes_per_second = 0;
    // The link points to a file that looks like the partial data.
    Outside target{f.root / "outside.txt", read_file(part)};
    write_file(target.file, target.content);
    plant_link(target.file, part);

    ASSERT_TRUE(f.engine->resume_download(id));
    ASSERT_EQ(f.wait_end(id), "completed");
    EXPECT_TRUE(read_file(target.file) == target.content);
    expect_final_file(f, "r.bin", data);
}

// Range 0 replaced by a link once its range was received, before the merge
// moves it to the temporary name: the merge does not move or write through
// it; the task fails and the file the link points to stays as it was.
TEST(HttpPlantedLinks, MergeDoesNotMoveALinkAtRangeZero) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(3 * 1024 * 1024, 5);
    s.add("/m.bin", data);
    const auto split = HTTPDownloader::split_ranges(static_cast<std::int64_t>(data.size()));
    const std::string second_range = "bytes=" + std::to_string(split[1].first) + "-" + std::to_string(split[1].second);
    StopEvent planted;
    s.set_before_answer([&](const SeenRequest& req) {
        if (req.header("Range") == second_range) planted.wait_for(10s);
    });
    const std::string id = f.engine->add_download(s.url("/m.bin"));
    const auto range0 = f.downloads / ".m.bin.part.0";
    const auto range0_size = split[0].second - split[0].first + 1;
    ASSERT_TRUE(poll_until([&] { return http_io::file_size_or_missing(range0) == range0_size; }));
    const Outside target = outside_file(f, "outside.txt");
    plant_link(target.file, range0);
    planted.set();

    ASSERT_EQ(f.wait_end(id, 20s), "error");
    EXPECT_TRUE(read_file(target.file) == target.content);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(f.downloads / "m.bin")));
    EXPECT_FALSE(std::filesystem::is_symlink(f.downloads / ".m.bin.part"));
    EXPECT_NE(js_text(f.engine->get_download_status(id), "error").find("不是普通文件"), std::string::npos)
        << js_text(f.engine->get_download_status(id), "error");
}

}  // namespace
}  // namespace sorvane::test
