/*
 * Exercises the installer download against local HTTPS servers, from the two number helpers up to
 * cancelling a running transfer. A download starts when its object is constructed, reports through
 * callbacks from its own thread, and is cancelled and joined when the object is destroyed. Result
 * collects the callbacks under a mutex, and the fixture waits on it before the test looks at the
 * outcome. A finished file goes to the verification hook first and is handed over only if that
 * accepts it.
 */
#include "update/installer_download.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer.h"
#include "update_fixture.h"

namespace sorvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The share is cut, not rounded: 8192 of 20000 is 40.96 and gives 40, 16384 gives 81. More bytes
// than announced stay at 100, and a total of 0 means unknown and gives no percentage.
TEST(DownloadPercent, IsTheFloorOfTheShareCappedAt100) {
    struct Case {
        std::uint64_t received, total;
        std::optional<int> expected;
    };
    const std::vector<Case> cases = {
        {8192, 20000, 40}, {16384, 20000, 81}, {20000, 20000, 100}, {0, 20000, 0},
        {25000, 20000, 100}, {1, 3, 33}, {8192, 0, std::nullopt}, {0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::download_percent(c.received, c.total), c.expected) << c.received << "/" << c.total;
    }
}

// A missing header gives 0, the same value download_percent takes as an unknown total. Surrounding
// spaces are accepted, but an empty, signed, exponent or partly numeric value throws instead of
// being read in part.
TEST(ContentLength, IsAnIntegerOrAbsent) {
    EXPECT_EQ(update::content_length_value(std::nullopt), 0u);
    EXPECT_EQ(update::content_length_value(std::string("20000")), 20000u);
    EXPECT_EQ(update::content_length_value(std::string(" 7 ")), 7u);
    for (const char* bad : {"", "abc", "-5", "1e3", "12x"}) {
        EXPECT_THROW(update::content_length_value(std::string(bad)), std::runtime_error) << bad;
    }
}

// One download, waited for; what its callbacks saw.
struct Result {
    // Guards the members below, which the download's thread writes while the test thread waits or
    // polls.
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    std::vector<int> progress;
    std::shared_ptr<platform::InstallerFile> file;
    std::string error;

    // The callbacks hold a plain pointer to this object, so it must outlive the download that uses
    // them. Tests declare the Result before the download for that reason.
    update::DownloadCallbacks callbacks() {
        update::DownloadCallbacks c;
        c.progress = [this](int p) {
            std::lock_guard<std::mutex> l(mutex);
            progress.push_back(p);
        };
        c.verified = [this](std::shared_ptr<platform::InstallerFile> f) {
            std::lock_guard<std::mutex> l(mutex);
            file = std::move(f);
            // Set under the same lock as the outcome, so a waiter that sees ended also sees the
            // file or the error.
            ended = true;
            cv.notify_all();
        };
        c.failed = [this](const std::string& e) {
            std::lock_guard<std::mutex> l(mutex);
            error = e;
            ended = true;
            cv.notify_all();
        };
        return c;
    }
    bool wait(std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> l(mutex);
        // The predicate covers a callback that ran before the wait began as well as spurious
        // wake-ups. The result is false if nothing ended within the limit.
        return cv.wait_for(l, limit, [this] { return ended; });
    }
};

class InstallerDownloadTest : public UpdateServiceTest {
protected:
    std::string destination() const { return (scratch / "sorvane_update.exe").string(); }

    // Options whose check accepts any installer and notes its path, so a test can tell whether
    // verification was reached at all. The hook captures the fixture, which outlives the downloads
    // made in its tests.
    update::UpdateOptions accepting(const std::string& base) {
        update::UpdateOptions o = options_for(base);
        o.verify_installer = [this](const platform::InstallerFile& f, std::string*) {
            verified_paths.push_back(f.path());
            return true;
        };
        return o;
    }

    // The download is local, so its thread has been joined by the time this returns and callers
    // can read the result without locking. A failed ASSERT leaves only this function, not the
    // calling test.
    void run(const update::UpdateOptions& o, const std::string& url, Result& result) {
        update::InstallerDownload download(o, url, destination(), result.callbacks());
        ASSERT_TRUE(result.wait());
    }

