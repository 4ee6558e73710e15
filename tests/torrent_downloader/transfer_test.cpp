// The engine against a real seeding session on 127.0.0.1: the whole life of
// a magnet task, the seeding policy, pause, remove and restart.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>

#include "core/json_file.h"
#include "engine_fixture.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs real transfers between a LoopbackSeeder and a TorrentDownloader and checks the places where
// a task's state shows: its status Json, the files on disk and .tasks.json in the program folder.
// A test seeds a file, adds its magnet, polls until the wanted status appears and then acts on the
// task by its id, the info-hash. Polling is needed because transfers and removals from the session
// finish in the background. Only the last test starts the monitor thread; the others follow the
// state through their own status calls. Upload throttles on the seeder keep a transfer unfinished
// long enough to be observed or interrupted.
constexpr std::uint64_t MiB = 1024 * 1024;

Json read_tasks_file(const fs::path& program_dir) {
    Json tasks;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
    // failed read the failure is recorded and the caller goes on with whatever tasks holds.
    EXPECT_TRUE(read_json_file(program_dir / ".tasks.json", tasks));
    return tasks;
}

// dir comes first because the other paths are built from it, and it is destroyed last. The seed
// and download folders must stay apart, or same_content would compare a file with itself. Each
// test gets its own fixture, so no task file carries over between tests.
struct TransferTest : ::testing::Test {
    ScratchDir dir{"bt-transfer"};
    fs::path program_dir = dir / "program";
    fs::path downloads = dir / "downloads";
    fs::path seed_dir = dir / "seed";
};

TEST_F(TransferTest, MagnetGoesFromMetadataToSeedingWithIdenticalFile) {
    LoopbackSeeder seeder(seed_dir, 4 * MiB);
    // 4 MiB at 2 MiB per second takes about two seconds, which leaves the polling below time to
    // see the \"downloading\" state.
    seeder.throttle_upload(static_cast<int>(2 * MiB));
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));

    const auto added = engine.add_magnet(seeder.magnet(), std::nullopt);
    ASSERT_EQ(added.outcome, MagnetAddOutcome::added) << added.error;
    ASSERT_EQ(added.id, seeder.info_hash());
    const std::string id = *added.id;

    // Read straight after adding, before the metadata has come from the peer: the name is a
    // placeholder and the size is 0, while the folder and the magnet are already known.
    Json first = engine.get_download_status(id);
    EXPECT_EQ(js_text(first, "status"), "downloading_metadata");
    EXPECT_EQ(js_text(first, "name"), "未知");
    EXPECT_EQ(js_int(first, "size"), 0);
    EXPECT_EQ(js_text(first, "save_path"), downloads.string());
    EXPECT_EQ(js_text(first, "magnet"), seeder.magnet());

    // Every state seen while polling, in order of first appearance.
    std::vector<std::string> states;
    Json downloading;
    const Json done = status_when(engine, id, [&](const Json& s) {
        const std::string state = js_text(s, "status");
        // Only repeats in a row are dropped. A task that fell back from \"downloading\" to
        // \"downloading_metadata\" would add a further entry and fail the comparison below.
        if (states.empty() || states.back() != state) states.push_back(state);
        // Keeps the first snapshot of this state; a null Json means that none has been taken yet.
        if (state == "downloading" && downloading.is_null()) downloading = s;
        return state == "seeding";
    });
    // The test goes on if this fails, so the lookup of the last state but one further down checks
    // the size first. With all three states seen it picks index 3 - 2 = 1, \"downloading\".
    EXPECT_EQ(states, (std::vector<std::string>{"downloading_metadata", "downloading", "seeding"}));
    ASSERT_FALSE(downloading.is_null());
    EXPECT_EQ(js_text(downloading, "name"), "payload.bin");
    EXPECT_EQ(js_int(downloading, "size"), static_cast<std::int64_t>(4 * MiB));
    EXPECT_LT(js_number(downloading, "progress"), 100.0);

    EXPECT_EQ(js_number(done, "progress"), 100.0);
    EXPECT_TRUE(done.contains("seeding_start_time"));
    EXPECT_FALSE(done.contains("seeding_stopped"));
    EXPECT_FALSE(done.contains("completed_time"));
    EXPECT_TRUE(same_content(seeder.file(), downloads / "payload.bin"));

    // The seeding start put the engine's upload limit into the session and
    // saved the task file.
    EXPECT_EQ(engine.session_settings().get_int(lt::settings_pack::upload_rate_limit), 1048576);
    const Json saved = read_tasks_file(program_dir);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["download_id"], id);
    // Saved before the state became "seeding": the file holds the state the
    // task had when it completed, with the progress of 100.
    EXPECT_EQ(saved[0]["status"], states.size() >= 2 ? states[states.size() - 2] : "downloading");
    EXPECT_EQ(saved[0]["name"], "payload.bin");
    EXPECT_EQ(saved[0]["progress"].get<double>(), 100.0);

    // Later refreshes keep seeding; the seeding start does not run again
    // (the task file is not written again).
    const double started = done["seeding_start_time"].get<double>();
    const auto saved_at = fs::last_write_time(program_dir / ".tasks.json");
    // Lets the clock move on, so that a second write of the file would leave a different
    // modification time.
    std::this_thread::sleep_for(20ms);
    const Json again = engine.get_download_status(id);
    engine.get_all_downloads();
    EXPECT_EQ(js_text(again, "status"), "seeding");
    EXPECT_EQ(again["seeding_start_time"].get<double>(), started);
    EXPECT_EQ(fs::last_write_time(program_dir / ".tasks.json"), saved_at);

    // The table handed out is a copy.
    DownloadTable table = engine.get_all_downloads();
    ASSERT_EQ(table.size(), 1u);
    (*table.find(id))["status"] = "changed";
    EXPECT_EQ(js_text(*engine.get_all_downloads().find(id), "status"), "seeding");
}

