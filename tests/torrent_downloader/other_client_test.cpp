// The engine against another BitTorrent implementation (aria2c), all on
// 127.0.0.1: it fetches a torrent that aria2c seeds, from a magnet link that
// names that peer, and then seeds it to a second aria2c that learns of the
// engine from a tracker of the test's own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

#include "engine_fixture.h"
#include "support/child_process.h"
#include "support/http_test_server.h"
#include "support/lt_seeder.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What keeps aria2c on loopback and quiet: no DHT, no local discovery, no
// peer exchange, IPv4 only, sockets bound to 127.0.0.1.
std::vector<std::string> loopback_args(const fs::path& dir, int port) {
    return {"--no-conf=true",
            "--dir=" + dir.string(),
            "--listen-port=" + std::to_string(port),
            "--interface=127.0.0.1",
            "--disable-ipv6=true",
            "--enable-dht=false",
            "--enable-dht6=false",
            "--bt-enable-lpd=false",
            "--enable-peer-exchange=false",
            "--console-log-level=error",
            "--summary-interval=0",
            "--quiet=true"};
}

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Writes the torrent of `file` (in `folder`) with `announce` as its tracker
// (none when empty); returns its v1 info-hash in hexadecimal.
std::string write_torrent(const fs::path& folder, const std::string& file, const fs::path& torrent,
                          const std::string& announce) {
    lt::file_storage storage;
    lt::add_files(storage, (folder / file).string());
    lt::create_torrent maker(storage, 0, lt::create_torrent::v1_only);
    if (!announce.empty()) maker.add_tracker(announce);
    lt::set_piece_hashes(maker, folder.string());
    const lt::entry e = maker.generate();
    std::vector<char> encoded;
    lt::bencode(std::back_inserter(encoded), e);
    std::ofstream(torrent, std::ios::binary).write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
    std::ostringstream hash;
    hash << lt::torrent_info(encoded, lt::from_span).info_hashes().v1;
    return hash.str();
}

// A tracker's answer naming one IPv4 peer in the compact form.
std::string compact_peer_answer(int port) {
    std::string peer = {127, 0, 0, 1, static_cast<char>((port >> 8) & 0xff), static_cast<char>(port & 0xff)};
    return "d8:intervali1800e5:peers6:" + peer + "e";
}

TEST(OtherClient, FetchesFromAria2cAndSeedsToIt) {
    ScratchDir dir("aria2");
    const fs::path seed = dir / "seed", leech = dir / "leech", downloads = dir / "downloads";
    fs::create_directories(seed);
    fs::create_directories(leech);
    constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 12345;
    write_payload(seed / "payload.bin", kSize, 17);

    // The engine's announce address for the second aria2c, given once the
    // engine listens.
    std::atomic<int> engine_port{0};
    HttpTestServer tracker([&](const SeenRequest& r) {
        if (r.target.rfind("/announce", 0) != 0) return ScriptedResponse::text(404);
        return ScriptedResponse::text(200, compact_peer_answer(engine_port.load()));
    });
    const std::string hash = write_torrent(seed, "payload.bin", dir / "seed.torrent", "");
    ASSERT_EQ(write_torrent(seed, "payload.bin", dir / "leech.torrent", tracker.url("/announce")), hash);

    const int seed_port = closed_loopback_port();
    ASSERT_NE(seed_port, 0);
    auto seed_args = loopback_args(seed, seed_port);
    seed_args.insert(seed_args.end(), {"--check-integrity=true", "--seed-ratio=0.0", (dir / "seed.torrent").string()});
    ChildProcess seeder("aria2c", seed_args);
    ASSERT_TRUE(seeder.started()) << "aria2c is not installed (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(eventually([&] { return accepts_connections(seed_port); }, 20s)) << "aria2c does not listen";

    TorrentDownloader engine(downloads.string(), loopback_torrent_options(dir / "program"));
    const std::string magnet =
        "magnet:?xt=urn:btih:" + hash + "&dn=payload.bin&x.pe=127.0.0.1:" + std::to_string(seed_port);
    const auto added = engine.add_magnet(magnet, std::nullopt);
    ASSERT_EQ(added.outcome, MagnetAddOutcome::added) << added.error;
    const Json done = status_when(engine, *added.id, state_is("seeding"), 60s);
    ASSERT_EQ(js_text(done, "status"), "seeding") << done.dump();
    EXPECT_EQ(js_text(done, "name"), "payload.bin");
    EXPECT_TRUE(same_content(downloads / "payload.bin", seed / "payload.bin"));

    // The engine, now a seeder, serves a second aria2c that has only the
    // torrent and the tracker; that one ends when it has the whole file.
    engine_port = engine.listen_port();
    const int leech_port = closed_loopback_port();
    auto leech_args = loopback_args(leech, leech_port);
    leech_args.insert(leech_args.end(), {"--seed-time=0", (dir / "leech.torrent").string()});
    ChildProcess leecher("aria2c", leech_args);
    ASSERT_TRUE(leecher.started());
    EXPECT_EQ(leecher.wait_exit(90s), 0);
    EXPECT_TRUE(same_content(leech / "payload.bin", seed / "payload.bin"));
    EXPECT_GE(tracker.request_count(), 1u);
}

}  // namespace
}  // namespace sorvane::test
