// The settings dialog on the real window with the real BitTorrent engine and
// the real HTTP engine in their loopback profiles: what Save leaves in the
// library session, in both engines and in the files, and what a restart
// reads back; seeding switched off stops a complete task that still seeds.
#include <chrono>
#include <filesystem>
#include <thread>

#include <libtorrent/settings_pack.hpp>

#include "core/format.h"
#include "http_downloader/http_downloader.h"
#include "support/http_test_server.h"
#include "support/loopback_profiles.h"
#include "support/lt_seeder.h"
#include "torrent_downloader/torrent_downloader.h"
#include "settings_fixture.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using sp = lt::settings_pack;

// Drives the settings dialog with a TorrentDownloader and an HTTPDownloader behind the window,
// then compares what Save leaves in the library session, both engines and the JSON files. The
// services built here hand the window its engine factories, and the torrent factory also records
// the engine it made, so open_ready() has to run before any helper that reads an engine. Typed
// limits travel from the dialog in KB to the window state and the settings file unchanged, and
// reach the session and engines in bytes. The later tests measure a throttled transfer and watch a
// seeding torrent leave the session.
class RealSettingsTest : public SettingsTest {
protected:
    // Null until the factory in real_services() has run, and overwritten when a second window is
    // opened. It dangles once its window is gone, so a test that restarts the window clears it
    // first.
    TorrentDownloader* engine = nullptr;  // the engine the window made; owned by the window

    // The torrent factory captures this and writes the engine member, so the returned services
    // must not outlive the fixture. Both engines keep their program files under dir, which is how
    // a second window finds what the first one saved.
    AppServices real_services() {
        AppServices s;
        s.engines.torrent_available = true;
        s.engines.format_size = &format_size;
        s.engines.format_speed = &format_speed;
        const fs::path program = dir.path();
        s.engines.make_torrent_engine = [this, program](const std::string& folder) {
            auto made = std::make_unique<TorrentDownloader>(folder, loopback_torrent_options(program));
            engine = made.get();
            return std::unique_ptr<BitTorrentEngine>(std::move(made));
        };
        s.make_http_engine = loopback_http(dir.str());
        return with_chooser(with_recorders(std::move(s)));
    }

    // The cast is to a reference, so a different engine type throws std::bad_cast and fails the
    // test at once instead of yielding a null pointer.
    HTTPDownloader& http_engine() { return dynamic_cast<HTTPDownloader&>(*window->shared()->http_downloader()); }
    // Reads the value from the library session rather than the engine's own record of it. The
    // engine pointer is not checked here, so call it after ASSERT_TRUE(engine).
    int session_int(int key) const { return engine->session_settings().get_int(key); }
};