// The status pass keeps one library status per task in the tasks' order;
// tasks leaving and joining must not hand one task's state to another.
TEST_F(TransferTest, AllDownloadsKeepEachTasksOwnStateAsTasksComeAndGo) {
    LoopbackSeeder seeder(seed_dir, 1 * MiB);
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    const std::string lonely_a = lonely_magnet(1);
    const std::string lonely_c = lonely_magnet(2);
    const auto a = engine.add_magnet(lonely_a, std::nullopt);
    const auto b = engine.add_magnet(seeder.magnet(), std::nullopt);
    ASSERT_EQ(a.outcome, MagnetAddOutcome::added) << a.error;
    ASSERT_EQ(b.outcome, MagnetAddOutcome::added) << b.error;
    const auto seeding_in = [&](const DownloadTable& all) {
        const Json* rec = all.find(*b.id);
        return rec && js_text(*rec, "status") == "seeding" && js_text(*rec, "name") == "payload.bin";
    };
    DownloadTable all;
    ASSERT_TRUE(eventually(
        [&] {
            all = engine.get_all_downloads();
            return seeding_in(all);
        },
        60s));
    EXPECT_EQ(js_text(*all.find(*a.id), "status"), "downloading_metadata");

    // One task leaves and another joins between two passes: as many tasks
    // as before, at other places.
    ASSERT_TRUE(engine.remove_download(*a.id, false));
    const auto c = engine.add_magnet(lonely_c, std::nullopt);
    ASSERT_EQ(c.outcome, MagnetAddOutcome::added) << c.error;
    for (int pass = 0; pass < 3; ++pass) {
        all = engine.get_all_downloads();
        ASSERT_EQ(all.keys(), (std::vector<std::string>{*b.id, *c.id}));
        EXPECT_TRUE(seeding_in(all)) << pass;
        EXPECT_EQ(js_number(*all.find(*b.id), "progress"), 100.0);
        EXPECT_EQ(js_text(*all.find(*c.id), "status"), "downloading_metadata") << pass;
        EXPECT_EQ(js_number(*all.find(*c.id), "progress"), 0.0);
        EXPECT_EQ(js_text(*all.find(*c.id), "magnet"), lonely_c);
    }
}

