// The engine without a peer: its session settings, limits and seeding policy,
// the status forms, and the magnet intake's tracker list.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include <libtorrent/torrent_flags.hpp>

#include "core/json_file.h"
#include "engine_fixture.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"
#include "torrent_downloader/session_settings.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using sp = lt::settings_pack;

// dir comes first because the paths are built from it, and it is destroyed after them. Tests hold
// their engines as locals, which are gone before the folder is removed.
struct EngineTest : ::testing::Test {
    ScratchDir dir{"bt-engine"};
    fs::path program_dir = dir / "program";
    fs::path downloads = dir / "downloads";

    // For tests that need their own options; the overload without arguments uses the loopback
    // profile. Each call builds a new engine on the same folders, so a later one sees what an
    // earlier one saved.
    std::unique_ptr<TorrentDownloader> make(TorrentEngineOptions options) {
        return std::make_unique<TorrentDownloader>(downloads.string(), std::move(options));
    }
    std::unique_ptr<TorrentDownloader> make() { return make(loopback_torrent_options(program_dir)); }
};

// With no settings file the engine uses its built-in defaults. They are checked both in its fields
// and in the settings its session reports.
TEST_F(EngineTest, ConstructionAppliesTheFixedSettings) {
    auto engine = make();
    EXPECT_TRUE(fs::is_directory(downloads));
    // The defaults are 51200 KB and 1024 KB per second, held in bytes: 51200 * 1024 = 52428800 and
    // 1024 * 1024 = 1048576.
    EXPECT_EQ(engine->download_rate_limit(), 52428800);
    EXPECT_EQ(engine->upload_rate_limit(), 1048576);
    EXPECT_EQ(engine->auto_seeding_duration(), -1);
    EXPECT_EQ(engine->download_dir(), downloads.string());
    EXPECT_TRUE(engine->pending_tasks().empty());

    const sp s = engine->session_settings();
    EXPECT_EQ(s.get_int(sp::connections_limit), 500);
    EXPECT_EQ(s.get_int(sp::max_peerlist_size), 8000);
    EXPECT_TRUE(s.get_bool(sp::prefer_udp_trackers));
    EXPECT_TRUE(s.get_bool(sp::announce_to_all_tiers));
    EXPECT_TRUE(s.get_bool(sp::announce_to_all_trackers));
    EXPECT_EQ(s.get_int(sp::download_rate_limit), 52428800);
    EXPECT_EQ(s.get_int(sp::upload_rate_limit), 1048576);
    EXPECT_EQ(s.get_int(sp::recv_socket_buffer_size), 2097152);
    EXPECT_EQ(s.get_int(sp::send_socket_buffer_size), 2097152);
    EXPECT_TRUE(s.get_bool(sp::allow_multiple_connections_per_ip));
    EXPECT_EQ(s.get_int(sp::max_failcount), 5);
    EXPECT_EQ(s.get_int(sp::inactivity_timeout), 120);
    EXPECT_EQ(s.get_int(sp::file_pool_size), 50);
    // For libtorrent, -1 lifts the limit on active torrents.
    EXPECT_EQ(s.get_int(sp::active_downloads), -1);
    EXPECT_EQ(s.get_int(sp::active_seeds), -1);
    // The loopback profile's network keys.
    EXPECT_EQ(s.get_str(sp::listen_interfaces), "127.0.0.1:0");
    EXPECT_FALSE(s.get_bool(sp::enable_dht));
    EXPECT_FALSE(s.get_bool(sp::enable_lsd));
    EXPECT_FALSE(s.get_bool(sp::enable_upnp));
    EXPECT_FALSE(s.get_bool(sp::enable_natpmp));
    EXPECT_EQ(s.get_str(sp::dht_bootstrap_nodes), "");
    // The profile listens on port 0, which lets the system choose a free port, so the test can
    // only require that one was assigned.
    EXPECT_GT(engine->listen_port(), 0);
}

