// The user's speed limits hold for peers on loopback (the library exempts
// local peers unless told otherwise): each limit measured on disk over 5 s.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include "engine_fixture.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1024 * 1024;

// Bytes of the file that are on disk (allocated blocks: the file is sparse).
std::int64_t on_disk(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// Bytes per second that reach `file` over 5 s, once the transfer runs.
double rate_on_disk(const fs::path& file) {
    eventually([&] { return on_disk(file) > 0; }, 60s);
    std::this_thread::sleep_for(1s);  // past the start and the first burst
    const std::int64_t from = on_disk(file);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const std::int64_t to = on_disk(file);
    return static_cast<double>(to - from) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Limit {
    std::int64_t kb;  // KB/s
};

// Within a quarter of the limit, and the transfer did run.
void expect_held(double measured, std::int64_t kb, const char* direction) {
    const double limit = static_cast<double>(kb) * 1024.0;
    std::printf("%s limit %lld KB/s: %.1f KB/s on disk over 5 s\n", direction, static_cast<long long>(kb),
                measured / 1024.0);
    EXPECT_LE(measured, limit * 1.25) << direction << " " << kb << " KB/s";
    EXPECT_GE(measured, limit * 0.5) << direction << " " << kb << " KB/s";
}

TEST(SpeedLimits, DownloadLimitHoldsForALoopbackPeer) {
    for (const Limit limit : {Limit{200}, Limit{1000}}) {
        ScratchDir dir("bt-limits");
        LoopbackSeeder seeder(dir / "seed", 64 * MiB);
        TorrentDownloader engine((dir / "dl").string(), loopback_torrent_options(dir / "program"));
        ASSERT_TRUE(engine.set_speed_limit(limit.kb, 0));
        ASSERT_TRUE(engine.add_magnet_link(seeder.magnet()).has_value());
        expect_held(rate_on_disk(dir / "dl" / "payload.bin"), limit.kb, "download");
    }
}

TEST(SpeedLimits, UploadLimitHoldsForALoopbackPeer) {
    ScratchDir dir("bt-limits");
    LoopbackSeeder seeder(dir / "seed", 16 * MiB);
    TorrentDownloader engine((dir / "dl").string(), loopback_torrent_options(dir / "program"));
    const std::string id = *engine.add_magnet_link(seeder.magnet());
    ASSERT_EQ(js_text(status_when(engine, id, state_is("seeding")), "status"), "seeding");
    // Only the engine seeds from here on, at the default upload limit.
    seeder.session().remove_torrent(seeder.session().get_torrents().front());
    constexpr std::int64_t kUploadKb = 1024;
    ASSERT_TRUE(engine.set_speed_limit(0, kUploadKb));

    lt::session leecher{lt::session_params(loopback_session_settings())};
    lt::add_torrent_params params = lt::parse_magnet_uri(seeder.plain_magnet() + "&x.pe=127.0.0.1:" +
                                                         std::to_string(engine.listen_port()));
    params.save_path = (dir / "leech").string();
    leecher.add_torrent(std::move(params));
    expect_held(rate_on_disk(dir / "leech" / "payload.bin"), kUploadKb, "upload");
}

}  // namespace
}  // namespace sorvane::test