TEST_F(TransferTest, SeedingOffStopsAtCompletionAndTheTaskIsNotRestored) {
    LoopbackSeeder seeder(seed_dir, 2 * MiB);
    {
        TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
        ASSERT_TRUE(engine.set_seeding_config(0));
        const std::string id = *engine.add_magnet_link(seeder.magnet());

        Json done;
        ASSERT_TRUE(eventually(
            [&] {
                done = *engine.get_all_downloads().find(id);
                return js_text(done, "status") == "completed";
            },
            60s));
        EXPECT_TRUE(js_bool(done, "seeding_stopped"));
        EXPECT_TRUE(done.contains("completed_time"));
        EXPECT_EQ(js_number(done, "progress"), 100.0);
        EXPECT_EQ(js_int(done, "download_rate"), 0);
        EXPECT_EQ(js_int(done, "upload_rate"), 0);
        EXPECT_EQ(js_int(done, "num_peers"), 0);
        EXPECT_EQ(js_int(done, "seeds"), 0);

        // The torrent left the session, its file stayed.
        EXPECT_TRUE(eventually([&] { return engine.session_torrent_count() == 0; }, 10s));
        EXPECT_TRUE(same_content(seeder.file(), downloads / "payload.bin"));
        // Later passes see that the library no longer knows the torrent: the
        // record keeps the stopped task's values, not the torrent's last status.
        for (int pass = 0; pass < 2; ++pass) {
            const Json later = *engine.get_all_downloads().find(id);
            EXPECT_EQ(later, done) << pass;
        }
        const Json dead = engine.get_download_status(id);
        EXPECT_EQ(js_text(dead, "error"), "下载句柄无效");
        EXPECT_EQ(js_text(dead, "status"), "completed");
        EXPECT_TRUE(js_bool(dead, "seeding_stopped"));
        EXPECT_FALSE(engine.pause_download(id));
        EXPECT_FALSE(engine.resume_download(id));

        const Json saved = read_tasks_file(program_dir);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0]["status"], "completed");
        EXPECT_EQ(saved[0]["seeding_stopped"], true);
        EXPECT_TRUE(saved[0]["completed_time"].is_number());

        // A finished task whose folder holds data is not added again.
        const auto refused = engine.add_magnet(seeder.magnet(), std::nullopt);
        EXPECT_EQ(refused.outcome, MagnetAddOutcome::refused_finished);
        EXPECT_FALSE(refused.id);
        EXPECT_EQ(read_tasks_file(program_dir), saved);
    }

    // A restart reads the entry and skips it.
    TorrentDownloader restarted(downloads.string(), loopback_torrent_options(program_dir));
    ASSERT_EQ(restarted.pending_tasks().size(), 1u);
    EXPECT_EQ(restarted.restore_tasks(restarted.pending_tasks()), 0);
    EXPECT_TRUE(restarted.get_all_downloads().empty());
}

TEST_F(TransferTest, FinishedTaskWithItsDataGoneIsAddedAfresh) {
    LoopbackSeeder seeder(seed_dir, 1 * MiB);
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    engine.set_seeding_config(0);
    const std::string id = *engine.add_magnet_link(seeder.magnet());
    ASSERT_TRUE(eventually([&] { return js_text(engine.get_download_status(id), "status") == "completed"; }, 60s));
    // The old torrent must be out of the session before its file is deleted and the same info-hash
    // is added again.
    EXPECT_TRUE(eventually([&] { return engine.session_torrent_count() == 0; }, 10s));

    fs::remove(downloads / "payload.bin");  // the folder is empty now
    const auto again = engine.add_magnet(seeder.magnet(), std::nullopt);
    ASSERT_EQ(again.outcome, MagnetAddOutcome::added) << again.error;
    EXPECT_EQ(again.id, id);
    ASSERT_TRUE(eventually([&] { return js_text(engine.get_download_status(id), "status") == "completed"; }, 60s));
    // The old record already said \"completed\", so the status alone would not prove a new
    // transfer; the file being back does.
    EXPECT_TRUE(same_content(seeder.file(), downloads / "payload.bin"));
}