// Fills a settings pack without opening a session, so the production ports and network services
// are checked without being used.
TEST(SessionSettings, ProductionValuesOfTheFixedPack) {
    const TorrentEngineOptions production;
    sp pack;
    fill_fixed_settings(pack, production, 52428800, 1048576);
    EXPECT_EQ(pack.get_str(sp::listen_interfaces), "0.0.0.0:6881,[::]:6881");
    EXPECT_TRUE(pack.get_bool(sp::enable_dht));
    EXPECT_TRUE(pack.get_bool(sp::enable_lsd));
    EXPECT_TRUE(pack.get_bool(sp::enable_upnp));
    EXPECT_TRUE(pack.get_bool(sp::enable_natpmp));

    const std::string nodes = pack.get_str(sp::dht_bootstrap_nodes);
    EXPECT_EQ(nodes.find(' '), std::string::npos);
    std::vector<std::string> entries;
    // Splits at commas. The condition is <= so that an empty entry after a trailing comma would be
    // counted too. For "a:1,b:2" the commas are found at 3 and then, through min, at the length 7;
    // start becomes 8 and the loop ends.
    for (std::size_t start = 0; start <= nodes.size();) {
        const std::size_t comma = std::min(nodes.find(',', start), nodes.size());
        entries.push_back(nodes.substr(start, comma - start));
        start = comma + 1;
    }
    // Fatal, because the loop below picks out one entry by its index.
    ASSERT_EQ(entries.size(), 7u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string port = entries[i].substr(entries[i].rfind(':') + 1);
        // Only the fifth entry uses a port of its own; the other six share one.
        EXPECT_EQ(port, i == 4 ? "25401" : "6881") << entries[i];
    }
    // The session is opened with the same network keys.
    const sp opening = network_settings(production);
    // network_settings fills a separate pack, so its values are compared with those of the fixed
    // pack to keep the two from drifting apart.
    EXPECT_EQ(opening.get_str(sp::listen_interfaces), "0.0.0.0:6881,[::]:6881");
    EXPECT_EQ(opening.get_str(sp::dht_bootstrap_nodes), nodes);
}

// The engine keeps rates as 64-bit byte counts, while the session takes an int. Values inside the
// range pass unchanged, and those outside go to the nearer end.
TEST(SessionSettings, RatesAreClampedToTheSessionsRange) {
    EXPECT_EQ(session_rate(0), 0);
    EXPECT_EQ(session_rate(102400), 102400);
    // 0 is also libtorrent's value for an unlimited rate, so a negative limit ends up as none.
    EXPECT_EQ(session_rate(-5120), 0);
    // 3072000000 is above INT_MAX, 2147483647; a plain narrowing would turn it into a negative
    // number.
    EXPECT_EQ(session_rate(std::int64_t{3072000000}), INT_MAX);
    EXPECT_EQ(session_rate(INT64_MAX), INT_MAX);
}

// None of the three levels exists beforehand, so creating just the last one would fail.
TEST_F(EngineTest, NestedDownloadFolderIsCreated) {
    const fs::path nested = dir / "a" / "b" / "c";
    TorrentDownloader engine(nested.string(), loopback_torrent_options(program_dir));
    EXPECT_TRUE(fs::is_directory(nested));
}

// Limits in the file are in KB per second. They are turned into bytes for the engine's fields and
// clamped only on the way to the session.
TEST_F(EngineTest, SettingsFileLimitsReachTheSession) {
    // The file has to be in place before make(), because the engine reads it while it is
    // constructed.
    fs::create_directories(program_dir);
    write_file(program_dir / ".settings.json",
               R"({"download_rate_limit": 0, "upload_rate_limit": 1024, "auto_seeding_duration": 0})");
    auto engine = make();
    EXPECT_EQ(engine->download_rate_limit(), 0);
    // 1024 * 1024 = 1048576. The zero download limit above stays 0, meaning unlimited.
    EXPECT_EQ(engine->upload_rate_limit(), 1048576);
    EXPECT_EQ(engine->auto_seeding_duration(), 0);
    const sp s = engine->session_settings();
    EXPECT_EQ(s.get_int(sp::download_rate_limit), 0);
    EXPECT_EQ(s.get_int(sp::upload_rate_limit), 1048576);
    EXPECT_EQ(s.get_int(sp::active_seeds), 0);
    // A seeding duration of 0 read from the file sets both session keys, just as a call to
    // set_seeding_config(0) does.
    EXPECT_FALSE(s.get_bool(sp::seeding_outgoing_connections));

    // Negative limits in the file mean none: the session never gets a negative rate.
    write_file(program_dir / ".settings.json", R"({"download_rate_limit": -3, "upload_rate_limit": -1})");
    // Assigning the result of make() directly would build the second engine while the first still
    // lived on the same program folder.
    engine.reset();
    engine = make();
    // The field keeps the converted value, -3 * 1024, so the clamping shows only in what the
    // session holds.
    EXPECT_EQ(engine->download_rate_limit(), -3072);
    const sp negative = engine->session_settings();
    EXPECT_EQ(negative.get_int(sp::download_rate_limit), 0);
    EXPECT_EQ(negative.get_int(sp::upload_rate_limit), 0);
}

