/*
 * Runs whole downloads over several range connections against a local file server, then checks the
 * files on disk, the task's status and the requests the server saw. Faults are keyed by a range's
 * first byte, taken from split_ranges, so a test can hit one range and leave the others alone.
 * They are set before add_download, because the transfer starts in the background from that call.
 * From there the tests wait on a status, a connection count or an event before they look at the
 * results.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/stop_event.h"
#include "http_fixture.h"

namespace sorvane::test {
namespace {

// Large enough that split_ranges gives five ranges, which the tests below index as 0 to 4.
constexpr std::size_t kTwelveMiB = 12 * 1024 * 1024;

// Looks for ".<name>.part.<i>" at every index up to the connection limit, not just those the
// current split uses, so a leftover range file of a smaller download is found too.
bool any_range_file(const std::filesystem::path& folder, const std::string& name) {
    for (int i = 0; i < HTTPDownloader::MAX_CONNECTIONS; ++i) {
        if (std::filesystem::exists(folder / ("." + name + ".part." + std::to_string(i)))) return true;
    }
    return false;
}

// The set drops repeats, so a retried range counts once: it shows which ranges were asked for, not
// how often. HEAD requests and a GET without a Range header are left out.
std::set<std::string> ranges_asked(const FileServer& s) {
    std::set<std::string> out;
    for (const auto& r : s.server.requests()) {
        if (r.method == "GET" && r.header("Range")) out.insert(*r.header("Range"));
    }
    return out;
}

TEST(HttpMultiTransfer, FiveRangesOfTwelveMiBByteIdentical) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(kTwelveMiB, 7);
    s.add("/big.iso", data);
    const std::string id = f.engine->add_download(s.url("/big.iso"));
    ASSERT_EQ(f.wait_end(id, 30s), "completed");
    EXPECT_TRUE(read_file(f.downloads / "big.iso") == data);
    EXPECT_FALSE(any_range_file(f.downloads, "big.iso"));
    EXPECT_FALSE(std::filesystem::exists(f.downloads / ".big.iso.part"));
    std::set<std::string> want;
    // Both ends of a split range are inclusive, as in the Range header, so the pair goes into the
    // text unchanged.
    for (const auto& [a, b] : HTTPDownloader::split_ranges(kTwelveMiB)) {
        want.insert("bytes=" + std::to_string(a) + "-" + std::to_string(b));
    }
    EXPECT_EQ(ranges_asked(s), want);
    // The expected set comes from split_ranges itself, so the comparison above would hold for any
    // split; this pins the count.
    EXPECT_EQ(want.size(), 5u);
}

TEST(HttpMultiTransfer, RangeFailingTwiceThenPassing) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(3 * 1024 * 1024, 3);  // two ranges
    s.add("/two.bin", data);
    const auto split = HTTPDownloader::split_ranges(static_cast<std::int64_t>(data.size()));
    // Two failures use up two of the three attempts, so the last one still succeeds and the task
    // completes.
    s.fail_range_start[split[1].first] = 2;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string id = f.engine->add_download(s.url("/two.bin"));
    ASSERT_EQ(f.wait_end(id, 20s), "completed");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);  // two pauses between attempts
    EXPECT_TRUE(read_file(f.downloads / "two.bin") == data);
    const Json st = f.engine->get_download_status(id);
    // Bytes of a repeated attempt must not be counted on top of the range's size.
    EXPECT_LE(st["downloaded_size"].get<std::int64_t>(), static_cast<std::int64_t>(data.size()));
    EXPECT_FALSE(any_range_file(f.downloads, "two.bin"));
}

TEST(HttpMultiTransfer, RangeTwoFailingThreeTimesGivesTheJoinedErrorAndMergesTheRest) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(kTwelveMiB, 5);
    s.add("/f.bin", data);
    const auto split = HTTPDownloader::split_ranges(static_cast<std::int64_t>(data.size()));
    // Three failures use up every attempt of range 2, while the other four ranges arrive whole.
    s.fail_range_start[split[2].first] = 3;
    const std::string id = f.engine->add_download(s.url("/f.bin"));
    ASSERT_EQ(f.wait_end(id, 30s), "error");
    const std::string error = js_text(f.engine->get_download_status(id), "error");
    EXPECT_EQ(error, "分段2失败: HTTP 500 错误: " + s.url("/f.bin"));
    const std::string merged = read_file(f.downloads / ".f.bin.part");
    const auto part = [&](int i) {
        return data.substr(static_cast<std::size_t>(split[i].first),
                           static_cast<std::size_t>(split[i].second - split[i].first + 1));
    };
    // The failed range leaves no gap: range 3 follows directly after range 1, so the temporary
    // file is shorter than the download and must not get the final name.
    EXPECT_TRUE(merged == part(0) + part(1) + part(3) + part(4));
    EXPECT_FALSE(any_range_file(f.downloads, "f.bin"));
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "f.bin"));
}

TEST(HttpMultiTransfer, TwoRangesFailingAreJoinedInRangeOrder) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(kTwelveMiB, 9);
    s.add("/g.bin", data);
    const auto split = HTTPDownloader::split_ranges(static_cast<std::int64_t>(data.size()));
    s.fail_range_start[split[3].first] = 3;
    s.fail_range_start[split[1].first] = 3;
    const std::string id = f.engine->add_download(s.url("/g.bin"));
    ASSERT_EQ(f.wait_end(id, 30s), "error");
    const std::string e = "HTTP 500 错误: " + s.url("/g.bin");
    // The order follows the range index, not the order in which the failures were set or happened.
    EXPECT_EQ(js_text(f.engine->get_download_status(id), "error"), "分段1失败: " + e + "; 分段3失败: " + e);
}

TEST(HttpMultiTransfer, BadRangeAnswersAreFailedAttempts) {
    // A 200 with the whole file, and a Content-Range that does not match.
    for (int variant = 0; variant < 2; ++variant) {
        EngineFixture f;
        FileServer s;
        s.add("/v.bin", make_data(3 * 1024 * 1024));
        if (variant == 0) s.ignore_ranges = true;
        if (variant == 1) s.wrong_content_range = true;
        const std::string id = f.engine->add_download(s.url("/v.bin"));
        ASSERT_EQ(f.wait_end(id, 20s), "error") << variant;
        const std::string error = js_text(f.engine->get_download_status(id), "error");
        // Both ranges get the same bad answer, so the text must begin with range 0 and also name
        // range 1.
        EXPECT_EQ(error.rfind("分段0失败: ", 0), 0u) << error;
        EXPECT_NE(error.find("; 分段1失败: "), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(f.downloads / "v.bin"));
    }
}

TEST(HttpMultiTransfer, ShortRangeBodyIsRetriedNotMerged) {
    EngineFixture f;
    FileServer s;
    s.add("/s.bin", make_data(3 * 1024 * 1024));
    s.truncate_to = 1000;
    const std::string id = f.engine->add_download(s.url("/s.bin"));
    ASSERT_EQ(f.wait_end(id, 20s), "error");
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "s.bin"));
    // Three attempts per range.
    EXPECT_EQ(s.server.request_count(), 1u /*HEAD*/ + 2u * HTTPDownloader::RETRY_TIMES);
}