TEST_F(TransferTest, PauseStopsTheTransferUntilResume) {
    LoopbackSeeder seeder(seed_dir, 8 * MiB);
    // At 256 KiB per second the 8 MiB would take about 32 seconds, so the pause falls in the
    // middle of the transfer.
    seeder.throttle_upload(256 * 1024);
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    const std::string id = *engine.add_magnet_link(seeder.magnet());
    const Json moving = status_when(engine, id, [](const Json& s) {
        return js_text(s, "status") == "downloading" && js_number(s, "progress") > 0.0;
    });
    ASSERT_EQ(js_text(moving, "status"), "downloading");

    ASSERT_TRUE(engine.pause_download(id));
    // The session's queue would start an auto-managed torrent again by itself.
    EXPECT_FALSE(engine.task_handle(id).flags() & lt::torrent_flags::auto_managed);
    // Blocks received just before the pause may still be on their way to the
    // disk: wait until the progress has settled.
    double progress = -1.0;
    // Counts equal readings in a row. Progress starts at -1.0, which no real reading equals, so
    // the first one resets the count and the loop ends after five readings at the earliest, 1.25
    // s. The cap of 40 rounds ends the wait after about 10 s.
    int steady = 0;
    for (int i = 0; i < 40 && steady < 4; ++i) {
        std::this_thread::sleep_for(250ms);
        const double now = js_number(engine.get_download_status(id), "progress");
        steady = now == progress ? steady + 1 : 0;
        progress = now;
    }
    // Taken after the progress has settled; an earlier count could miss blocks still under way at
    // the pause and make the later comparison fail.
    const std::int64_t sent = seeder.uploaded();
    // Six rounds of 500 ms watch for 3 s. At the throttled rate a running transfer would move
    // about 768 KiB in that time, enough to show in the seeder's counter.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(500ms);
        const Json s = engine.get_download_status(id);
        EXPECT_EQ(js_text(s, "status"), "paused");
        EXPECT_EQ(js_number(s, "progress"), progress);
    }
    EXPECT_EQ(seeder.uploaded(), sent);

    ASSERT_TRUE(engine.resume_download(id));
    // The status changes with the resume call itself and does not wait for a peer to connect.
    EXPECT_EQ(js_text(*engine.get_all_downloads().find(id), "status"), "downloading");
    seeder.unthrottle();
    // The library waits a minute before it dials a peer it just left; the
    // seeder dials the engine instead.
    seeder.connect_to(engine.listen_port());
    const Json done = status_when(engine, id, state_is("seeding"));
    EXPECT_EQ(js_text(done, "status"), "seeding");
    EXPECT_GT(seeder.uploaded(), sent);
    EXPECT_TRUE(same_content(seeder.file(), downloads / "payload.bin"));
}

TEST_F(TransferTest, AResumedTorrentReconnectsAtOnce) {
    LoopbackSeeder seeder(seed_dir, 8 * MiB);
    seeder.throttle_upload(256 * 1024);
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    const std::string id = *engine.add_magnet_link(seeder.magnet());
    ASSERT_EQ(js_text(status_when(engine, id, [](const Json& s) {
                  return js_text(s, "status") == "downloading" && js_number(s, "progress") > 0.0;
              }),
                      "status"),
              "downloading");
    ASSERT_TRUE(engine.pause_download(id));
    // The old connection has to be gone first, or bytes still sent over it would pass for a
    // reconnect. The further two seconds let the seeder's counter come to rest before it is read.
    ASSERT_TRUE(eventually([&] { return js_int(engine.get_download_status(id), "num_peers") == 0; }, 10s));
    std::this_thread::sleep_for(2s);
    const std::int64_t sent = seeder.uploaded();

    // Nobody dials the engine: the resumed torrent itself reconnects to the
    // peer it knew, well before the library's reconnect delay of a minute.
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine.resume_download(id));
    ASSERT_TRUE(eventually([&] { return seeder.uploaded() > sent; }, 30s));
    // The rule under test is 5 s. The longer wait above lets a slow reconnect end in a measured
    // time and still stays below the library's minute.
    EXPECT_LT(std::chrono::steady_clock::now() - resumed, 5s);
}

