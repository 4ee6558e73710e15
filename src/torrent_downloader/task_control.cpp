// Magnet intake and the task-control operations: pause, resume, remove.

#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_flags.hpp>

#include "torrent_downloader/data_removal.h"
#include "torrent_downloader/torrent_downloader.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

namespace {

bool finished(const TorrentTask& task) {
    return task.status == "completed" || task.status == "seeding" || task.stopped();
}

}  // namespace

MagnetAddResult TorrentDownloader::add_magnet(const std::string& magnet_link,
                                              const std::optional<std::string>& download_dir) {
    std::string folder;
    {
        Lock lock(status_lock_);
        folder = download_dir ? *download_dir : download_dir_;
    }

    try {
        lt::error_code ec;
        lt::add_torrent_params params = lt::parse_magnet_uri(magnet_link, ec);
        if (ec) return {std::nullopt, MagnetAddOutcome::failed, "无法解析磁力链接: " + ec.message()};

        // A finished task whose folder still holds data is not added again; one
        // whose data is gone makes way for a fresh task.
        try {
            const std::string id = info_hash_text(params.info_hashes);
            if (!id.empty()) {
                Lock lock(status_lock_);
                const TorrentTask* task = downloads_.find(id);
                if (task && finished(*task)) {
                    if (folder_holds_data(task->save_path)) {
                        return {std::nullopt, MagnetAddOutcome::refused_finished, ""};
                    }
                    downloads_.erase(id);
                    save_tasks();
                }
            }
        } catch (...) {
            // The test is advisory; the add goes on.
        }

        params.save_path = folder;
        params.storage_mode = lt::storage_mode_sparse;

        Json private_list;
        {
            Lock lock(status_lock_);
            private_list = private_trackers_;
        }
        // Only the engine's own trackers: the link's trackers are dropped.
        params.trackers = store::build_tracker_list(private_list, public_trackers_);
        params.tracker_tiers.clear();

        lt::torrent_handle handle;
        {
            Lock lock(status_lock_);
            if (!session_) return {std::nullopt, MagnetAddOutcome::failed, "下载会话已关闭"};
            handle = session_->add_torrent(std::move(params), ec);
        }
        if (ec) return {std::nullopt, MagnetAddOutcome::failed, "添加任务失败: " + ec.message()};
        // Adding a torrent the session already holds gives its handle. When
        // the task was paused, its torrent was taken out of the queue; the
        // fresh record says it runs, so it goes back under the queue as a
        // newly added torrent would.
        try {
            if (!(handle.flags() & lt::torrent_flags::auto_managed)) {
                handle.set_flags(lt::torrent_flags::auto_managed);
            }
        } catch (...) {
        }
        const std::string id = info_hash_text(handle.info_hashes());

        TorrentTask task;
        task.handle = handle;
        task.magnet = magnet_link;
        task.save_path = folder;
        Lock lock(status_lock_);
        downloads_.set(id, std::move(task));
        save_tasks();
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
            // A torrent added with default flags is auto-managed, and the
            // session's queue would start it again on its own.
            task->handle.unset_flags(lt::torrent_flags::auto_managed);
            task->handle.pause();
            task->status = "paused";
        } else {
            task->handle.resume();
            task->status = "downloading";
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool TorrentDownloader::pause_download(const std::string& download_id) { return set_handle_paused(download_id, true); }

bool TorrentDownloader::resume_download(const std::string& download_id) {
    return set_handle_paused(download_id, false);
}

bool TorrentDownloader::remove_download(const std::string& download_id, bool delete_files) {
    lt::torrent_handle handle;
    lt::session* session = nullptr;
    bool remove_from_session = false;
    std::optional<std::filesystem::path> data_path;
    {
        Lock lock(status_lock_);
        TorrentTask* task = downloads_.find(download_id);
        if (!task) return false;
        const std::string save_path = task->save_path.empty() ? download_dir_ : task->save_path;
        const std::string name = task->name;
        const bool stopped = task->stopped();
        handle = task->handle;
        downloads_.erase(download_id);
        remove_from_session = !stopped && handle_valid(handle);
        if (delete_files) data_path = task_data_path(save_path, name);
        session = session_.get();
    }

    if (remove_from_session && session) {
        try {
            if (delete_files) {
                session->remove_torrent(handle, lt::session_handle::delete_files);
            } else {
                session->remove_torrent(handle);
            }
        } catch (...) {
        }
    }
    if (data_path) remove_task_data(*data_path);

    Lock lock(status_lock_);
    save_tasks();
    return true;
}

}  // namespace sorvane
