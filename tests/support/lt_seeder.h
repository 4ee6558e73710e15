#pragma once

// A seeding libtorrent session on 127.0.0.1 for the BitTorrent engine's tests
// and benchmark: a generated file, a torrent made from it, and a magnet link
// that names the seeder as its peer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

namespace sorvane::test {

// The library's defaults, kept on loopback: listens on 127.0.0.1 (an
// ephemeral port), no DHT, local discovery, UPnP or NAT-PMP.
lt::settings_pack loopback_defaults();

// Settings of a seeding or test session: loopback_defaults, no DHT bootstrap
// nodes, several connections per address, no alerts.
lt::settings_pack loopback_session_settings();

// What adds `info` to a session as a torrent that seeds at once from the
// data in `folder`, unqueued and not paused.
lt::add_torrent_params seeding_params(std::shared_ptr<lt::torrent_info> info, const std::filesystem::path& folder);

// `size` bytes of deterministic pseudo-random data (seeded by `seed`).
void write_payload(const std::filesystem::path& file, std::uint64_t size, std::uint32_t seed = 1);

// True when both files exist and hold the same bytes.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

class LoopbackSeeder {
public:
    // Generates `folder`/`name` of `size` bytes and seeds it. A name with a
    // folder ("top/file.bin") makes a torrent of that folder, named "top".
    LoopbackSeeder(const std::filesystem::path& folder, std::uint64_t size, const std::string& name = "payload.bin",
                   std::uint32_t seed = 1);
    ~LoopbackSeeder();
    LoopbackSeeder(const LoopbackSeeder&) = delete;
    LoopbackSeeder& operator=(const LoopbackSeeder&) = delete;

    const std::filesystem::path& file() const { return file_; }
    const std::string& name() const { return name_; }
    std::uint64_t size() const { return size_; }
    int port() const { return port_; }
    // The torrent's v1 info-hash, 40 lower-case hexadecimal digits.
    const std::string& info_hash() const { return info_hash_; }
    // make_magnet_uri of the torrent plus "&x.pe=127.0.0.1:PORT".
    std::string magnet() const;
    // make_magnet_uri of the torrent alone: the leecher learns of no peer and
    // waits for the seeder to dial it (connect_to).
    const std::string& plain_magnet() const { return magnet_base_; }

    // Seeds one more torrent from the same session (so on the same port),
    // made as the constructor makes its own; gives its magnet link with
    // "&x.pe=127.0.0.1:PORT".
    std::string seed_another(const std::filesystem::path& folder, std::uint64_t size, const std::string& name,
                             std::uint32_t seed);

    // Puts 127.0.0.0/8 into the global peer class and limits the upload to
    // `bytes_per_second` (loopback peers are otherwise unthrottled). Call it
    // before the leecher connects: peer classes are given at connect time.
    void throttle_upload(int bytes_per_second);
    // Lifts the upload limit (the peer class stays).
    void unthrottle();
    // Makes the seeder connect to a leecher listening on 127.0.0.1:port.
    void connect_to(int port);
    // Payload bytes sent so far.
    std::int64_t uploaded() const;

    lt::session& session() { return *session_; }

private:
    struct Seeded {
        std::shared_ptr<const lt::torrent_info> info;
        lt::torrent_handle handle;
    };
    // Generates `folder`/`name`, makes its torrent and seeds it in session_.
    Seeded seed_file(const std::filesystem::path& folder, std::uint64_t size, const std::string& name,
                     std::uint32_t seed);

    std::filesystem::path file_;
    std::string name_;
    std::uint64_t size_ = 0;
    std::string info_hash_;
    std::string magnet_base_;
    int port_ = 0;
    std::unique_ptr<lt::session> session_;
    lt::torrent_handle handle_;
};

}  // namespace sorvane::test