TEST_F(TransferTest, RemoveKeepsOrDeletesTheData) {
    LoopbackSeeder first(seed_dir / "a", 1 * MiB, "keep.bin", 1);
    LoopbackSeeder second(seed_dir / "b", 1 * MiB, "drop.bin", 2);
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    const std::string keep = *engine.add_magnet_link(first.magnet());
    const std::string drop = *engine.add_magnet_link(second.magnet());
    ASSERT_EQ(js_text(status_when(engine, keep, state_is("seeding")), "status"), "seeding");
    ASSERT_EQ(js_text(status_when(engine, drop, state_is("seeding")), "status"), "seeding");

    EXPECT_TRUE(engine.remove_download(keep, false));
    // The whole object is compared: a removed task answers with the error alone, unlike a stopped
    // one, which keeps its other fields.
    EXPECT_EQ(engine.get_download_status(keep), (Json{{"error", "下载不存在"}}));
    EXPECT_TRUE(same_content(first.file(), downloads / "keep.bin"));

    EXPECT_TRUE(engine.remove_download(drop, true));
    // A live torrent's files may go after the call has returned, hence the wait. keep.bin is
    // looked at again below, once this deletion is through.
    EXPECT_TRUE(eventually([&] { return !fs::exists(downloads / "drop.bin"); }, 10s));
    EXPECT_TRUE(eventually([&] { return engine.session_torrent_count() == 0; }, 10s));
    EXPECT_TRUE(read_tasks_file(program_dir).empty());
    EXPECT_TRUE(fs::exists(downloads / "keep.bin"));

    // Gone ids answer false and leave the task file alone.
    const auto before = fs::last_write_time(program_dir / ".tasks.json");
    EXPECT_FALSE(engine.remove_download(keep, true));
    EXPECT_FALSE(engine.pause_download(keep));
    EXPECT_FALSE(engine.resume_download(keep));
    EXPECT_EQ(fs::last_write_time(program_dir / ".tasks.json"), before);
}

TEST_F(TransferTest, RemovingAStoppedTaskWithFilesDeletesOnlyInsideItsFolder) {
    LoopbackSeeder seeder(seed_dir, 1 * MiB, "shared");
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    engine.set_seeding_config(0);
    const std::string id = *engine.add_magnet_link(seeder.magnet());
    ASSERT_TRUE(eventually([&] { return js_text(engine.get_download_status(id), "status") == "completed"; }, 60s));
    // With the torrent out of the session, the removal below works from the task's record alone.
    EXPECT_TRUE(eventually([&] { return engine.session_torrent_count() == 0; }, 10s));

    // The task's name now points, through a link, at a folder outside.
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    write_file(outside / "precious.txt", "keep me");
    fs::remove(downloads / "shared");
    fs::create_directory_symlink(outside, downloads / "shared");

    EXPECT_TRUE(engine.remove_download(id, true));
    // symlink_status looks at the link itself. A plain exists on the path would follow the link
    // and find the outside folder, which has to survive.
    EXPECT_FALSE(fs::exists(fs::symlink_status(downloads / "shared")));
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
}