    std::vector<std::string> verified_paths;
};

// The 20000-byte body passes 40 percent at 8192 bytes, 81 at 16384 and 100 at the end. The check
// allows for these values without demanding that each one is reported.
TEST_F(InstallerDownloadTest, WithContentLengthReportsEachPercentageAndHandsOverTheHeldFile) {
    const std::string body(20000, 'x');
    auto server = https_server([&](const SeenRequest& r) { return serve_bytes(r, body, false); });
    Result result;
    run(accepting(server->base_url()), server->url("/setup.exe"), result);
    ASSERT_TRUE(result.file) << result.error;
    // The file must already be sealed when it is handed over, and the verification hook must have
    // seen this same path exactly once.
    EXPECT_TRUE(result.file->sealed());
    EXPECT_EQ(result.file->path(), destination());
    EXPECT_EQ(read_file(destination()), body);
    EXPECT_EQ(verified_paths, std::vector<std::string>{destination()});
    ASSERT_FALSE(result.progress.empty());
    EXPECT_EQ(result.progress.back(), 100);
    for (int p : result.progress) EXPECT_TRUE(p == 40 || p == 81 || p == 100) << p;
    const SeenRequest seen = server->requests().front();
    EXPECT_EQ(seen.header("User-Agent"),
              std::optional<std::string>("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"));
}

TEST_F(InstallerDownloadTest, WithoutContentLengthReportsNoProgress) {
    const std::string body(30000, 'y');
    auto server = https_server([&](const SeenRequest&) {
        ScriptedResponse r = ScriptedResponse::text(200, body);
        // Without the header the total is unknown, so no percentage can be worked out, yet the
        // body must still arrive complete and be verified.
        r.add_content_length = false;
        return r;
    });
    Result result;
    run(accepting(server->base_url()), server->url("/setup.exe"), result);
    ASSERT_TRUE(result.file) << result.error;
    EXPECT_TRUE(result.progress.empty());
    EXPECT_EQ(read_file(destination()), body);
}

// Covers a bad status, a stall, a refused scheme, a redirect from https to http, and a closed
// port. Each must end through the failed callback with a text naming its cause.
TEST_F(InstallerDownloadTest, FailuresNameTheirCauseAndNothingIsVerified) {
    auto missing = https_server([](const SeenRequest&) { return ScriptedResponse::text(404, "no"); });
    auto stalling = https_server([](const SeenRequest&) {
        ScriptedResponse r = ScriptedResponse::text(200, std::string(50000, 's'));
        // The server announces 50000 bytes and falls silent after 10000, so the read time-out is
        // what ends the transfer.
        r.stall_after = 10000;
        return r;
    });
    auto to_http = https_server(
        [](const SeenRequest&) { return ScriptedResponse::redirect(302, "http://127.0.0.1:1/setup.exe"); });
    HttpTestServer plain([](const SeenRequest&) { return ScriptedResponse::text(200, "MZ"); });
    struct Case {
        std::string url, expected;
    };
    const std::vector<Case> cases = {
        {missing->url("/setup.exe"), "HTTP 404 错误"},
        {stalling->url("/setup.exe"), "请求超时"},
        {plain.url("/setup.exe"), "无效的链接: 只支持 https"},
        {"file:///bin/sh", "无效的链接"},
        {to_http->url("/setup.exe"), "重定向失败"},
        {kClosedLoopback + std::string("/setup.exe"), "连接失败"},
    };
    for (const auto& c : cases) {
        update::UpdateOptions o = accepting(missing->base_url());
        // Short enough that the stalling case ends well within the 20 seconds that Result waits.
        o.download_read_timeout = 700ms;
        Result result;
        run(o, c.url, result);
        EXPECT_FALSE(result.file) << c.url;
        EXPECT_NE(result.error.find(c.expected), std::string::npos) << c.url << " -> " << result.error;
    }
    EXPECT_TRUE(verified_paths.empty());
    // Zero requests shows that the plain http link was refused before any request was sent, not
    // after an answer came back.
    EXPECT_EQ(plain.request_count(), 0u);
}

