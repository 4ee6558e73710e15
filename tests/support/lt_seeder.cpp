/*
 * Writes pseudo-random files, turns them into v1 torrents and seeds those from one libtorrent
 * session on loopback. The constructor opens the session and then runs seed_file, which writes the
 * data, hashes it, adds the torrent and blocks until the session has a port and the torrent is
 * seeding. seed_another takes the same path on the same session. That wait also sets port_, so the
 * magnet links that name the seeder as a peer are built after it.
 */
#include "support/lt_seeder.h"

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace sorvane::test {

namespace fs = std::filesystem;

lt::settings_pack loopback_defaults() {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    return pack;
}

lt::settings_pack loopback_session_settings() {
    lt::settings_pack pack = loopback_defaults();
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    return pack;
}

void write_payload(const fs::path& file, std::uint64_t size, std::uint32_t seed) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    // 16384 words of 8 bytes make a block of 131072 bytes. A size of 200000 takes one full block
    // and then 68928 bytes of a second; a size of 0 leaves an empty file.
    std::vector<std::uint64_t> block(1 << 14);
    std::uint64_t left = size;
    while (left > 0) {
        for (auto& word : block) word = random();
        const std::uint64_t bytes = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
        left -= bytes;
    }
    if (!out) throw std::runtime_error("cannot write payload " + file.string());
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::is_regular_file(a, ec) || !fs::is_regular_file(b, ec)) return false;
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    // A short read ends the loop only after its bytes were compared. Files of 70000 bytes are
    // compared as 65536 and then 4464.
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return true;
}

namespace {

std::string hex_of(const lt::sha1_hash& hash) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : hash) {
        // Where char is signed, a byte such as 0xaf would be negative and the shift would give a
        // negative index; as unsigned it gives digits 10 and 15, "af".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

}  // namespace

lt::add_torrent_params seeding_params(std::shared_ptr<lt::torrent_info> info, const fs::path& folder) {
    lt::add_torrent_params params;
    params.ti = std::move(info);
    params.save_path = folder.string();
    // libtorrent takes the data as complete without checking it first, so the files must already
    // match the torrent.
    params.flags |= lt::torrent_flags::seed_mode;
    // Both flags are set by default. A torrent that is paused but no longer auto-managed would
    // stay paused until resumed by hand, so the two are cleared together.
    params.flags &= ~lt::torrent_flags::auto_managed;
    params.flags &= ~lt::torrent_flags::paused;
    return params;
}

LoopbackSeeder::Seeded LoopbackSeeder::seed_file(const fs::path& folder, std::uint64_t size, const std::string& name,
                                                 std::uint32_t seed) {
    write_payload(folder / name, size, seed);

    // "top/file": a torrent of the folder "top" (its name), holding the file.
    lt::file_storage storage;
    const auto slash = name.find('/');
    // For "top/file.bin" the slash is at 3 and the folder "top" is added with whatever it holds,
    // so another file already there joins the torrent.
    lt::add_files(storage,
                  slash == std::string::npos ? (folder / name).string() : (folder / name.substr(0, slash)).string());
    lt::create_torrent maker(storage, 0, lt::create_torrent::v1_only);
    // Paths in the torrent start with the name of the file or of the top folder, so hashing and
    // save_path both take the parent folder.
    lt::set_piece_hashes(maker, folder.string());
    std::vector<char> encoded;
    lt::bencode(std::back_inserter(encoded), maker.generate());
    auto info = std::make_shared<lt::torrent_info>(encoded, lt::from_span);

    lt::torrent_handle handle = session_->add_torrent(seeding_params(info, folder));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // port_ is refreshed on each pass, and the seeding state is asked for only once the port is
    // nonzero.
    while ((port_ = session_->listen_port()) == 0 || !handle.status().is_seeding) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("seeder did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {info, handle};
}

LoopbackSeeder::LoopbackSeeder(const fs::path& folder, std::uint64_t size, const std::string& name,
                               std::uint32_t seed)
    : file_(folder / name), name_(name), size_(size) {
    session_ = std::make_unique<lt::session>(lt::session_params(loopback_session_settings()));
    const Seeded own = seed_file(folder, size, name, seed);
    handle_ = own.handle;
    info_hash_ = hex_of(own.info->info_hashes().v1);
    magnet_base_ = lt::make_magnet_uri(*own.info);
}

std::string LoopbackSeeder::seed_another(const fs::path& folder, std::uint64_t size, const std::string& name,
                                         std::uint32_t seed) {
    const Seeded other = seed_file(folder, size, name, seed);
    return lt::make_magnet_uri(*other.info) + "&x.pe=127.0.0.1:" + std::to_string(port_);
}

LoopbackSeeder::~LoopbackSeeder() = default;

std::string LoopbackSeeder::magnet() const { return magnet_base_ + "&x.pe=127.0.0.1:" + std::to_string(port_); }

void LoopbackSeeder::throttle_upload(int bytes_per_second) {
    lt::ip_filter filter;
    // The filter's value is a bit mask with one bit per peer class. The global class is the one
    // upload_rate_limit applies to.
    filter.add_rule(lt::make_address("127.0.0.0"), lt::make_address("127.255.255.255"),
                    1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
    session_->set_peer_class_filter(filter);
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::upload_rate_limit, bytes_per_second);
    session_->apply_settings(std::move(pack));
}

void LoopbackSeeder::unthrottle() {
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::upload_rate_limit, 0);
    session_->apply_settings(std::move(pack));
}

void LoopbackSeeder::connect_to(int port) {
    // Acts on the constructor's torrent, not on those from seed_another, and returns before the
    // connection is made. The cast keeps 16 bits, so port must not exceed 65535.
    handle_.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)));
}

std::int64_t LoopbackSeeder::uploaded() const { return handle_.status().total_payload_upload; }

}  // namespace sorvane::test