TEST(HttpMultiTransfer, StopAndRemovalEndTheTransferWithinASecond) {
    for (bool remove : {false, true}) {
        // Far longer than the one second allowed below, so a stalled read cannot end by its own
        // timeout and pass for a prompt stop.
        EngineFixture f([](HttpEngineOptions& o) { o.read_timeout = 20s; });
        FileServer s;
        s.add("/st.bin", make_data(kTwelveMiB));
        const auto split = HTTPDownloader::split_ranges(static_cast<std::int64_t>(kTwelveMiB));
        for (const auto& r : split) s.stall_range_start[r.first] = true;
        const std::string id = f.engine->add_download(s.url("/st.bin"));
        // One connection per range: all five must be open, or the stop would be tried on only part
        // of the transfer.
        ASSERT_TRUE(poll_until([&] { return s.server.active_connections() == 5; }, 5s));
        std::this_thread::sleep_for(200ms);
        const auto t0 = std::chrono::steady_clock::now();
        if (remove) {
            EXPECT_TRUE(f.engine->remove_download(id, true));
        } else {
            EXPECT_TRUE(f.engine->pause_download(id));
        }
        ASSERT_TRUE(poll_until([&] { return s.server.active_connections() == 0; }, 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms) << "remove=" << remove;
        if (remove) {
            EXPECT_FALSE(any_range_file(f.downloads, "st.bin"));
            EXPECT_TRUE(f.engine->get_all_downloads().empty());
        } else {
            // A pause keeps the range files and merges nothing, so the temporary name must not
            // exist; a removal with files deletes them.
            EXPECT_TRUE(f.wait_status(id, "paused"));
            EXPECT_TRUE(any_range_file(f.downloads, "st.bin"));
            EXPECT_FALSE(std::filesystem::exists(f.downloads / ".st.bin.part"));
        }
    }
}

// A task removed with its files while its merge is slow: the removal stops
// waiting after about 2 s, but the old merge must touch nothing after it, and
// a new task of the same URL never gets the old task's names while the old
// worker is still ending.
TEST(HttpMultiTransfer, RemovalDuringASlowMergeLeavesANewTaskOfTheSameNameAlone) {
    // Declared before the fixture so that they outlive the engine, whose workers use them by
    // reference through the hook.
    std::mutex lock;
    std::optional<std::thread::id> old_worker;
    int old_worker_steps = 0;
    StopEvent merging, go_on;
    EngineFixture f([&](HttpEngineOptions& o) {
        // The first merge is as slow as a slow disk: it holds at its first step.
        o.before_merge_step = [&](int) {
            // The flag carries the decision out of the locked block. Waiting with the lock held
            // would also block the new task's merge, which passes through the same hook.
            bool first = false;
            {
                std::lock_guard<std::mutex> g(lock);
                if (!old_worker) old_worker = std::this_thread::get_id();
                // Steps of the new task's worker pass without being held or counted.
                if (*old_worker != std::this_thread::get_id()) return;
                first = old_worker_steps++ == 0;
            }
            if (!first) return;
            merging.set();
            go_on.wait_for(20s);
        };
    });
    FileServer s;
    const std::string data = make_data(kTwelveMiB, 13);
    s.add("/f.bin", data);
    const std::string old_id = f.engine->add_download(s.url("/f.bin"));
    ASSERT_TRUE(merging.wait_for(30s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.engine->remove_download(old_id, true));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);  // the removal gave up waiting

    const std::string new_id = f.engine->add_download(s.url("/f.bin"));
    const std::string new_name = js_text(f.engine->get_download_status(new_id), "filename");
    EXPECT_NE(new_name, "f.bin");
    // Released only after the new task has its name, so that name was chosen while the old worker
    // was still held in its merge.
    go_on.set();
    ASSERT_EQ(f.wait_end(new_id, 30s), "completed") << js_text(f.engine->get_download_status(new_id), "error");
    EXPECT_TRUE(read_file(f.downloads / new_name) == data);

    f.engine.reset();  // waits for the old worker
    // One step means the old merge stopped right after its hold; a second would mean it went on
    // working after the removal. The worker has ended by now, so the count is read without the
    // lock.
    EXPECT_EQ(old_worker_steps, 1);
    EXPECT_FALSE(std::filesystem::exists(f.downloads / ".f.bin.part"));
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "f.bin"));
    EXPECT_FALSE(any_range_file(f.downloads, "f.bin"));
}

