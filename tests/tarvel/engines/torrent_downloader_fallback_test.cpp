/*
 * Checks the fallback engine through its public calls and through the two JSON files it keeps in
 * the program directory, .tasks.json and .settings.json. Apart from the magnet name cases, the
 * tests build a Fixture, make an engine in its scratch directory, change tasks or settings and
 * compare the engine's answers with what is on disk. An engine reads those files when it is made,
 * so content it should start from is written before make(). Failed saves are brought about by a
 * directory placed at the temporary file's name.
 */
#include <deque>
#include <set>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "support/scratch_dir.h"
#include "tarvel/engines/torrent_downloader_fallback.h"

namespace sorvane {
namespace {

using test::ScratchDir;

// The engine under test with its files in a scratch program directory.
struct Fixture {
    // Declared before downloads, which is built from its path. Tests declare the Fixture before
    // the engine, so the directory is removed after the engine is gone.
    ScratchDir program{"fallback"};
    std::string downloads = (program / "downloads").string();
    std::unique_ptr<TorrentDownloaderFallback> make() {
        // Keeps what the constructor prints out of the test log. gtest allows one stdout capture
        // at a time, so make() must not be called inside another.
        testing::internal::CaptureStdout();
        auto engine = std::make_unique<TorrentDownloaderFallback>(downloads, program.str());
        testing::internal::GetCapturedStdout();
        return engine;
    }
    Json task_file() const {
        Json out;
        read_json_file(program / ".tasks.json", out);
        return out;
    }
};

// The order of decoding shows in the cases: "%2B" first becomes "+" and then, like a plain "+", a
// space. A name that is empty or only spaces gives the placeholder. The first "dn=" in the text
// counts, even inside another parameter, so "note=adn=zz" yields "zz".
TEST(FallbackEngineTest, NamesFromMagnetLinks) {
    // The byte 0xFF is not valid UTF-8 and comes out as U+FFFD. That literal is split in two
    // because "bad" consists of hexadecimal digits and would otherwise be read as part of the
    // escape before it.
    const std::pair<const char*, const char*> cases[] = {
        {"magnet:?xt=urn:btih:abc", "未知文件"},
        {"magnet:?dn=My+File%20two&tr=x", "My File two"},
        {"magnet:?dn=My%2BFile", "My File"},
        {"magnet:?xt=1&dn=%E4%B8%AD", "中"},
        {"magnet:?dn=&tr=x", "未知文件"},
        {"magnet:?dn=+++", "未知文件"},
        {"magnet:?dn=%20", "未知文件"},
        {"magnet:?xl=1&note=adn=zz&dn=Real", "zz"},
        {"magnet:?dn=%FFbad", "\xEF\xBF\xBD" "bad"},
    };
    for (const auto& [link, name] : cases) EXPECT_EQ(TorrentDownloaderFallback::name_from_magnet(link), name) << link;
}

TEST(FallbackEngineTest, AddPauseResumeRemove) {
    Fixture f;
    auto engine = f.make();
    EXPECT_EQ(engine->auto_seeding_duration(), 0);  // no settings file
    EXPECT_FALSE(std::filesystem::exists(f.downloads));  // never created

    const auto a = engine->add_magnet_link("magnet:?dn=same");
    const auto b = engine->add_magnet_link("magnet:?dn=same", (f.program / "elsewhere").string());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->rfind("test_", 0), 0u);
    const Json rec = engine->get_download_status(*a);
    EXPECT_EQ(rec.size(), 10u);
    EXPECT_EQ(rec.begin().key(), "magnet");
    EXPECT_EQ(rec["status"], "downloading");
    EXPECT_EQ(rec["progress"], 0.0);
    EXPECT_GE(rec["size"].get<std::int64_t>(), 104857600);
    EXPECT_LE(rec["size"].get<std::int64_t>(), 10737418240);
    EXPECT_EQ(engine->get_download_status(*b)["save_path"], (f.program / "elsewhere").string());

