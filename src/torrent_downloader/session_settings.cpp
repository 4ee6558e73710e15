#include "torrent_downloader/session_settings.h"

#include <limits>

#include <libtorrent/address.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/settings_pack.hpp>

#include "core/rate_limit.h"
#include "torrent_downloader/alert_pump.h"
#include "torrent_downloader/builtin_endpoints.h"

namespace sorvane {

namespace {

constexpr int kTypeMask = lt::settings_pack::type_mask;

int setting_index(const char* name, int type) {
    const int index = lt::setting_by_name(name);
    // The type is part of the index, so a name that exists with another type is turned away before
    // it reaches the wrong setter.
    if (index < 0 || (index & kTypeMask) != type) return -1;
    return index;
}

}  // namespace

bool set_by_name(lt::settings_pack& pack, const char* name, int value) {
    const int index = setting_index(name, lt::settings_pack::int_type_base);
    if (index < 0) return false;
    pack.set_int(index, value);
    return true;
}

bool set_by_name(lt::settings_pack& pack, const char* name, bool value) {
    const int index = setting_index(name, lt::settings_pack::bool_type_base);
    if (index < 0) return false;
    pack.set_bool(index, value);
    return true;
}

// Needs a real std::string: a string literal as value would convert to bool and pick the overload
// above.
bool set_by_name(lt::settings_pack& pack, const char* name, const std::string& value) {
    const int index = setting_index(name, lt::settings_pack::string_type_base);
    if (index < 0) return false;
    pack.set_str(index, value);
    return true;
}

std::string join_nodes(const std::vector<std::string>& nodes) {
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ',';
        out += node;
    }
    return out;
}

int session_rate(std::int64_t bytes_per_second) {
    const std::int64_t limit = applied_limit(bytes_per_second);
    if (limit > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(limit);
}

void limit_local_peers(lt::session_handle& session) {
    lt::ip_filter classes;
    // The filter maps address ranges to a bit mask of peer classes, so the class id becomes a bit
    // position. IPv4 and IPv6 need a rule each, spanning the whole range.
    const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session_handle::global_peer_class_id);
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
    classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
    session.set_peer_class_filter(classes);
}

lt::settings_pack network_settings(const TorrentEngineOptions& options) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, options.listen_interfaces);
    pack.set_bool(lt::settings_pack::enable_upnp, options.enable_upnp);
    pack.set_bool(lt::settings_pack::enable_natpmp, options.enable_natpmp);
    pack.set_bool(lt::settings_pack::enable_lsd, options.enable_lsd);
    pack.set_bool(lt::settings_pack::enable_dht, options.enable_dht);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes,
                 join_nodes(options.dht_bootstrap_nodes.value_or(builtin_dht_bootstrap_nodes())));
    // Queued from the start, so the first listening sockets are reported too.
    pack.set_int(lt::settings_pack::alert_mask, pumped_alert_mask());
    return pack;
}

void fill_fixed_settings(lt::settings_pack& pack, const TorrentEngineOptions& options, std::int64_t download_limit,
                         std::int64_t upload_limit) {
    set_by_name(pack, "connections_limit", 500);
    set_by_name(pack, "max_peerlist_size", 8000);
    set_by_name(pack, "prefer_udp_trackers", true);
    set_by_name(pack, "announce_to_all_tiers", true);
    set_by_name(pack, "announce_to_all_trackers", true);
    set_by_name(pack, "enable_upnp", options.enable_upnp);
    set_by_name(pack, "enable_natpmp", options.enable_natpmp);
    set_by_name(pack, "enable_lsd", options.enable_lsd);
    set_by_name(pack, "enable_dht", options.enable_dht);
    set_by_name(pack, "listen_interfaces", options.listen_interfaces);
    set_by_name(pack, "dht_bootstrap_nodes",
                join_nodes(options.dht_bootstrap_nodes.value_or(builtin_dht_bootstrap_nodes())));
    set_by_name(pack, "download_rate_limit", session_rate(download_limit));
    set_by_name(pack, "upload_rate_limit", session_rate(upload_limit));
    set_by_name(pack, "recv_socket_buffer_size", 2097152);
    set_by_name(pack, "send_socket_buffer_size", 2097152);
    set_by_name(pack, "allow_multiple_connections_per_ip", true);
    set_by_name(pack, "max_failcount", 5);
    set_by_name(pack, "inactivity_timeout", 120);
    set_by_name(pack, "file_pool_size", 50);
    set_by_name(pack, "cache_size", 2048);
    set_by_name(pack, "cache_expiry", 30);
    set_by_name(pack, "active_downloads", -1);
    set_by_name(pack, "active_seeds", -1);
    // The library counts an estimate of the TCP/IP headers of every packet,
    // the acknowledgements of a download included, against the limits. A
    // download from a fast peer then spends the whole upload limit on
    // headers the system sends by itself (at the default limits a download
    // near 50 MiB/s "needs" more than 1 MiB/s up): every new connection's
    // handshake and metadata request wait behind that, long enough for the
    // attempt to time out and the peer to be put off for minutes. The limits
    // hold for what the program itself sends and receives.
    set_by_name(pack, "rate_limit_ip_overhead", false);
}

}  // namespace sorvane
