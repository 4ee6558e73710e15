// The engine's files bound to its fields: settings, private trackers, and
// the restore of the task file.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>

#include "core/json_file.h"
#include "engine_fixture.h"
#include "support/scratch_dir.h"
#include "torrent_downloader/torrent_task.h"
#include "torrent_store/task_file_writer.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;

// Checks that what the engine holds and what its JSON files show agree, each test working in a
// scratch folder of its own where it needs files. For settings and private trackers one engine
// writes, the file is read back directly, and a second engine built over the same program_dir has
// to load the same values. The restore test turns this round: it writes the task file first and
// then lets an engine take it up. The last test uses neither folder nor engine and compares a
// task's kept entry text with one made from scratch.
struct EngineFilesTest : ::testing::Test {
    ScratchDir dir{"bt-files"};
    // Built from dir, as is downloads, so dir must stay declared above both: members are
    // initialized in declaration order.
    fs::path program_dir = dir / "program";
    fs::path downloads = dir / "downloads";

    // A failed read is reported with the file's name but does not end the test, so the caller goes
    // on to compare whatever value then holds.
    Json read(const char* name) {
        Json value;
        EXPECT_TRUE(read_json_file(program_dir / name, value)) << name;
        return value;
    }
};

TEST_F(EngineFilesTest, SettingsRoundTripThroughTheEngine) {
    {
        // Lives only to the end of this block, so its destructor has run before the second engine
        // opens the same program_dir.
        TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
        EXPECT_TRUE(engine.get_settings().empty());
        // The limit is given and saved in units of 1024 bytes per second but held in bytes: 100
        // stays 100 in the file and reads back below as 100 * 1024 = 102400.
        engine.set_speed_limit(100, 0);
        engine.set_seeding_config(0);
        engine.set_private_trackers(Json::parse(R"(["udp://127.0.0.1:9/a"])"));
        engine.set_download_dir((dir / "elsewhere").string());
        engine.save_settings();
        const Json expected = {{"download_rate_limit", 100},
                               {"upload_rate_limit", 0},
                               {"auto_seeding_duration", 0},
                               {"download_dir", (dir / "elsewhere").string()},
                               {"private_trackers", Json::parse(R"(["udp://127.0.0.1:9/a"])")}};
        EXPECT_EQ(read(".settings.json").dump(), expected.dump());
        EXPECT_EQ(engine.get_settings().dump(), expected.dump());
    }
    // The next engine takes every member, and the seeding policy reaches its session.
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    // The saved folder wins over the downloads path passed to the constructor.
    EXPECT_EQ(engine.download_dir(), (dir / "elsewhere").string());
    EXPECT_EQ(engine.download_rate_limit(), 102400);
    EXPECT_EQ(engine.upload_rate_limit(), 0);
    EXPECT_EQ(engine.auto_seeding_duration(), 0);
    EXPECT_EQ(engine.private_trackers(), Json::parse(R"(["udp://127.0.0.1:9/a"])"));
    const lt::settings_pack s = engine.session_settings();
    // Read from the session itself, since the getters above would pass even if the loaded values
    // never reached it.
    EXPECT_EQ(s.get_int(lt::settings_pack::active_seeds), 0);
    EXPECT_EQ(s.get_int(lt::settings_pack::download_rate_limit), 102400);
}

TEST_F(EngineFilesTest, PrivateTrackerOperationsSaveTheFile) {
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    EXPECT_TRUE(engine.get_private_trackers().empty());
    // The spaces around the URL are trimmed, the empty name is replaced by the URL, and enabled
    // defaults to true, as the first expected entry shows.
    EXPECT_TRUE(engine.add_private_tracker("", "  udp://127.0.0.1:9/announce "));
    EXPECT_TRUE(engine.add_private_tracker("Two", "http://127.0.0.1:8/a", false));
    // Refused for its URL, which equals the first one after trimming; the name is new.
    EXPECT_FALSE(engine.add_private_tracker("dup", "udp://127.0.0.1:9/announce"));
    EXPECT_FALSE(engine.add_private_tracker("ftp", "ftp://127.0.0.1/a"));
    const Json two = Json::parse(R"([
        {"name": "udp://127.0.0.1:9/announce", "url": "udp://127.0.0.1:9/announce", "enabled": true},
        {"name": "Two", "url": "http://127.0.0.1:8/a", "enabled": false}])");
    EXPECT_EQ(engine.get_private_trackers(), two);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(read("private_trackers.json"), (Json{{"version", 1}, {"trackers", two}}));

    // A rejected URL leaves the new name in the list but not in the file.
    EXPECT_FALSE(engine.update_private_tracker(1, std::string("Renamed"), std::string("ftp://x")));
    EXPECT_EQ(engine.get_private_trackers()[1]["name"], "Renamed");
    EXPECT_EQ(read("private_trackers.json")["trackers"][1]["name"], "Two");
    // nullopt leaves a field as it is, so this call asks only for enabled to go from false to
    // true.
    EXPECT_TRUE(engine.update_private_tracker(1, std::nullopt, std::nullopt, true));
    EXPECT_EQ(read("private_trackers.json")["trackers"][1]["enabled"], true);

    // With two entries the valid indexes are 0 and 1; -1 and 2 lie just outside each end.
    EXPECT_FALSE(engine.remove_private_tracker(-1));
    EXPECT_FALSE(engine.remove_private_tracker(2));
    EXPECT_TRUE(engine.remove_private_tracker(0));
    EXPECT_EQ(read("private_trackers.json")["trackers"].size(), 1u);

    // A later engine reads the file; a whole list replaces it.
    TorrentDownloader next(downloads.string(), loopback_torrent_options(program_dir));
    // The first engine is still alive here, so the entry was saved by the operations themselves
    // and not by a destructor.
    EXPECT_EQ(next.private_trackers().size(), 1u);
    EXPECT_TRUE(next.save_private_trackers(Json::array()));
    EXPECT_TRUE(next.private_trackers().empty());
    EXPECT_TRUE(read("private_trackers.json")["trackers"].empty());
}

TEST_F(EngineFilesTest, RestoreAddsTheUnfinishedEntriesIntoTheirFolders) {
    // The task file is written before any engine exists, so the test has to create its folder.
    fs::create_directories(program_dir);
    const fs::path own = dir / "own";
    Json tasks = Json::array();
    tasks.push_back({{"download_id", "x"}, {"magnet", lonely_magnet(1)}, {"status", "completed"}, {"progress", 100}});
    // An empty save_path falls back to the engine's download folder. lonely_magnet(2) puts n + 1
    // in the hash, so this task is looked up below under the id ending in 3.
    tasks.push_back({{"magnet", lonely_magnet(2)}, {"status", "downloading"}, {"progress", 12.5}, {"save_path", ""}});
    tasks.push_back(
        {{"magnet", lonely_magnet(3)}, {"status", "paused"}, {"progress", 99.89}, {"save_path", own.string()}});
    tasks.push_back({{"magnet", "not a magnet"}, {"status", "downloading"}, {"progress", 1}});
    tasks.push_back(42);
    ASSERT_TRUE(write_json_atomic(program_dir / ".tasks.json", tasks));

    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    // Construction only loads the list: even the finished entry, the bad magnet and the bare 42
    // are still in it until restore_tasks passes over them.
    ASSERT_EQ(engine.pending_tasks(), tasks);
    EXPECT_EQ(engine.restore_tasks(engine.pending_tasks()), 2);
    const DownloadTable table = engine.get_all_downloads();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(js_text(*table.find("0000000000000000000000000000000000000003"), "save_path"), downloads.string());
    EXPECT_EQ(js_text(*table.find("0000000000000000000000000000000000000004"), "save_path"), own.string());
    // The file now holds only the engine's tasks.
    EXPECT_EQ(read(".tasks.json").size(), 2u);
}

TEST(SavedEntryTest, MadeAgainWhenAnyValueTheFileShowsChanged) {
    // The kept entry is used while the record shows what it was made from;
    // a change of any one saved value gives the entry a fresh save makes.
    const std::string id = "00000000000000000000000000000000000000ab";
    // Builds the text straight from the task's status, bypassing the entry that saved_entry keeps.
    const auto fresh = [&](const TorrentTask& task) {
        return *store::entry_text(store::saved_task(id, to_status(task), "/dl"));
    };
    const std::function<void(TorrentTask&)> changes[] = {
        [](TorrentTask& t) { t.status = "paused"; },
        [](TorrentTask& t) { t.progress = 45.67; },
        [](TorrentTask& t) { t.name = "电影"; },
        [](TorrentTask& t) { t.size = 1048576; },
        [](TorrentTask& t) { t.seeding_stopped = true; },
        [](TorrentTask& t) { t.completed_time = 1700000000.5; },
    };
    // Each change starts from a new task, so a failure points to one value and not to a mix of
    // earlier changes.
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        TorrentTask task;
        task.magnet = lonely_magnet(1);
        task.save_path = "/dl";
        const store::EntryText first = saved_entry(id, task, "/dl");
        EXPECT_EQ(*first, fresh(task));
        EXPECT_EQ(saved_entry(id, task, "/dl"), first) << "kept while nothing changed";
        // Values the file does not show change nothing.
        task.download_rate = 1000;
        task.num_peers = 3;
        EXPECT_EQ(saved_entry(id, task, "/dl"), first);
        changes[i](task);
        EXPECT_EQ(*saved_entry(id, task, "/dl"), fresh(task)) << "change " << i;
        // Guards the check above: if the changed value never showed in the text, a stale entry
        // would equal the fresh one and pass.
        EXPECT_NE(*saved_entry(id, task, "/dl"), *first) << "change " << i;
    }
}

}  // namespace
}  // namespace sorvane::test