    // The saved entry holds the engine's folder, whatever the task's own folder.
    Json saved = f.task_file();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1]["save_path"], f.downloads);
    EXPECT_EQ(saved[1]["seeding_stopped"], false);
    EXPECT_TRUE(saved[1]["completed_time"].is_null());

    EXPECT_TRUE(engine->pause_download(*a));
    EXPECT_EQ(engine->get_download_status(*a)["status"], "paused");
    EXPECT_EQ(f.task_file()[0]["status"], "paused");
    EXPECT_TRUE(engine->resume_download(*a));
    EXPECT_EQ(engine->get_download_status(*a)["status"], "downloading");

    // Unknown ids: pause and resume answer true and save nothing; remove answers false.
    const auto before = std::filesystem::last_write_time(f.program / ".tasks.json");
    // Time and content are both kept: the time would catch a rewrite with the same bytes, the
    // content a change within one tick of the file clock.
    const std::string content = test::read_file(f.program / ".tasks.json");
    EXPECT_TRUE(engine->pause_download("test_0000"));
    EXPECT_TRUE(engine->resume_download("test_0000"));
    EXPECT_FALSE(engine->remove_download("test_0000", true));
    EXPECT_EQ(std::filesystem::last_write_time(f.program / ".tasks.json"), before);
    EXPECT_EQ(test::read_file(f.program / ".tasks.json"), content);
    EXPECT_EQ(engine->get_download_status("test_0000"), (Json{{"error", "不存在"}}));

    EXPECT_TRUE(engine->remove_download(*a, true));
    EXPECT_TRUE(engine->remove_download(*b, false));
    EXPECT_EQ(test::read_file(f.program / ".tasks.json"), "[]");
    EXPECT_TRUE(engine->get_all_downloads().empty());
}

TEST(FallbackEngineTest, DrawnIdThatIsTakenIsDrawnAgain) {
    Fixture f;
    auto engine = f.make();
    // The first task takes 1234. The second draws 1234 twice, finds it taken, and gets 5678. The
    // queue holds just these four draws, so a further one would find it empty.
    std::deque<std::int64_t> ids = {1234, 1234, 1234, 5678};
    engine->set_random_source([&](std::int64_t lo, std::int64_t hi) -> std::int64_t {
        // The range tells draws for an id from the others, which get their lower bound and leave
        // the queue alone.
        if (lo == 1000 && hi == 9999) {
            const auto v = ids.front();
            ids.pop_front();
            return v;
        }
        return lo;
    });
    const auto first = engine->add_magnet_link("magnet:?dn=first");
    const auto second = engine->add_magnet_link("magnet:?dn=second");
    EXPECT_EQ(first, std::optional<std::string>("test_1234"));
    EXPECT_EQ(second, std::optional<std::string>("test_5678"));
    EXPECT_EQ(engine->get_download_status("test_1234")["name"], "first");
    EXPECT_EQ(engine->get_all_downloads().size(), 2u);
}

TEST(FallbackEngineTest, SettingsFile) {
    Fixture f;
    {
        auto engine = f.make();
        // Limits are given in units of 1024 bytes: 100 becomes 102400 in the engine, while the
        // file keeps 100. Zero stays zero.
        EXPECT_TRUE(engine->set_speed_limit(100, 0));
        EXPECT_EQ(engine->download_rate_limit(), 102400);
        EXPECT_EQ(engine->upload_rate_limit(), 0);
        EXPECT_TRUE(engine->set_seeding_config(-1));
        EXPECT_TRUE(engine->save_private_trackers(Json::array({"udp://t:1"})));
        EXPECT_FALSE(std::filesystem::exists(f.program / "private_trackers.json"));  // no file of its own
        engine->save_settings();
    }
    Json saved;
    ASSERT_TRUE(read_json_file(f.program / ".settings.json", saved));
    Json expected = Json::parse(R"({"download_rate_limit": 100, "upload_rate_limit": 0,
        "auto_seeding_duration": -1, "download_dir": "", "private_trackers": ["udp://t:1"]})");
    expected["download_dir"] = f.downloads;  // a Windows path's backslashes are no JSON text
    EXPECT_EQ(saved, expected);

    // Replaces the saved settings with just two members: 5 is loaded as 5120, and the missing ones
    // must fall back to defaults, not to the first engine's values.
    test::write_file(f.program / ".settings.json", R"({"download_dir": "", "download_rate_limit": 5})");
    auto engine = f.make();
    EXPECT_EQ(engine->download_dir(), f.downloads);  // an empty folder keeps the constructor's
    EXPECT_EQ(engine->download_rate_limit(), 5120);
    // A file without this member gives -1, while having no settings file at all gives 0, as
    // AddPauseResumeRemove expects.
    EXPECT_EQ(engine->auto_seeding_duration(), -1);  // the member is missing
    EXPECT_EQ(engine->private_trackers(), Json::array());

    // A settings file that cannot be written is reported and the old one stays.
    std::filesystem::create_directory(f.program / ".settings.tmp");
    testing::internal::CaptureStdout();
    // The directory at .settings.tmp is in the way of the new file, so saving fails before the old
    // one is replaced.
    engine->save_settings();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[错误] _TorrentDownloaderFallback 保存设置失败: "),
              std::string::npos);
    EXPECT_NE(test::read_file(f.program / ".settings.json").find("\"download_rate_limit\": 5"), std::string::npos);
}

