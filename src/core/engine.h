#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/download_status.h"

namespace sorvane {

// The outcome of a removal: whether the engine held and removed the task, and
// which of the files and folders it was asked to delete are still on disk
// afterwards (empty when everything went or nothing was to be deleted).
struct RemoveReport {
    bool removed = false;
    std::vector<std::string> left_on_disk;
};

// The operations that the window, the task list and the settings dialog call
// on an engine. Every engine guards its own task table; all of these may be
// called from the UI thread, worker threads and the collector thread.
class DownloadEngine {
public:
    virtual ~DownloadEngine() = default;

    // A copy of the task's record; for an id the engine does not hold, a
    // record holding only "error".
    virtual DownloadStatus get_download_status(const std::string& download_id) = 0;
    // A copy of every task's record, in the order the tasks were added.
    virtual DownloadTable get_all_downloads() = 0;

    virtual bool pause_download(const std::string& download_id) = 0;
    virtual bool resume_download(const std::string& download_id) = 0;
    virtual bool remove_download(const std::string& download_id, bool delete_files) = 0;
    // remove_download, and what of the task's files stayed on disk. An engine
    // that deletes files itself overrides this with the paths it checked.
    virtual RemoveReport remove_download_and_report(const std::string& download_id, bool delete_files) {
        return RemoveReport{remove_download(download_id, delete_files), {}};
    }

    // Limits in KB/s, 0 = unlimited.
    virtual bool set_speed_limit(std::int64_t download_kb, std::int64_t upload_kb) = 0;

    // The engine's task file: save never throws; load gives the parsed
    // entries (an empty array when missing or unreadable); restore re-adds the
    // unfinished entries and returns how many it re-added.
    virtual void save_tasks() = 0;
    virtual Json load_tasks() = 0;
    virtual int restore_tasks(const Json& tasks) = 0;
};

// Why add_magnet gave no id.
enum class MagnetAddOutcome {
    added,             // id holds the new task's id
    refused_finished,  // the task is finished and its folder still holds data
    failed,            // unparsable link or the library refused the add; see error
};

struct MagnetAddResult {
    std::optional<std::string> id;
    MagnetAddOutcome outcome = MagnetAddOutcome::failed;
    std::string error;
};

// The BitTorrent engine: the real one over the BitTorrent library, or the
// simulation engine that stands in when the library cannot be loaded.
class BitTorrentEngine : public DownloadEngine {
public:
    // Adds a magnet link into `download_dir` (none: the engine's own folder).
    virtual MagnetAddResult add_magnet(const std::string& magnet_link,
                                       const std::optional<std::string>& download_dir) = 0;
    // The id, or none when the engine refused or failed the add.
    std::optional<std::string> add_magnet_link(const std::string& magnet_link,
                                               const std::optional<std::string>& download_dir = std::nullopt) {
        return add_magnet(magnet_link, download_dir).id;
    }

    // The settings file: load applies it to the engine and returns the parsed
    // object (an empty object when missing or unreadable); save never throws.
    virtual Json load_settings() = 0;
    virtual void save_settings() = 0;

    // -1 keeps seeding after completion, 0 stops it.
    virtual bool set_seeding_config(int auto_seeding_duration) = 0;

    // Writes the private tracker list (none: the engine's own list) and makes
    // it the engine's list. The simulation engine only takes the list.
    virtual bool save_private_trackers(const std::optional<Json>& trackers) = 0;

    // The port self-test record (listening, external_ip, port_mapping,
    // message, suggestions). An engine without a self-test answers {}.
    virtual bool has_port_check() const = 0;
    virtual Json check_port_status() = 0;

    virtual void stop_monitoring() = 0;

    // Fields that the window and the settings dialog read and set.
    virtual Json pending_tasks() const = 0;  // the saved tasks the constructor read
    virtual void set_pending_tasks(const Json& tasks) = 0;
    virtual std::string download_dir() const = 0;
    virtual void set_download_dir(const std::string& folder) = 0;
    virtual std::vector<std::string> download_ids() const = 0;  // snapshot of the table's keys
    virtual Json private_trackers() const = 0;                  // a copy of the list
    virtual void set_private_trackers(const Json& trackers) = 0;
    virtual int auto_seeding_duration() const = 0;
    virtual void set_auto_seeding_duration(int value) = 0;
    virtual std::int64_t download_rate_limit() const = 0;  // bytes per second
    virtual std::int64_t upload_rate_limit() const = 0;    // bytes per second
};

// Called by the HTTP engine while it transfers: id, percent, bytes per second.
using ProgressCallback = std::function<void(const std::string& download_id, double progress, double speed)>;

class HttpDownloadEngine : public DownloadEngine {
public:
    // Probes the URL, names the file, records the task and starts its worker.
    // Throws std::runtime_error("添加下载失败: " + cause) on failure.
    virtual std::string add_download(const std::string& url, const std::optional<std::string>& filename = std::nullopt,
                                     const std::optional<std::string>& save_dir = std::nullopt,
                                     ProgressCallback progress_callback = {}) = 0;
};

}  // namespace sorvane