// Each row follows one pair of limits through both stages: KB arguments, byte fields in the
// engine, and int values in the session. The rows share one engine, so every call also has to
// replace the limits of the row before.
TEST_F(EngineTest, SpeedLimitsReachTheSession) {
    auto engine = make();
    // The fields are 64-bit because 3000000 KB is 3072000000 bytes, more than an int can hold. The
    // session columns are int, as in libtorrent.
    struct Case {
        std::int64_t down_kb, up_kb;
        std::int64_t down_field, up_field;
        int down_session, up_session;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {100, 50, 102400, 51200, 102400, 51200},
        {51200, 1024, 52428800, 1048576, 52428800, 1048576},
        // Beyond what the session can hold: the largest limit it takes.
        {3000000, 2100000, 3072000000, 2150400000, INT_MAX, INT_MAX},
        // A negative limit means none.
        {-5, -1, -5120, -1024, 0, 0},
    };
    for (const auto& c : cases) {
        // down_kb differs in every row, so it is enough to name the row that failed.
        SCOPED_TRACE(c.down_kb);
        ASSERT_TRUE(engine->set_speed_limit(c.down_kb, c.up_kb));
        EXPECT_EQ(engine->download_rate_limit(), c.down_field);
        EXPECT_EQ(engine->upload_rate_limit(), c.up_field);
        const sp s = engine->session_settings();
        EXPECT_EQ(s.get_int(sp::download_rate_limit), c.down_session);
        EXPECT_EQ(s.get_int(sp::upload_rate_limit), c.up_session);
        // Setting a speed limit leaves both activity limits open, whatever the rates are.
        EXPECT_EQ(s.get_int(sp::active_downloads), -1);
        EXPECT_EQ(s.get_int(sp::active_seeds), -1);
    }
}

// The seeding duration controls how the session seeds. It must not touch the upload limit, which
// downloads in progress use as well.
TEST_F(EngineTest, SeedingPolicyReachesTheSessionAndKeepsTheUploadLimit) {
    auto engine = make();
    ASSERT_TRUE(engine->set_seeding_config(0));
    sp s = engine->session_settings();
    // Policy 0 shuts seeding down through two keys: no outgoing connections for seeds and no
    // active seeds.
    EXPECT_FALSE(s.get_bool(sp::seeding_outgoing_connections));
    EXPECT_EQ(s.get_int(sp::active_seeds), 0);
    EXPECT_EQ(s.get_int(sp::upload_rate_limit), 1048576);
    EXPECT_EQ(engine->upload_rate_limit(), 1048576);

    // Both values allow seeding and give the same session keys here. The 3600 is kept in the
    // engine's own field.
    for (int value : {-1, 3600}) {
        ASSERT_TRUE(engine->set_seeding_config(value));
        EXPECT_EQ(engine->auto_seeding_duration(), value);
        s = engine->session_settings();
        EXPECT_TRUE(s.get_bool(sp::seeding_outgoing_connections));
        EXPECT_EQ(s.get_int(sp::active_seeds), -1);
        EXPECT_EQ(s.get_int(sp::upload_rate_limit), 1048576);
    }

    // A speed limit while seeding is off: active_seeds back to -1, the
    // engine still stops seeding through its status refresh.
    engine->set_seeding_config(0);
    ASSERT_TRUE(engine->set_speed_limit(51200, 1024));
    s = engine->session_settings();
    EXPECT_EQ(s.get_int(sp::active_seeds), -1);
    EXPECT_EQ(s.get_int(sp::upload_rate_limit), 1048576);
    // The policy itself survives the speed limit, which is what lets the status refresh still act
    // on it.
    EXPECT_EQ(engine->auto_seeding_duration(), 0);
}

