#pragma once

// The session settings the engine makes: the network keys the session is
// opened with (so a test profile never touches the network, not even for a
// moment) and the fixed pack applied right after.

#include <cstdint>
#include <string>
#include <vector>

#include <libtorrent/session_handle.hpp>
#include <libtorrent/settings_pack.hpp>

#include "core/torrent_module.h"

namespace sorvane {

// The bootstrap node list as the session takes it: comma-separated, no blanks.
std::string join_nodes(const std::vector<std::string>& nodes);

// Listen interfaces, DHT, local discovery, UPnP, NAT-PMP and bootstrap nodes
// from the options, and the alerts the engine takes: what the session starts
// with.
lt::settings_pack network_settings(const TorrentEngineOptions& options);

// Sets the fixed keys, in order, into `pack` (limits in bytes per second).
// A key this library version does not know is skipped.
void fill_fixed_settings(lt::settings_pack& pack, const TorrentEngineOptions& options, std::int64_t download_limit,
                         std::int64_t upload_limit);

// A rate in bytes per second as the session holds it: within 0..INT_MAX
// (0 = no limit, so a negative rate also means none).
int session_rate(std::int64_t bytes_per_second);

// Puts every peer, those on the local network and loopback included, into
// the session's global peer class only, so the user's limits hold for them
// too (the library exempts local peers from its rate limits by default).
void limit_local_peers(lt::session_handle& session);

// Sets a key by its library name; false when the name is unknown here.
bool set_by_name(lt::settings_pack& pack, const char* name, int value);
bool set_by_name(lt::settings_pack& pack, const char* name, bool value);
bool set_by_name(lt::settings_pack& pack, const char* name, const std::string& value);

}  // namespace sorvane
