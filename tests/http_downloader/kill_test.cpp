// A program killed while it downloads (no destructor, no last save): the
// next start restores the task from the task file, and its resume ends in a
// file identical to the server's. One connection continues its temporary
// file from what reached the disk; range files start again.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "http_downloader/file_io.h"
#include "http_downloader/file_naming.h"
#include "http_fixture.h"

extern char** environ;

namespace sorvane::test {
namespace {

// Bytes on disk of the download's temporary file and range files.
std::int64_t bytes_on_disk(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path temp = http_naming::temp_path_for(folder, name);
    std::int64_t total = std::max<std::int64_t>(0, http_io::file_size_or_missing(temp));
    for (int i = 0; i < 5; ++i) {
        total += std::max<std::int64_t>(0, http_io::file_size_or_missing(http_naming::range_file_path(temp.string(), i)));
    }
    return total;
}

// The started stand-in, killed at the latest when the test ends.
struct ChildGuard {
    pid_t pid = -1;
    ~ChildGuard() { kill(); }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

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

        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string url = server.url("/f.bin");
        std::vector<std::string> args{SORVANE_KILL_CHILD, program.string(), downloads.string(), url};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ChildGuard child;
        ASSERT_EQ(::posix_spawn(&child.pid, SORVANE_KILL_CHILD, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string id;
        char ch = 0;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n') id += ch;
        ::close(out[0]);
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
