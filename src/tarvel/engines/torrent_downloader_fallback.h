#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "core/engine.h"
#include "core/task_file_writer.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

// The BitTorrent engine that stands in when the engine module cannot be
// loaded: it keeps tasks, settings and the task file like the real engine but
// transfers nothing. Its tasks keep zero progress and zero rates.
//
// Each task's entry in the task file is rebuilt under `lock_` when the task
// changes; the file is written after `lock_` is released, from the kept
// entries, and every change waits until the file holds it or a newer state
// (writes that meet are served by one). A restore writes the file once.
class TorrentDownloaderFallback : public BitTorrentEngine {
public:
    // `program_dir` is where .settings.json and .tasks.json live; empty means
    // the program directory. The download folder is never created here.
    explicit TorrentDownloaderFallback(std::string download_dir = "./downloads", std::string program_dir = "");

    MagnetAddResult add_magnet(const std::string& magnet_link, const std::optional<std::string>& download_dir) override;
    DownloadStatus get_download_status(const std::string& download_id) override;
    DownloadTable get_all_downloads() override;
    bool pause_download(const std::string& download_id) override;
    bool resume_download(const std::string& download_id) override;
    bool remove_download(const std::string& download_id, bool delete_files) override;
    bool set_speed_limit(std::int64_t download_kb, std::int64_t upload_kb) override;
    bool set_seeding_config(int auto_seeding_duration) override;
    bool save_private_trackers(const std::optional<Json>& trackers) override;
    bool has_port_check() const override { return false; }
    Json check_port_status() override { return Json::object(); }
    void start_monitoring() {}
    void stop_monitoring() override {}

    Json load_settings() override;
    void save_settings() override;
    void save_tasks() override;
    Json load_tasks() override;
    int restore_tasks(const Json& tasks) override;

    Json pending_tasks() const override;
    void set_pending_tasks(const Json& tasks) override;
    std::string download_dir() const override;
    void set_download_dir(const std::string& folder) override;
    std::vector<std::string> download_ids() const override;
    Json private_trackers() const override;
    void set_private_trackers(const Json& trackers) override;
    int auto_seeding_duration() const override;
    void set_auto_seeding_duration(int value) override;
    std::int64_t download_rate_limit() const override;
    std::int64_t upload_rate_limit() const override;

    // .tasks.json in the program directory.
    std::string get_bt_tasks_file() const;

    // Replaces the random source of ids and sizes: a function giving a whole
    // number from lo to hi inclusive.
    using RandomSource = std::function<std::int64_t(std::int64_t lo, std::int64_t hi)>;
    void set_random_source(RandomSource source);

    // The name a magnet link's first "dn=" gives, or "未知文件".
    static std::string name_from_magnet(const std::string& magnet_link);

private:
    bool set_status(const std::string& download_id, const char* status);
    std::int64_t draw(std::int64_t lo, std::int64_t hi);
    // Adds the task to the table and keeps its entry; the caller writes the file.
    MagnetAddResult add_record(const std::string& magnet_link, const std::optional<std::string>& download_dir,
                               std::uint64_t* generation);
    // Rebuilds the task's kept entry (the lock held); returns the generation.
    std::uint64_t keep_entry_locked(const std::string& download_id, const Json& record);
    // Every entry holds the engine's folder: rebuilt after the folder changed.
    void keep_all_entries_locked();
    // Called without the lock: returns once the file holds `generation` or a newer state.
    void write_tasks(std::uint64_t generation);

    mutable std::recursive_mutex lock_;
    std::string program_dir_;
    // download_dir, both limits (bytes per second), auto_seeding_duration
    // (0 until a settings file says otherwise) and private_trackers.
    store::SettingsFields settings_;
    DownloadTable downloads_;
    TaskFileWriter tasks_file_;  // the entries of downloads_, in its order
    Json pending_tasks_ = Json::array();
    std::mt19937_64 random_;
    RandomSource random_source_;
};

}  // namespace sorvane