// After the session is released, calls that need it report failure, while the engine's fields and
// records stay usable.
TEST_F(EngineTest, WithoutASessionLimitsAnswerFalseAndTasksAreDead) {
    auto engine = make();
    // Added while the session still exists, so that the engine is left holding a record whose
    // handle is dead.
    const std::string id = *engine->add_magnet_link(lonely_magnet(1));
    engine->release_session();

    // False says only that the session did not take the limits. The fields are updated all the
    // same: 10 * 1024 = 10240 and 20 * 1024 = 20480.
    EXPECT_FALSE(engine->set_speed_limit(10, 20));
    EXPECT_EQ(engine->download_rate_limit(), 10240);
    EXPECT_EQ(engine->upload_rate_limit(), 20480);
    EXPECT_FALSE(engine->set_seeding_config(0));
    EXPECT_EQ(engine->auto_seeding_duration(), 0);

    // A dead handle gives a shorter form than a live task: no magnet, rates or peer counts, and an
    // error member at the end. Comparing the dumps fixes the order of the members as well.
    const Json dead = engine->get_download_status(id);
    const Json expected = {{"save_path", downloads.string()}, {"name", "未知"},
                           {"status", "downloading_metadata"}, {"progress", 0.0},
                           {"seeding_stopped", false},         {"size", 0},
                           {"error", "下载句柄无效"}};
    EXPECT_EQ(dead.dump(), expected.dump());

    // The table lists the stored record, without an error.
    const DownloadTable table = engine->get_all_downloads();
    // Fatal, because the lookups below dereference the result of find without testing it.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_FALSE(table.find(id)->contains("error"));
    EXPECT_EQ(js_text(*table.find(id), "status"), "downloading_metadata");

    EXPECT_FALSE(engine->pause_download(id));
    const auto failed = engine->add_magnet(lonely_magnet(2), std::nullopt);
    // The intake reports the missing session as an outcome and does not throw.
    EXPECT_EQ(failed.outcome, MagnetAddOutcome::failed);
    // Removal succeeds without a session, so a dead task can still be cleared from the list.
    EXPECT_TRUE(engine->remove_download(id, true));
}

TEST_F(EngineTest, StatusFormsOfUnknownAndNewTasks) {
    auto engine = make();
    // An unknown id is answered with an error object alone, and asking for it creates no record,
    // as the empty table on the next line shows.
    EXPECT_EQ(engine->get_download_status("nope").dump(), R"({"error":"下载不存在"})");
    EXPECT_TRUE(engine->get_all_downloads().empty());

    const std::string id = *engine->add_magnet_link(lonely_magnet(7));
    // The id is the link's info-hash, and lonely_magnet(7) writes 7 + 1 into it.
    EXPECT_EQ(id, "0000000000000000000000000000000000000008");
    const Json s = engine->get_download_status(id);
    std::vector<std::string> keys;
    for (const auto& item : s.items()) keys.push_back(item.key());
    // Exactly these ten: the keys for seeding and completion are absent until they are first set.
    EXPECT_EQ(keys, (std::vector<std::string>{"magnet", "save_path", "status", "progress", "download_rate",
                                              "upload_rate", "name", "size", "num_peers", "seeds"}));
    EXPECT_EQ(js_text(s, "status"), "downloading_metadata");
    // Before the metadata the record keeps its own name, not the link's.
    EXPECT_EQ(js_text(s, "name"), "未知");
}