TEST_F(TransferTest, RemovingWithFilesTakesOnlyTheTorrentsOwnFiles) {
    // Two torrents whose top folder has the same name, and a file of the
    // user's in that folder.
    LoopbackSeeder first(seed_dir / "a", 1 * MiB, "shared/a.bin", 1);
    LoopbackSeeder second(seed_dir / "b", 1 * MiB, "shared/b.bin", 2);
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    const std::string a = *engine.add_magnet_link(first.magnet());
    const std::string b = *engine.add_magnet_link(second.magnet());
    ASSERT_EQ(js_text(status_when(engine, a, state_is("seeding")), "status"), "seeding");
    ASSERT_EQ(js_text(status_when(engine, b, state_is("seeding")), "status"), "seeding");
    // Both tasks carry the name of the shared top folder, so deleting by name would take the other
    // torrent's file and the user's note as well.
    ASSERT_EQ(js_text(engine.get_download_status(a), "name"), "shared");
    write_file(downloads / "shared" / "notes.txt", "mine");

    const RemoveReport removed = engine.remove_download_and_report(a, true);
    EXPECT_TRUE(removed.removed);
    // b.bin and notes.txt are still in the folder but do not count as left over, since they are
    // not files of this torrent.
    EXPECT_TRUE(removed.left_on_disk.empty());
    EXPECT_FALSE(fs::exists(downloads / "shared" / "a.bin"));
    EXPECT_TRUE(eventually([&] { return engine.session_torrent_count() == 1; }, 10s));
    std::this_thread::sleep_for(500ms);  // the library's own deletion, in the background
    EXPECT_TRUE(same_content(second.file(), downloads / "shared" / "b.bin"));
    EXPECT_EQ(read_file(downloads / "shared" / "notes.txt"), "mine");
    const Json other = engine.get_download_status(b);
    EXPECT_EQ(js_text(other, "status"), "seeding");
    // The progress must stay at 100: the other torrent has lost none of its data.
    EXPECT_EQ(js_number(other, "progress"), 100.0);

    // The second removal leaves the folder, which still holds the user's file.
    EXPECT_TRUE(engine.remove_download_and_report(b, true).left_on_disk.empty());
    EXPECT_FALSE(fs::exists(downloads / "shared" / "b.bin"));
    EXPECT_EQ(read_file(downloads / "shared" / "notes.txt"), "mine");
}

// The library deletes a removed torrent's files in the background while the
// engine deletes the same files by hand: neither may make the other's work
// look like files left behind.
TEST_F(TransferTest, RemovingAManyFileTorrentWithFilesLeavesNothingAndSaysSo) {
    for (int i = 1; i < 9; ++i) {
        write_payload(seed_dir / "album" / ("track" + std::to_string(i) + ".bin"), 256 * 1024, i);
    }
    LoopbackSeeder seeder(seed_dir, 256 * 1024, "album/track0.bin");
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string id = *engine.add_magnet_link(seeder.magnet());
        ASSERT_EQ(js_text(status_when(engine, id, state_is("seeding")), "status"), "seeding");
        ASSERT_EQ(std::distance(fs::directory_iterator(downloads / "album"), fs::directory_iterator()), 9);

        const RemoveReport report = engine.remove_download_and_report(id, true);
        EXPECT_TRUE(report.removed);
        EXPECT_EQ(report.left_on_disk, std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(downloads / "album"));
        EXPECT_EQ(engine.session_torrent_count(), 0u);
    }

    // The first file cannot be deleted (immutable, where the file system has
    // the flag and we may set it): the engine's deletion stops there, the
    // library's goes on past it, and the report, made once the library is
    // done, names that one file only.
    const std::string id = *engine.add_magnet_link(seeder.magnet());
    ASSERT_EQ(js_text(status_when(engine, id, state_is("seeding")), "status"), "seeding");
    const fs::path first = downloads / engine.task_handle(id).torrent_file()->files().file_path(lt::file_index_t{0});
    const bool pinned = std::system(("chattr +i '" + first.string() + "' 2>/dev/null").c_str()) == 0;
    const RemoveReport report = engine.remove_download_and_report(id, true);
    if (pinned) std::system(("chattr -i '" + first.string() + "'").c_str());
    EXPECT_TRUE(report.removed);
    if (!pinned) GTEST_SKIP() << "no immutable flag here: the staged deletion failure was not run";
    EXPECT_EQ(report.left_on_disk, std::vector<std::string>{first.string()});
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads / "album"), fs::directory_iterator()), 1);
}