TEST_F(RealSettingsTest, SaveReachesTheSessionTheFilesAndARestart) {
    open_ready(real_services());
    ASSERT_TRUE(engine);
    const fs::path target = dir / "下载到这里";
    fs::create_directories(target);

    open_dialog();
    select(2);
    EXPECT_TRUE(dialog()->seeding_check->isChecked());  // the real engine keeps seeding by default
    select(0);
    type_into(dialog()->dir_entry, target.string());
    select(1);
    type_into(dialog()->download_combo, "300");
    type_into(dialog()->upload_combo, "40");
    select(2);
    dialog()->seeding_check->setChecked(false);
    select(3);
    type_into(window->state().settings.settings_tracker_entry, "https://private.example/announce?passkey=abc");
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("add_tracker_btn")), Qt::LeftButton);
    press_save();
    // Closing only schedules the deletion. From here dialog() is null, so no dialog widget may be
    // touched until open_dialog() runs again.
    ASSERT_TRUE(dialog_gone());
    EXPECT_EQ(status_text(), "● 设置已保存");

    const Json trackers = Json::parse(R"([{"name": "https://private.example/announce?passkey=abc",
        "url": "https://private.example/announce?passkey=abc", "enabled": true}])");
    // The dialog works in KB and the session in bytes: 300 becomes 307200 and 40 becomes 40960.
    EXPECT_EQ(session_int(sp::download_rate_limit), 300 * 1024);
    EXPECT_EQ(session_int(sp::upload_rate_limit), 40 * 1024);
    EXPECT_EQ(session_int(sp::active_seeds), 0);
    EXPECT_EQ(engine->auto_seeding_duration(), 0);
    EXPECT_EQ(engine->download_dir(), target.string());
    EXPECT_EQ(engine->private_trackers(), trackers);
    EXPECT_EQ(http_engine().download_rate_limit(), 300 * 1024);
    EXPECT_EQ(http_engine().upload_rate_limit(), 40 * 1024);

    // The same list is stored twice: under the key "trackers" in this file, and directly under
    // "private_trackers" in .settings.json.
    Json tracker_file;
    ASSERT_TRUE(read_json_file(dir / "private_trackers.json", tracker_file));
    EXPECT_EQ(tracker_file["trackers"], trackers);
    const Json file = settings_file();
    // Compares the order as well as the set of keys. The expected order is not alphabetical, so a
    // JSON type that sorts its keys would fail here.
    EXPECT_EQ(keys_of(file), file_key_order());
    EXPECT_EQ(file["download_rate_limit"], 300);
    EXPECT_EQ(file["upload_rate_limit"], 40);
    EXPECT_EQ(file["auto_seeding_duration"], 0);
    EXPECT_EQ(file["download_dir"], target.string());
    EXPECT_EQ(file["private_trackers"], trackers);
    // The mask keeps the read, write and execute bits of owner, group and others, so equality
    // means exactly mode 0600.
    EXPECT_EQ(fs::status(dir / ".settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    window->widgets().root->close();
    // Cleared before the old window is drained, so the ASSERT_TRUE(engine) below proves that the
    // second window made a new engine.
    engine = nullptr;
    close_and_drain();
    open_ready(real_services());
    ASSERT_TRUE(engine);
    EXPECT_EQ(window->shared()->download_dir(), target.string());
    EXPECT_EQ(window->state().current_download_limit, 300);
    EXPECT_EQ(window->state().current_upload_limit, 40);
    EXPECT_EQ(session_int(sp::download_rate_limit), 300 * 1024);
    EXPECT_EQ(session_int(sp::upload_rate_limit), 40 * 1024);
    EXPECT_EQ(engine->auto_seeding_duration(), 0);
    EXPECT_EQ(engine->private_trackers(), trackers);
    EXPECT_EQ(http_engine().download_rate_limit(), 300 * 1024);
    open_dialog();
    select(2);
    EXPECT_FALSE(dialog()->seeding_check->isChecked());
    select(3);
    EXPECT_EQ(tracker_list_lines(), std::vector<std::string>{"https://private.example/announce?passkey=abc"});
}

// The window state and the file keep the typed numbers, while the session gets values it can hold.
// 99999999999 KB is far beyond a 32-bit int once multiplied by 1024; plain truncation would give
// -610272256, which the check for a positive upload limit catches.
TEST_F(RealSettingsTest, NegativeLimitNeverReachesTheLibrary) {
    open_ready(real_services());
    ASSERT_TRUE(engine);
    open_dialog();
    select(1);
    type_into(dialog()->download_combo, "-5");
    type_into(dialog()->upload_combo, "99999999999");
    press_save();
    ASSERT_TRUE(dialog_gone());
    EXPECT_EQ(window->state().current_download_limit, -5);
    EXPECT_EQ(window->state().current_upload_limit, 99999999999);
    EXPECT_EQ(session_int(sp::download_rate_limit), 0);  // no limit
    EXPECT_GT(session_int(sp::upload_rate_limit), 0);    // the largest the session holds
    EXPECT_EQ(http_engine().download_rate_limit(), 0);
    EXPECT_EQ(settings_file()["download_rate_limit"], -5);
    EXPECT_EQ(settings_file()["upload_rate_limit"], 99999999999);
}

// The limit saved in the dialog holds in a real transfer from a loopback
// server that would otherwise send the whole file at once.
TEST_F(RealSettingsTest, SavedDownloadLimitHoldsInAnHttpTransfer) {
    // At 256 KB per second these 8 MB need 32 seconds, so a throttled task must still be
    // downloading after two.
    const std::string data(8 * 1024 * 1024, 'x');
    HttpTestServer server([&data](const SeenRequest& req) { return serve_bytes(req, data, false); });
    open_ready(real_services());
    open_dialog();
    select(1);
    type_into(dialog()->download_combo, "256");
    type_into(dialog()->upload_combo, "0");
    press_save();
    ASSERT_TRUE(dialog_gone());

    // Taken before the download is added, so elapsed covers the whole transfer. For 2 seconds the
    // bound is 1.10 * 262144 * 2, about 576717 bytes; the extra tenth leaves room for bursts and
    // for data arriving between the clock reading and the status query.
    const auto t0 = std::chrono::steady_clock::now();
    const std::string id = http_engine().add_download(server.url("/limited.bin"));
    std::this_thread::sleep_until(t0 + std::chrono::seconds(2));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const DownloadStatus status = http_engine().get_download_status(id);
    const double received = static_cast<double>(status.value("downloaded_size", std::int64_t{0}));
    EXPECT_EQ(status.value("status", std::string()), "downloading");
    EXPECT_GT(received, 0.0);
    EXPECT_LE(received, 1.10 * 256 * 1024 * elapsed);
    // The server and its data are locals that go before the fixture's window does, so the task is
    // removed while they still exist.
    EXPECT_TRUE(http_engine().remove_download(id, true));
}

TEST_F(RealSettingsTest, SeedingOffStopsACompleteTaskThatStillSeeds) {
    // The odd size cannot be a multiple of a power-of-two piece size, so the last piece is a short
    // one.
    LoopbackSeeder seeder(dir / "seed", 1024 * 1024 + 77, "数据.bin");
    open_ready(real_services());
    ASSERT_TRUE(engine);
    press_start(seeder.magnet());
    const std::string id = seeder.info_hash();
    ASSERT_TRUE(wait_until([&] { return js_text(engine->get_download_status(id), "status") == "seeding"; }, std::chrono::milliseconds(60000)));

    // Any status query stops a seeding task once seeding is off, the
    // collector's too: with the collector and the clipboard checks stopped,
    // only Save's own queries can stop it.
    window->clipboard().state()._clipboard_monitor_enabled = false;
    // The flag is cleared before the wake-up, so the woken collector sees that it has to stop.
    window->shared()->collector_running.store(false);
    window->shared()->collector_wake.set();
    ASSERT_TRUE(wait_until([&] { return window->shared()->background_threads->load() == 0; }));
    // Shows that the torrent is still in the session before Save; otherwise a count of zero
    // afterwards would prove nothing.
    ASSERT_EQ(engine->session_torrent_count(), 1u);

    open_dialog();
    select(2);
    dialog()->seeding_check->setChecked(false);
    press_save();
    ASSERT_TRUE(dialog_gone());
    // The torrent left the session (seen without a status query of our own).
    EXPECT_TRUE(wait_until([&] { return engine->session_torrent_count() == 0; }, std::chrono::milliseconds(5000)));
    // Queried only after the count has dropped, because this call could itself stop the seeding
    // and hide a Save that did not.
    const Json status = engine->get_download_status(id);
    EXPECT_EQ(js_text(status, "status"), "completed");
    EXPECT_TRUE(js_bool(status, "seeding_stopped"));
    EXPECT_TRUE(same_content(seeder.file(), fs::path(window->shared()->download_dir()) / "数据.bin"));
    EXPECT_EQ(settings_file()["auto_seeding_duration"], 0);
}

}  // namespace
}  // namespace sorvane::test