// A refusal must come back as a failed outcome with a message and no id, and must leave neither a
// record nor a task file behind.
TEST_F(EngineTest, IntakeRefusesWhatIsNotAMagnetLink) {
    auto engine = make();
    // The third link has the right form but an invalid hash: two characters that are not hex
    // digits.
    for (const std::string link : {"", "http://127.0.0.1/file.torrent", "magnet:?xt=urn:btih:zz", "not a link"}) {
        const auto result = engine->add_magnet(link, std::nullopt);
        EXPECT_EQ(result.outcome, MagnetAddOutcome::failed) << link;
        EXPECT_FALSE(result.id);
        EXPECT_FALSE(result.error.empty());
    }
    EXPECT_TRUE(engine->get_all_downloads().empty());
    // No task has been added in this program folder before, so the file would exist only if a
    // refused link had caused a save.
    EXPECT_FALSE(fs::exists(program_dir / ".tasks.json"));
}

// The list a torrent gets is the enabled private trackers, then the public ones, each URL once and
// in order. Trackers named in the link are dropped.
TEST_F(EngineTest, TheEnginesOwnTrackersReplaceTheLinks) {
    auto options = loopback_torrent_options(program_dir);
    // One loopback address per tracker: the session tries UDP before HTTP
    // trackers of the same host, which would reorder the list.
    options.public_trackers = std::vector<std::string>{"udp://127.0.0.3:7/a", "http://127.0.0.4:6/p"};
    auto engine = make(options);
    // Covers the forms an entry can take. Surrounding spaces are trimmed and a plain string is
    // accepted; the disabled entry, the blank URL and the number are skipped; a missing flag
    // counts as enabled. "again" repeats the first URL after trimming and is dropped.
    engine->set_private_trackers(Json::parse(R"([
        {"name": "a", "url": " udp://127.0.0.1:9/announce ", "enabled": true},
        {"name": "off", "url": "http://127.0.0.1:10/x", "enabled": false},
        {"name": "blank", "url": "   "},
        " http://127.0.0.2:8/a ",
        42,
        {"name": "no flag", "url": "udp://127.0.0.3:7/a"},
        {"name": "again", "url": "udp://127.0.0.1:9/announce"}
    ])"));
    const std::string link = lonely_magnet(3) + "&tr=udp%3A%2F%2F127.0.0.1%3A5%2Fown";
    const auto id = engine->add_magnet_link(link);
    ASSERT_TRUE(id);
    std::vector<std::string> urls;
    for (const auto& entry : engine->task_handle(*id).trackers()) urls.push_back(entry.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"udp://127.0.0.1:9/announce", "http://127.0.0.2:8/a",
                                              "udp://127.0.0.3:7/a", "http://127.0.0.4:6/p"}));

    // No trackers at all: the torrent is added without any.
    engine->set_private_trackers(Json::array());
    // A program folder of its own keeps the files of the first engine out of this one.
    auto bare = make(loopback_torrent_options(dir / "program2"));
    const auto other = bare->add_magnet_link(lonely_magnet(4) + "&tr=udp%3A%2F%2F127.0.0.1%3A5%2Fown");
    ASSERT_TRUE(other);
    EXPECT_TRUE(bare->task_handle(*other).trackers().empty());
}

// Adding a known link again gives the same id and keeps its place in the list, but starts a fresh
// record with the new folder.
TEST_F(EngineTest, ReAddingAnUnfinishedTaskReplacesItsRecordInPlace) {
    auto engine = make();
    const std::string first = *engine->add_magnet_link(lonely_magnet(1));
    const std::string second = *engine->add_magnet_link(lonely_magnet(2));
    // Paused first so that the second add has a state to reset, both in the record and in the
    // torrent.
    ASSERT_TRUE(engine->pause_download(first));
    EXPECT_EQ(js_text(engine->get_download_status(first), "status"), "paused");

    const fs::path other = dir / "other";
    EXPECT_EQ(engine->add_magnet_link(lonely_magnet(1), other.string()), first);
    EXPECT_EQ(engine->download_ids(), (std::vector<std::string>{first, second}));
    const Json s = *engine->get_all_downloads().find(first);
    // The fresh record is back at the first state and no longer paused.
    EXPECT_EQ(js_text(s, "status"), "downloading_metadata");
    EXPECT_EQ(js_text(s, "save_path"), other.string());
    // The fresh record says the task runs: its torrent, paused before, runs again.
    const lt::torrent_handle handle = engine->task_handle(first);
    // The auto_managed flag is expected at once, but the session itself decides when to start such
    // a torrent, so the paused flag is polled.
    EXPECT_TRUE(handle.flags() & lt::torrent_flags::auto_managed);
    EXPECT_TRUE(eventually([&] { return !(handle.flags() & lt::torrent_flags::paused); }, std::chrono::seconds(10)));

    Json saved;
    // No save is requested here: adding again must have written the file itself, with the new
    // folder in the first entry.
    ASSERT_TRUE(read_json_file(program_dir / ".tasks.json", saved));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["download_id"], first);
    EXPECT_EQ(saved[0]["save_path"], other.string());
}

