// A program killed while it downloads (no destructor, no last save): the
// next start restores the task from the task file, and its resume ends in a
// file identical to the server's. One connection continues its temporary
// file from what reached the disk; range files start again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "http_downloader/file_io.h"
#include "http_downloader/file_naming.h"
#include "http_fixture.h"
#include "support/child_process.h"

namespace sorvane::test {
namespace {

// Bytes on disk of the download's temporary file and range files.
std::int64_t bytes_on_disk(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path temp = http_naming::temp_path_for(folder, name);
    std::int64_t total = std::max<std::int64_t>(0, http_io::file_size_or_missing(temp));
    for (int i = 0; i < HTTPDownloader::MAX_CONNECTIONS; ++i) {
        total += std::max<std::int64_t>(0, http_io::file_size_or_missing(http_naming::range_file_path(temp.string(), i)));
    }
    return total;
}

TEST(HttpKilled, TheNextStartRestoresTheTaskAndItsResumeEndsInTheServersFile) {
    const struct {
        const char* what;
        std::size_t size;
        bool one_connection_resumes;  // a Range from where the disk ended
    } cases[] = {
        {"one connection", 2 * 1024 * 1024, true},
        {"range connections", 6 * 1024 * 1024 + 333, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir root("killed");
        const auto program = root / "program", downloads = root / "downloads";
        std::filesystem::create_directories(program);
        FileServer server;
        const std::string data = make_data(c.size, 31);
        server.add("/f.bin", data);
        server.change("/f.bin", data, Validators{"\"v1\"", ""});
        server.file("/f.bin").bytes_per_second = 512 * 1024;

        ChildProcess child(SORVANE_KILL_CHILD,
                           {program.string(), downloads.string(), server.url("/f.bin"), (root / "id").string()});
        ASSERT_TRUE(child.started());
        const std::string id = text_when_written(root / "id", 20s);
        ASSERT_EQ(id.rfind("http_", 0), 0u) << id;

        // Killed once a good part, but not all, has reached the disk.
        const bool part_written = poll_until([&] { return bytes_on_disk(downloads, "f.bin") >= 600 * 1024; }, 20s, 10ms);
        child.kill();
        ASSERT_TRUE(part_written);
        const std::int64_t on_disk = bytes_on_disk(downloads, "f.bin");
        ASSERT_LT(on_disk, static_cast<std::int64_t>(c.size));
        server.file("/f.bin").bytes_per_second = 0;
        const std::size_t requests_before = server.server.request_count();

        HTTPDownloader engine(downloads.string(), fast_options(program));
        testing::internal::CaptureStdout();
        const int restored = engine.restore_tasks(engine.load_tasks());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(restored, 1);
        EXPECT_EQ(js_text(engine.get_download_status(id), "status"), "paused");
        ASSERT_TRUE(engine.resume_download(id));
        ASSERT_TRUE(poll_until([&] { return js_text(engine.get_download_status(id), "status") == "completed"; }, 30s,
                               10ms))
            << engine.get_download_status(id).dump();
        EXPECT_TRUE(read_file(downloads / "f.bin") == data);
        EXPECT_EQ(bytes_on_disk(downloads, "f.bin"), 0);

        // The validator kept in the task file goes with every range request.
        std::int64_t first_start = -1;
        const auto seen = server.server.requests();
        for (std::size_t i = requests_before; i < seen.size(); ++i) {
            if (seen[i].method != "GET") continue;
            if (first_start < 0) first_start = std::max<std::int64_t>(0, FileServer::range_start(seen[i]));
            if (FileServer::range_start(seen[i]) > 0) {
                EXPECT_EQ(seen[i].header("If-Range"), "\"v1\"");
            }
        }
        if (c.one_connection_resumes) {
            EXPECT_EQ(first_start, on_disk) << "the resume did not continue the file";
        }
    }
}

}  // namespace
}  // namespace sorvane::test