TEST(HttpMultiTransfer, PausedThenResumedStartsOverAndCompletes) {
    EngineFixture f;
    FileServer s;
    const std::string data = make_data(kTwelveMiB, 11);
    s.add("/pr.bin", data);
    // Five ranges at 256 KiB/s move at most 1.25 MiB/s together, so 12 MiB takes at least 9.6 s.
    s.file("/pr.bin").bytes_per_second = 256 * 1024;  // each range; the pause must come first
    const std::string id = f.engine->add_download(s.url("/pr.bin"));
    // Some bytes must have arrived, or the resume would have no earlier progress to start over
    // from.
    ASSERT_TRUE(poll_until([&] { return f.engine->get_download_status(id)["downloaded_size"].get<std::int64_t>() > 0; }));
    EXPECT_TRUE(f.engine->pause_download(id));
    s.file("/pr.bin").bytes_per_second = 0;
    // Follows the pause with no wait for the paused status, so the new transfer must come out
    // whole even this soon after the old one.
    EXPECT_TRUE(f.engine->resume_download(id));
    ASSERT_EQ(f.wait_end(id, 30s), "completed");
    EXPECT_TRUE(read_file(f.downloads / "pr.bin") == data);
    EXPECT_FALSE(any_range_file(f.downloads, "pr.bin"));
}

}  // namespace
}  // namespace sorvane::test
