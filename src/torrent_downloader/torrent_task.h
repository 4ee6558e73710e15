#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "core/download_status.h"
#include "torrent_store/task_file_writer.h"

namespace sorvane {

// A task's entry of the task file, with the values of its record it shows.
struct SavedEntry {
    std::string status;
    double progress = 0.0;
    std::string name;
    std::int64_t size = 0;
    std::optional<bool> seeding_stopped;
    std::optional<double> completed_time;
    store::EntryText text;
};

// The engine's live record of one magnet task. It never leaves the engine:
// callers get the DownloadStatus copy that to_status() makes.
struct TorrentTask {
    lt::torrent_handle handle;  // stays after the torrent has left the session
    std::string magnet;
    std::string save_path;
    std::string status = "downloading_metadata";
    double progress = 0.0;  // percent
    std::int64_t download_rate = 0;
    std::int64_t upload_rate = 0;
    std::string name = "未知";
    std::int64_t size = 0;
    std::int64_t num_peers = 0;
    std::int64_t seeds = 0;
    // Set once each, never cleared. The seeding start always comes before the
    // stop-seeding rule, which sets the other two together.
    std::optional<double> seeding_start_time;
    std::optional<bool> seeding_stopped;
    std::optional<double> completed_time;
    bool metadata_read = false;  // name and size taken from the torrent's metadata
    // The torrent's files relative to save_path, taken once the metadata is
    // there and kept after the torrent left the session: what a removal with
    // files deletes by hand. Empty while the metadata never arrived.
    std::vector<std::string> files;
    // Peers the torrent knew: the magnet link's own, and those connected when
    // it was paused. A resume dials them again at once.
    std::vector<lt::tcp::endpoint> known_peers;
    // The task's entry as the task file last showed it (none before the first
    // save); see saved_entry.
    std::shared_ptr<const SavedEntry> saved;

    bool stopped() const { return seeding_stopped.value_or(false); }
};

// The record as handed out: every field but the handle, in record order,
// the once-set keys only when set.
DownloadStatus to_status(const TorrentTask& task);

// The task's entry of the task file under `download_id`: the kept one while
// the record shows the same values, else one made anew and kept. Only a
// task whose saved values changed costs a JSON text at a save.
store::EntryText saved_entry(const std::string& download_id, TorrentTask& task, const std::string& download_dir);

// The form for a task whose handle no longer refers to a torrent in the
// session: save_path, name, status, progress, seeding_stopped, size, error.
DownloadStatus dead_handle_status(const TorrentTask& task, const std::string& download_dir);

// The files of a torrent as paths relative to its save folder ("name/a.bin",
// or "name" for a single file), pad files left out.
std::vector<std::string> torrent_file_list(const lt::torrent_info& info);

// 40 lower-case hexadecimal digits for a v1 info-hash (64 for a v2-only one).
std::string info_hash_text(const lt::info_hash_t& hashes);

// True when the handle refers to a torrent in the session; never throws.
bool handle_valid(const lt::torrent_handle& handle);

// Seconds since 1970, fractional.
double unix_time_now();

}  // namespace sorvane
