// Magnet intake and the task-control operations: pause, resume, remove.

#include <algorithm>
#include <chrono>

#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_flags.hpp>

#include "core/best_effort.h"
#include "torrent_downloader/data_removal.h"
#include "torrent_downloader/torrent_downloader.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

namespace {

// The longest a removal with files waits for the library to report its own
// deletion done before it looks at what is left on disk.
constexpr auto kLibraryDeletionWait = std::chrono::seconds(15);

bool finished(const TorrentTask& task) {
    return task.status == "completed" || task.status == "seeding" || task.stopped();
}

}  // namespace

MagnetAddResult TorrentDownloader::add_magnet(const std::string& magnet_link,
                                              const std::optional<std::string>& download_dir) {
    return add_magnet_task(magnet_link, download_dir, nullptr);
}

std::uint64_t TorrentDownloader::stage_or_defer_locked(bool* save_deferred) {
    if (save_deferred) {
        *save_deferred = true;
        return 0;
    }
    return stage_tasks_locked();
}

bool TorrentDownloader::finished_task_keeps_its_data(const std::string& id, bool* save_deferred) {
    std::optional<std::string> finished_in;
    if (!id.empty()) {
        Lock lock(status_lock_);
        const TorrentTask* task = downloads_.find(id);
        if (task && finished(*task)) finished_in = task->save_path;
    }
    if (!finished_in) return false;
    if (folder_holds_data(*finished_in)) return true;
    std::uint64_t generation = 0;
    {
        Lock lock(status_lock_);
        const TorrentTask* task = downloads_.find(id);
        if (task && finished(*task) && task->save_path == *finished_in) {
            downloads_.erase(id);
            generation = stage_or_defer_locked(save_deferred);
        }
    }
    write_staged_tasks(generation);
    return false;
}

lt::torrent_handle TorrentDownloader::add_to_library(lt::session_handle& session, lt::add_torrent_params params,
                                                     lt::error_code& ec) {
    // A removal of the same torrent reaches the library before this add or
    // after the flags below, never in between (see library_order_).
    std::lock_guard<std::mutex> order(library_order_);
    lt::torrent_handle handle = session.add_torrent(std::move(params), ec);
    // Adding a torrent the session already holds gives its handle. When the
    // task was paused, its torrent was taken out of the queue; the fresh
    // record says it runs, so it goes back under the queue as a newly added
    // torrent would.
    best_effort("the task runs either way; only its place under the queue is missed", [&] {
        if (!ec && !(handle.flags() & lt::torrent_flags::auto_managed)) {
            handle.set_flags(lt::torrent_flags::auto_managed);
        }
    });
    return handle;
}

MagnetAddResult TorrentDownloader::add_magnet_task(const std::string& magnet_link,
                                                   const std::optional<std::string>& download_dir,
                                                   bool* save_deferred) {
    // Each change of the table is followed by a save of the task file,
    // staged under the lock and written after it; a restore collects them
    // into one save at its end.
    std::string folder;
    lt::session_handle session;
    Json private_list;
    {
        Lock lock(status_lock_);
        folder = download_dir ? *download_dir : download_dir_;
        if (!session_) return {std::nullopt, MagnetAddOutcome::failed, "下载会话已关闭"};
        session = session_handle_;
        private_list = private_trackers_;
    }

    try {
        lt::error_code ec;
        lt::add_torrent_params params = lt::parse_magnet_uri(magnet_link, ec);
        if (ec) return {std::nullopt, MagnetAddOutcome::failed, "无法解析磁力链接: " + ec.message()};

        // A finished task whose folder still holds data is not added again; one
        // whose data is gone makes way for a fresh task. The folder is looked
        // at without the lock, so status readers never wait for the disk.
        bool refused = false;
        best_effort("the test is advisory; the add goes on", [&] {
            refused = finished_task_keeps_its_data(info_hash_text(params.info_hashes), save_deferred);
        });
        if (refused) return {std::nullopt, MagnetAddOutcome::refused_finished, ""};

        params.save_path = folder;
        params.storage_mode = lt::storage_mode_sparse;
        const std::vector<lt::tcp::endpoint> link_peers = params.peers;
        // Only the engine's own trackers: the link's trackers are dropped.
        params.trackers = store::build_tracker_list(private_list, public_trackers_);
        params.tracker_tiers.clear();

        // The library call runs without the lock: the session handle stays
        // usable (a call on a released session fails instead).
        const lt::torrent_handle handle = add_to_library(session, std::move(params), ec);
        if (ec) return {std::nullopt, MagnetAddOutcome::failed, "添加任务失败: " + ec.message()};
        // A removal of the same torrent running at the same time can take it
        // out of the session before its hash is read: the handle then names
        // nothing and no task is recorded.
        const std::string id = info_hash_text(handle.info_hashes());
        if (id.empty()) return {std::nullopt, MagnetAddOutcome::failed, "添加任务失败: 下载句柄无效"};

        TorrentTask task;
        task.handle = handle;
        task.magnet = magnet_link;
        task.save_path = folder;
        task.known_peers = link_peers;
        std::uint64_t generation = 0;
        {
            Lock lock(status_lock_);
            downloads_.set(id, std::move(task));
            generation = stage_or_defer_locked(save_deferred);
        }
        write_staged_tasks(generation);
        return {id, MagnetAddOutcome::added, ""};
    } catch (const std::exception& e) {
        return {std::nullopt, MagnetAddOutcome::failed, e.what()};
    }
}

