#pragma once

// The BitTorrent engine over libtorrent: one library session for the whole
// program, magnet tasks keyed by their info-hash, state derived from status
// queries (alerts serve only removals and the port self-test; no resume
// data), the seeding policy, pause, resume and remove, the private tracker
// list, the port self-test, and the engine's JSON files in the program
// directory.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include "core/engine.h"
#include "core/ordered_table.h"
#include "core/stop_event.h"
#include "core/torrent_module.h"
#include "core/worker.h"
#include "torrent_downloader/alert_pump.h"
#include "torrent_downloader/torrent_task.h"
#include "torrent_store/task_file_writer.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

class TorrentDownloader final : public BitTorrentEngine {
public:
    static constexpr int AUTO_SEEDING_DURATION = -1;  // keep seeding after completion

    // Creates the download folder, opens the session with the fixed settings,
    // then applies the settings file and reads the task file (the saved tasks
    // wait in pending_tasks). Throws when the folder or the session cannot be
    // made.
    explicit TorrentDownloader(const std::string& download_dir = "./downloads", TorrentEngineOptions options = {},
                               std::optional<int> auto_seeding_duration = std::nullopt);
    ~TorrentDownloader() override;

    TorrentDownloader(const TorrentDownloader&) = delete;
    TorrentDownloader& operator=(const TorrentDownloader&) = delete;

    // ---- Magnet intake ----
    MagnetAddResult add_magnet(const std::string& magnet_link, const std::optional<std::string>& download_dir) override;

    // ---- Status ----
    // May throw when the library fails while it reports a task's status.
    DownloadStatus get_download_status(const std::string& download_id) override;
    DownloadTable get_all_downloads() override;

    // ---- Control ----
    bool pause_download(const std::string& download_id) override;
    bool resume_download(const std::string& download_id) override;
    bool remove_download(const std::string& download_id, bool delete_files) override;
    // Removes as remove_download does; with files, the torrent's files (and
    // the folders they leave empty) that are still on disk afterwards. The
    // library deletes the files in the background while the engine deletes
    // them by hand; what is left is looked at once the library has reported
    // its deletion ended (or after a bounded wait).
    RemoveReport remove_download_and_report(const std::string& download_id, bool delete_files) override;

    // ---- Limits and seeding ----
    bool set_speed_limit(std::int64_t download_kb, std::int64_t upload_kb) override;
    bool set_seeding_config(int auto_seeding_duration) override;

    // ---- Monitor thread and port self-test ----
    void start_monitoring();
    void stop_monitoring() override;
    bool has_port_check() const override { return true; }
    Json check_port_status() override;

    // ---- Files ----
    void save_tasks() override;
    Json load_tasks() override;
    int restore_tasks(const Json& tasks) override;
    void save_settings() override;
    Json load_settings() override;
    Json get_settings() const;

    // ---- Private trackers ----
    bool save_private_trackers(const std::optional<Json>& trackers) override;
    Json load_private_trackers() const;
    Json get_private_trackers() const;
    bool add_private_tracker(const std::string& name, const std::string& url, bool enabled = true);
    bool remove_private_tracker(long long index);
    bool update_private_tracker(long long index, const std::optional<std::string>& name = std::nullopt,
                                const std::optional<std::string>& url = std::nullopt,
                                const std::optional<bool>& enabled = std::nullopt);

    // ---- Fields ----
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
    bool running() const { return running_.load(); }

    // The session's current settings, for the settings dialog's checks and tests.
    lt::settings_pack session_settings() const;
    // The port the session listens on (0 while it listens nowhere).
    int listen_port() const;
    // The library handle of a task (an invalid handle for an unknown id).
    lt::torrent_handle task_handle(const std::string& download_id) const;
    // How many torrents the session holds right now.
    std::size_t session_torrent_count() const;
    // Releases the session (as the teardown does); every later call that
    // needs it answers false or the dead-handle form.
    void release_session();

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    // The fields the settings file mirrors, and back (under the status lock).
    store::SettingsFields settings_fields() const;
    void take_settings_fields(const store::SettingsFields& fields);

    void apply_fixed_settings();
    // Applies `pack` over the session's current settings; false when there is
    // no session or the library refuses. Runs under the status lock.
    bool apply_to_session(const lt::settings_pack& pack);