// Before the metadata arrives the engine knows no file names, only the placeholder name, and that
// must not be taken for a path to delete.
TEST_F(EngineTest, RemovingWithFilesBeforeTheMetadataDeletesNothingByHand) {
    auto engine = make();
    const std::string id = *engine->add_magnet_link(lonely_magnet(5));
    // A file that happens to carry the placeholder name stays.
    write_file(downloads / "未知", "someone else's");
    EXPECT_TRUE(engine->remove_download(id, true));
    EXPECT_EQ(read_file(downloads / "未知"), "someone else's");
    // libtorrent removes torrents asynchronously, so the count may lag behind the call.
    EXPECT_TRUE(eventually([&] { return engine->session_torrent_count() == 0; }, std::chrono::seconds(10)));
    Json saved;
    ASSERT_TRUE(read_json_file(program_dir / ".tasks.json", saved));
    // The file is rewritten as an empty list and not deleted.
    EXPECT_TRUE(saved.empty());
}

// Follows one small download through the monitor's life: no refresh before the start, the seeding
// policy applied once it runs, a prompt stop, and a second start.
TEST_F(EngineTest, MonitorStartsOnceRefreshesAndStopsQuickly) {
    LoopbackSeeder seeder(dir / "seed", 256 * 1024);
    auto engine = make();
    // With duration 0 a finished task is to stop seeding, which gives the monitor's refresh an
    // effect the test can see.
    ASSERT_TRUE(engine->set_seeding_config(0));
    engine->stop_monitoring();  // never started: returns at once
    EXPECT_FALSE(engine->running());

    // Without the monitor nobody refreshes the task: its torrent finishes and
    // stays in the session, as the seeding policy has not run.
    const std::string id = *engine->add_magnet_link(seeder.magnet());
    ASSERT_TRUE(eventually(
        [&] {
            // libtorrent throws when the status of an invalid handle is read. That counts as not
            // finished yet, so the polling goes on. The handle is asked directly because
            // get_download_status would itself refresh the task.
            try {
                const lt::torrent_status st = engine->task_handle(id).status();
                return st.is_seeding || st.is_finished;
            } catch (...) {
                return false;
            }
        },
        std::chrono::seconds(60)));
    // Leaves time for a stray refresh to remove the torrent, so that the count below means
    // something.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(engine->session_torrent_count(), 1u);

    engine->start_monitoring();
    // The second call finds the monitor running and must leave it usable; the single stop further
    // down still has to end it.
    engine->start_monitoring();
    EXPECT_TRUE(engine->running());
    // The monitor's refresh finds the task complete and stops its seeding:
    // the torrent leaves the session and the task file records it.
    ASSERT_TRUE(eventually([&] { return engine->session_torrent_count() == 0; }, std::chrono::seconds(30)));
    Json saved;
    // The torrent can leave the session before the file is written, so the file is read again on
    // each poll. A missing or older file just counts as not there yet, and an entry without the
    // flag reads as false.
    ASSERT_TRUE(eventually([&] { return read_json_file(program_dir / ".tasks.json", saved) && saved.size() == 1 &&
                                        saved[0].value("seeding_stopped", false); },
                           std::chrono::seconds(10)))
        << saved.dump();
    EXPECT_EQ(saved[0]["status"], "completed");

    const auto start = std::chrono::steady_clock::now();
    engine->stop_monitoring();
    // The bound makes sure that a stop interrupts the monitor's waiting and does not hold up the
    // caller for long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(engine->running());
    engine->start_monitoring();  // a new thread after a stop
    EXPECT_TRUE(engine->running());
    // The teardown stops it.
}

}  // namespace
}  // namespace sorvane::test