bool TorrentDownloader::set_handle_paused(const std::string& download_id, bool pause) {
    Lock lock(status_lock_);
    TorrentTask* task = downloads_.find(download_id);
    if (!task) return false;
    try {
        if (!task->handle.is_valid()) return false;
        if (pause) {
            remember_connected_peers(*task);
            // A torrent added with default flags is auto-managed, and the
            // session's queue would start it again on its own.
            task->handle.unset_flags(lt::torrent_flags::auto_managed);
            task->handle.pause();
            task->status = "paused";
        } else {
            task->handle.resume();
            task->status = "downloading";
            reconnect(*task);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TorrentDownloader::remember_connected_peers(TorrentTask& task) {
    best_effort("the peers the task knows stay as they were; the next pass asks again", [&] {
        std::vector<lt::peer_info> peers;
        task.handle.get_peer_info(peers);
        for (const auto& peer : peers) {
            if (std::find(task.known_peers.begin(), task.known_peers.end(), peer.ip) == task.known_peers.end()) {
                task.known_peers.push_back(peer.ip);
            }
        }
    });
}

void TorrentDownloader::reconnect(TorrentTask& task) {
    // The library waits a minute before it dials a peer it was connected to
    // a moment ago, the pause's disconnect included. A resumed torrent starts
    // with a fresh peer list instead: the peers it knew are dialled at once,
    // and trackers and DHT are asked again for the rest.
    best_effort("the torrent resumes either way; trackers and DHT bring its peers on their next round", [&] {
        task.handle.clear_peers();
        for (const auto& peer : task.known_peers) task.handle.connect_peer(peer);
        task.handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
        task.handle.force_dht_announce();
    });
}

bool TorrentDownloader::pause_download(const std::string& download_id) { return set_handle_paused(download_id, true); }

bool TorrentDownloader::resume_download(const std::string& download_id) {
    return set_handle_paused(download_id, false);
}

bool TorrentDownloader::remove_download(const std::string& download_id, bool delete_files) {
    return remove_download_and_report(download_id, delete_files).removed;
}

RemoveReport TorrentDownloader::remove_download_and_report(const std::string& download_id, bool delete_files) {
    lt::torrent_handle handle;
    lt::session_handle session;
    bool remove_from_session = false;
    std::string save_path;
    std::vector<std::string> files;
    {
        Lock lock(status_lock_);
        TorrentTask* task = downloads_.find(download_id);
        if (!task) return {};
        save_path = task->save_path.empty() ? download_dir_ : task->save_path;
        files = task->files;
        const bool stopped = task->stopped();
        handle = task->handle;
        downloads_.erase(download_id);
        remove_from_session = !stopped && handle_valid(handle) && session_;
        session = session_handle_;
    }

    // The metadata may have arrived after the last refresh: the list is
    // taken from the torrent while it is still in the session.
    if (delete_files && files.empty() && remove_from_session) {
        best_effort("without the metadata the files known so far are the ones deleted", [&] {
            if (const auto info = handle.torrent_file()) files = torrent_file_list(*info);
        });
    }
    // The library deletes in the background and says when it is done; the
    // wait for that is set up before it is asked, so its answer is never
    // missed.
    AlertPump::DeletionPtr library_deletion;
    if (remove_from_session) {
        std::lock_guard<std::mutex> order(library_order_);
        try {
            if (delete_files) {
                library_deletion = alerts_->expect_deletion(download_id);
                session.remove_torrent(handle, lt::session_handle::delete_files);
            } else {
                session.remove_torrent(handle);
            }
        } catch (...) {
            if (library_deletion) alerts_->forget(library_deletion);
            library_deletion.reset();
        }
    }
    // Only the torrent's own files go, then the folders left empty: another
    // torrent's files or the user's own in the same folders stay. Without the
    // metadata nothing is known to be the torrent's, and nothing is deleted
    // by hand.
    RemoveReport report{true, {}};
    if (delete_files && !files.empty()) {
        remove_torrent_files(save_path, files);
        // What is left is known once the library's own deletion has ended:
        // the pass above ran beside it and may have found a folder it was
        // still emptying, so a second pass takes what remains.
        if (library_deletion) {
            library_deletion->wait(kLibraryDeletionWait);
            remove_torrent_files(save_path, files);
        }
        report.left_on_disk = torrent_files_left(save_path, files);
    } else if (library_deletion) {
        alerts_->forget(library_deletion);
    }

    save_tasks();
    return report;
}

}  // namespace sorvane