TEST(FallbackEngineTest, RestoreFromEitherEnginesTaskFile) {
    Fixture f;
    // Of the six entries just "Half" is restored. "Done", "Stopped" and "Finished" count as
    // finished through status seeding, the seeding_stopped flag and status completed. The last two
    // are unusable: one has no magnet link and one is not an object.
    const Json tasks = Json::parse(R"([
        {"download_id": "aa11", "magnet": "magnet:?xt=urn:btih:aa11&dn=Half", "status": "paused", "progress": 50,
         "name": "Half", "size": 5, "save_path": "", "seeding_stopped": false, "completed_time": null},
        {"download_id": "bb22", "magnet": "magnet:?dn=Done", "status": "seeding", "progress": 99.9, "name": "Done"},
        {"download_id": "cc33", "magnet": "magnet:?dn=Stopped", "status": "downloading", "seeding_stopped": true},
        {"download_id": "dd44", "magnet": "magnet:?dn=Finished", "status": "completed"},
        {"download_id": "ee55", "status": "downloading"},
        17
    ])");
    ASSERT_TRUE(write_json_atomic(f.program / ".tasks.json", tasks));
    auto engine = f.make();
    EXPECT_EQ(engine->pending_tasks(), tasks);
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine->restore_tasks(engine->pending_tasks()), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[恢复] 已恢复BT任务: Half (test_"), std::string::npos) << out;
    EXPECT_NE(out.find("[恢复] 恢复BT任务失败: "), std::string::npos);
    EXPECT_NE(out.find("[恢复] 共恢复 1 个BT任务"), std::string::npos);

    const DownloadTable all = engine->get_all_downloads();
    ASSERT_EQ(all.size(), 1u);
    const auto& [id, rec] = *all.begin();
    EXPECT_EQ(id.rfind("test_", 0), 0u);
    // Restoring adds the task anew: a fresh id replaces "aa11", and the saved "paused" and 50 are
    // not carried over.
    EXPECT_EQ(rec["status"], "downloading");
    EXPECT_EQ(rec["progress"], 0.0);
    // Skipped entries are gone from the file after the first save.
    const Json saved = f.task_file();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["download_id"], id);
}

TEST(FallbackEngineTest, FinishedEntriesAreSkippedWhateverTheirOtherMembers) {
    Fixture f;
    auto engine = f.make();
    // The first three are finished by status, by seeding_stopped and by progress 100, and are
    // dropped before their wrongly typed members are used. The fourth fails on save_path.
    const Json tasks = Json::parse(R"([
        {"status": "completed", "magnet": "magnet:?dn=A", "save_path": 5},
        {"seeding_stopped": true, "progress": "x", "magnet": 7},
        {"progress": 100, "magnet": [], "save_path": {}},
        {"magnet": "magnet:?dn=B", "save_path": 5}
    ])");
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine->restore_tasks(tasks), 0);
    // Only the unfinished entry reaches the member it cannot use.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[恢复] 恢复BT任务失败: save_path 不是文本\n");
}

