// The engine's alert pump on a real session on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <libtorrent/alert.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include "engine_fixture.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"
#include "torrent_downloader/alert_pump.h"

namespace sorvane::test {
namespace {

using namespace std::chrono_literals;

struct AlertPumpTest : ::testing::Test {
    ScratchDir dir{"bt-alerts"};
    lt::session session{lt::session_params(settings())};

    static lt::settings_pack settings() {
        lt::settings_pack pack = loopback_session_settings();
        pack.set_int(lt::settings_pack::alert_mask, pumped_alert_mask());
        return pack;
    }

    lt::torrent_handle add(int n) {
        lt::add_torrent_params params = lt::parse_magnet_uri(lonely_magnet(n));
        params.save_path = dir.str();
        return session.add_torrent(std::move(params));
    }
};

// Nothing stays on the library's queue: what the session reports about
// added and removed torrents (posted whatever the mask) is taken off it.
TEST_F(AlertPumpTest, TakesEveryAlertOffTheQueue) {
    AlertPump pump(session);
    for (int n = 0; n < 100; ++n) session.remove_torrent(add(n));
    // The last removal deletes files: its alert, after all the others on
    // the queue, says when the pump has come that far.
    const lt::torrent_handle last = add(100);
    const std::string last_id = info_hash_text(last.info_hashes());
    const AlertPump::DeletionPtr deletion = pump.expect_deletion(last_id);
    session.remove_torrent(last, lt::session_handle::delete_files);
    ASSERT_TRUE(deletion->wait(10s));
    pump.stop();

    std::vector<lt::alert*> left;
    session.pop_alerts(&left);
    EXPECT_LT(left.size(), 5u);
}

TEST_F(AlertPumpTest, ADeletionEndsWithTheLibrarysReportOrWithTheStop) {
    AlertPump pump(session);
    // A torrent without metadata has nothing to delete: the library says
    // so at once.
    const lt::torrent_handle handle = add(1);
    const AlertPump::DeletionPtr deleted = pump.expect_deletion(info_hash_text(handle.info_hashes()));
    const AlertPump::DeletionPtr other = pump.expect_deletion(lonely_magnet(2).substr(20, 40));
    session.remove_torrent(handle, lt::session_handle::delete_files);
    EXPECT_TRUE(deleted->wait(10s));
    // Another torrent's deletion is still waiting, until the pump stops.
    EXPECT_FALSE(other->wait(200ms));
    pump.stop();
    EXPECT_TRUE(other->wait(0ms));
    // Nothing is waited for once the pump has stopped.
    EXPECT_TRUE(pump.expect_deletion(info_hash_text(handle.info_hashes()))->wait(0ms));
}

TEST_F(AlertPumpTest, KnowsThePortLoopbackReaches) {
    AlertPump pump(session);
    ASSERT_TRUE(eventually([&] { return pump.local_tcp_port() != 0; }, 10s));
    EXPECT_EQ(pump.local_tcp_port(), session.listen_port());
}

}  // namespace
}  // namespace sorvane::test