TEST_F(TransferTest, AStoppedTaskKeepsItsFileListAndReportsWhatStayed) {
    LoopbackSeeder seeder(seed_dir, 1 * MiB, "album/track.bin");
    TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
    engine.set_seeding_config(0);
    const std::string id = *engine.add_magnet_link(seeder.magnet());
    ASSERT_TRUE(eventually([&] { return js_text(engine.get_download_status(id), "status") == "completed"; }, 60s));
    ASSERT_TRUE(eventually([&] { return engine.session_torrent_count() == 0; }, 10s));
    write_file(downloads / "album" / "cover.jpg", "user's");

    // A file that cannot be deleted (immutable, where the file system has the
    // flag and we may set it): reported as left on disk.
    const fs::path track = downloads / "album" / "track.bin";
    // The command gives 0 only if the flag was really set, which takes a file system that has it
    // and the right to use it. The result chooses which of the two outcomes is checked below.
    const bool pinned = std::system(("chattr +i '" + track.string() + "' 2>/dev/null").c_str()) == 0;
    const RemoveReport report = engine.remove_download_and_report(id, true);
    // The task counts as removed even when a file could not be deleted; such a file shows up only
    // in left_on_disk.
    EXPECT_TRUE(report.removed);
    EXPECT_EQ(read_file(downloads / "album" / "cover.jpg"), "user's");
    if (pinned) {
        // The flag must come off again, or the scratch folder could not be deleted. The checks
        // since it was set are EXPECTs, so a failure among them does not skip this line.
        std::system(("chattr -i '" + track.string() + "'").c_str());
        EXPECT_TRUE(fs::exists(track));
        EXPECT_EQ(report.left_on_disk, std::vector<std::string>{track.string()});
    } else {
        EXPECT_FALSE(fs::exists(track));
        EXPECT_TRUE(report.left_on_disk.empty());
    }
    EXPECT_EQ(engine.get_download_status(id), (Json{{"error", "下载不存在"}}));
    // GTEST_SKIP leaves the test at once, so it comes after the checks that hold in either case.
    if (!pinned) GTEST_SKIP() << "no immutable flag here: the staged deletion failure was not run";
}

TEST_F(TransferTest, UnfinishedTaskComesBackAfterARestartAndCompletes) {
    LoopbackSeeder seeder(seed_dir, 4 * MiB);
    // 4 MiB at 512 KiB per second takes about 8 seconds. The wait for more than 10 percent ends
    // early in that span, so the task is saved while unfinished.
    seeder.throttle_upload(512 * 1024);
    std::string id;
    {
        TorrentDownloader engine(downloads.string(), loopback_torrent_options(program_dir));
        id = *engine.add_magnet_link(seeder.magnet());
        const Json partial = status_when(engine, id, [](const Json& s) { return js_number(s, "progress") > 10.0; });
        ASSERT_GT(js_number(partial, "progress"), 10.0);
        ASSERT_LT(js_number(partial, "progress"), 99.9);
        engine.save_tasks();
    }
    seeder.unthrottle();

    // The new engine gets another download folder on purpose: the save_path check below then shows
    // that a restored task uses the folder from the task file and not the engine's own.
    TorrentDownloader engine(dir.str() + "/elsewhere", loopback_torrent_options(program_dir));
    ASSERT_EQ(engine.pending_tasks().size(), 1u);
    // The monitor thread's start restores the waiting tasks, into their own folder.
    engine.start_monitoring();
    // Checked without a wait: the tasks must be restored by the time start_monitoring returns.
    EXPECT_TRUE(engine.pending_tasks().empty());
    ASSERT_EQ(engine.download_ids(), std::vector<std::string>{id});
    Json done;
    ASSERT_TRUE(eventually(
        [&] {
            done = *engine.get_all_downloads().find(id);
            return js_text(done, "status") == "seeding";
        },
        60s));
    EXPECT_EQ(js_text(done, "save_path"), downloads.string());
    EXPECT_TRUE(same_content(seeder.file(), downloads / "payload.bin"));
    engine.stop_monitoring();
    EXPECT_FALSE(engine.running());
}

}  // namespace
}  // namespace sorvane::test