// The hook's own message is appended to a fixed prefix that names the signature, so the user sees
// both what failed and why.
TEST_F(InstallerDownloadTest, ARejectingCheckFailsWithTheSignatureNamed) {
    auto server = https_server([](const SeenRequest& r) { return serve_bytes(r, "MZ-unsigned", false); });
    update::UpdateOptions o = options_for(server->base_url());
    o.verify_installer = [](const platform::InstallerFile&, std::string* error) {
        *error = "测试：签名者不符";
        return false;
    };
    Result result;
    run(o, server->url("/setup.exe"), result);
    EXPECT_FALSE(result.file);
    EXPECT_EQ(result.error, "安装程序的数字签名验证失败: 测试：签名者不符");
    // Without an injected check the system's check decides: none here.
    Result system;
    // The message of the system's check varies by platform, so only the mention of the signature
    // is compared.
    run(options_for(server->base_url()), server->url("/setup.exe"), system);
    EXPECT_FALSE(system.file);
    EXPECT_NE(system.error.find("数字签名"), std::string::npos) << system.error;
}

// The first answer breaks off after 30000 of 40000 bytes and leaves that part on disk. The second
// is 3 bytes long, so if the old file were not emptied first, its tail would remain behind "new".
TEST_F(InstallerDownloadTest, ASecondDownloadRewritesTheFileFromItsFirstByte) {
    int calls = 0;
    auto server = https_server([&](const SeenRequest&) {
        ++calls;
        ScriptedResponse r = ScriptedResponse::text(200, calls == 1 ? std::string(40000, 'a') : std::string("new"));
        if (calls == 1) r.send_bytes = 30000;  // the connection breaks
        return r;
    });
    Result first;
    run(accepting(server->base_url()), server->url("/setup.exe"), first);
    EXPECT_FALSE(first.file);
    EXPECT_FALSE(first.error.empty());
    EXPECT_EQ(fs::file_size(destination()), 30000u);  // the partial file stays
    Result second;
    run(accepting(server->base_url()), server->url("/setup.exe"), second);
    ASSERT_TRUE(second.file) << second.error;
    EXPECT_EQ(read_file(destination()), "new");
}

TEST_F(InstallerDownloadTest, CancelEndsAStalledTransferWithoutAnyCallback) {
    auto server = https_server([](const SeenRequest&) {
        ScriptedResponse r = ScriptedResponse::text(200, std::string(50000, 'c'));
        // 20000 bytes are enough for a first progress report, since 8192 of 50000 already gives 16
        // percent. After that the transfer hangs and can end only by cancelling or by the
        // time-out.
        r.stall_after = 20000;
        return r;
    });
    Result result;
    const auto t0 = std::chrono::steady_clock::now();
    {
        update::InstallerDownload download(accepting(server->base_url()), server->url("/setup.exe"), destination(),
                                           result.callbacks());
        const auto end = std::chrono::steady_clock::now() + 10s;
        // Waits until progress proves that the transfer is under way, so the cancel hits a running
        // download and not one still connecting. The lock is released before each sleep to let the
        // callback in.
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> l(result.mutex);
                if (!result.progress.empty()) break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }  // cancelled and joined here
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // far below the read time-out of the test options
    // Read without the lock because the thread has been joined. Neither the verified nor the
    // failed callback may have run, and the partial file is left in place.
    EXPECT_FALSE(result.ended);
    EXPECT_TRUE(verified_paths.empty());
    EXPECT_TRUE(fs::exists(destination()));
}

TEST(InstallerPath, LiesInTheGivenFolderOrTheTemporaryFolder) {
    update::UpdateOptions o;
    o.installer_dir = "/some/dir";
    EXPECT_EQ(update::installer_path(o), "/some/dir/sorvane_update.exe");
    // An empty folder selects the temporary one, whose location depends on the machine, so only
    // the file name is compared.
    o.installer_dir.clear();
    EXPECT_EQ(fs::path(update::installer_path(o)).filename(), "sorvane_update.exe");
}

}  // namespace
}  // namespace sorvane::test