TEST(FallbackEngineTest, ConcurrentUseKeepsTableAndFileConsistent) {
    Fixture f;
    auto engine = f.make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&engine, t] {
            for (int i = 0; i < 20; ++i) {
                auto id = engine->add_magnet_link("magnet:?dn=t" + std::to_string(t));
                engine->pause_download(*id);
                engine->get_all_downloads();
                // Removes the 10 odd rounds of 20, which leaves 10 tasks per thread and 40 in all.
                if (i % 2) engine->remove_download(*id, false);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(engine->get_all_downloads().size(), 40u);
    EXPECT_EQ(f.task_file().size(), 40u);
}

// Adds, pauses, resumes and removals from many threads at once: after the
// burst the file holds every task's latest state, in table order, byte for
// byte as the whole table written at once would be.
TEST(FallbackEngineTest, BurstOfChangesLeavesEveryTasksLatestStateInTheFile) {
    Fixture f;
    auto engine = f.make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&engine, t] {
            for (int i = 0; i < 25; ++i) {
                const auto id = engine->add_magnet_link("magnet:?dn=t" + std::to_string(t) + "_" + std::to_string(i));
                // Rounds divisible by 3 are paused and those divisible by 6 resumed again, so of
                // the tasks that remain 3, 15 and 21 stay paused. Rounds 4, 9, 14, 19 and 24 are
                // removed, which leaves 20 of 25 per thread and 160 for eight threads.
                if (i % 3 == 0) engine->pause_download(*id);
                if (i % 6 == 0) engine->resume_download(*id);
                if (i % 5 == 4) engine->remove_download(*id, false);
            }
        });
    }
    for (auto& th : threads) th.join();

    Json expected = Json::array();
    for (const auto& [id, rec] : engine->get_all_downloads()) {
        // The file is compared as text, so the members must stand in the order in which the engine
        // writes them. Most values come from the table, but save_path is the engine's folder and
        // the last two are fixed.
        expected.push_back(Json{{"download_id", id},
                                {"magnet", rec["magnet"]},
                                {"status", rec["status"]},
                                {"progress", rec["progress"]},
                                {"name", rec["name"]},
                                {"size", rec["size"]},
                                {"save_path", f.downloads},
                                {"seeding_stopped", false},
                                {"completed_time", nullptr}});
    }
    ASSERT_EQ(expected.size(), 160u);
    EXPECT_EQ(test::read_file(f.program / ".tasks.json"), dump_json(expected));

    // Every entry follows the engine's folder when it changes.
    engine->set_download_dir((f.program / "moved").string());
    engine->save_tasks();
    for (auto& e : expected) e["save_path"] = (f.program / "moved").string();
    EXPECT_EQ(test::read_file(f.program / ".tasks.json"), dump_json(expected));
}

// A restore writes the task file once, after its last entry: with a file
// that cannot be written, one failure line for three restored tasks.
TEST(FallbackEngineTest, RestoreWritesTheTaskFileOnce) {
    Fixture f;
    auto engine = f.make();
    // Made after the engine and before the restore, so a save during the restore fails and prints
    // a line that can be counted.
    std::filesystem::create_directory(f.program / ".tasks.tmp");
    const Json tasks = Json::parse(R"([
        {"magnet": "magnet:?dn=A", "status": "paused"},
        {"magnet": "magnet:?dn=B", "status": "completed"},
        {"magnet": "magnet:?dn=C", "status": "downloading"},
        {"magnet": "magnet:?dn=D", "status": "downloading"}
    ])");
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine->restore_tasks(tasks), 3);
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t failures = 0;
    // Searching on from one past each hit counts the failure lines; a save after each restored
    // task would give at least 3.
    for (std::size_t at = out.find("[错误] Fallback save_tasks 失败: "); at != std::string::npos;
         at = out.find("[错误] Fallback save_tasks 失败: ", at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, 1u) << out;
    std::filesystem::remove(f.program / ".tasks.tmp");
    // With the way clear again the save writes all three tasks, so the failed one lost nothing
    // from the table.
    engine->save_tasks();
    EXPECT_EQ(f.task_file().size(), 3u);
}

}  // namespace
}  // namespace sorvane