    // Brings the record up to date from `snapshot`, or from a query of its
    // own when there is none; false when the task's handle is dead.
    bool refresh_task(TorrentTask& task, const lt::torrent_status* snapshot = nullptr);
    // The record's values from a status of its torrent, and the seeding policy.
    void apply_status(TorrentTask& task, const lt::torrent_status& st);
    // Refreshes every task from one session-wide query and, with `records`,
    // appends each task's record to it, in table order. Runs under the status lock.
    void refresh_all_tasks(DownloadTable::container* records = nullptr);
    // One status per task, in the tasks' order, holding only its handle.
    void set_up_statuses();
    // The library's refresh of statuses_; false (and the list emptied) when
    // the library fails.
    bool refresh_statuses();
    void stop_seeding(TorrentTask& task);
    void start_seeding(TorrentTask& task);
    bool set_handle_paused(const std::string& download_id, bool pause);
    void remember_connected_peers(TorrentTask& task);
    void reconnect(TorrentTask& task);
    // The task file. A change that the file must show stages the table's
    // entries under the status lock (stage_tasks_locked) and writes them once
    // the lock is released (write_staged_tasks): no file is written while the
    // lock is held, and the writes of several threads are coalesced.
    std::uint64_t stage_tasks_locked();
    // Never throws; 0 writes nothing. Must be called without the status lock.
    void write_staged_tasks(std::uint64_t generation) noexcept;
    // Holds the status lock for a status refresh. A save that the refresh
    // staged (the seeding policy's, see save_due_) is written when the lock
    // has been released. Only for the outermost hold of the lock.
    class StatusPass {
    public:
        explicit StatusPass(TorrentDownloader& engine) : engine_(engine), lock_(engine.status_lock_) {}
        ~StatusPass();
        StatusPass(const StatusPass&) = delete;
        StatusPass& operator=(const StatusPass&) = delete;

    private:
        TorrentDownloader& engine_;
        std::unique_lock<std::recursive_mutex> lock_;
    };

    // add_magnet; with `save_deferred` the task-file saves are left to the
    // caller, which is told that one is due.
    MagnetAddResult add_magnet_task(const std::string& magnet_link, const std::optional<std::string>& download_dir,
                                    bool* save_deferred);
    // The steps of an add. A save the table's change needs: staged (its
    // generation) or, with `save_deferred`, left to the caller (0).
    std::uint64_t stage_or_defer_locked(bool* save_deferred);
    // True when the finished task `id` still has its data (the add is
    // refused); a finished task whose data is gone is dropped from the table.
    bool finished_task_keeps_its_data(const std::string& id, bool* save_deferred);
    // The library's add, ordered against removals (library_order_).
    lt::torrent_handle add_to_library(lt::session_handle& session, lt::add_torrent_params params, lt::error_code& ec);

    const TorrentEngineOptions options_;
    const std::string config_dir_;  // the folder of .settings.json, .tasks.json and private_trackers.json
    const std::vector<std::string> public_trackers_;

    mutable std::recursive_mutex status_lock_;
    // Orders an add's library calls (the add and the flags set on the torrent
    // it gives) against the removal of a torrent, which the library carries
    // out in the order the calls reach it. An add that got the handle of a
    // torrent a removal then took out of the session would otherwise put
    // that torrent back under the queue, and the library's own thread goes
    // on using it after it is gone (a crash). Never held while the status
    // lock is taken.
    std::mutex library_order_;
    std::string download_dir_;
    int auto_seeding_duration_ = AUTO_SEEDING_DURATION;
    Json private_trackers_ = Json::array();
    std::unique_ptr<lt::session> session_;
    // A handle of session_ for library calls made without the status lock
    // (adds, the port self-test); its calls fail once the session is gone.
    lt::session_handle session_handle_;
    // Takes the session's alerts while the session lives; kept until the
    // engine goes, so callers without the lock may still ask it.
    std::unique_ptr<AlertPump> alerts_;
    std::int64_t download_rate_limit_ = store::kDefaultDownloadLimit;  // bytes per second
    std::int64_t upload_rate_limit_ = store::kDefaultUploadLimit;      // bytes per second
    OrderedTable<TorrentTask> downloads_;
    // One library status per task of downloads_, in its order, refreshed in
    // place by each status pass (see refresh_all_tasks).
    std::vector<lt::torrent_status> statuses_;
    // Every status of statuses_ has an empty info-hash (see refresh_statuses).
    bool statuses_marked_ = true;
    Json pending_tasks_ = Json::array();
    // The newest state a status refresh staged for the task file and did not
    // write yet: the refresh holds the lock; its StatusPass writes it after.
    std::uint64_t save_due_ = 0;
    store::TaskFileWriter task_file_;

    std::atomic<bool> running_{false};
    std::mutex monitor_mutex_;  // start/stop of the monitor thread
    StopEventPtr monitor_stop_;
    std::unique_ptr<WorkerHandle> monitor_thread_;
};

}  // namespace sorvane
