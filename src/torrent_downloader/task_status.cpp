// Status refresh: each task's record brought up to date from the library,
// its state derived, and the seeding policy applied at completion.

#include <chrono>
#include <stdexcept>
#include <thread>

#include <libtorrent/torrent_status.hpp>

#include "core/best_effort.h"
#include "torrent_downloader/session_settings.h"
#include "torrent_downloader/torrent_downloader.h"

namespace sorvane {

DownloadStatus TorrentDownloader::get_download_status(const std::string& download_id) {
    StatusPass pass(*this);
    TorrentTask* task = downloads_.find(download_id);
    if (!task) return Json{{"error", "下载不存在"}};
    return refresh_task(*task) ? to_status(*task) : dead_handle_status(*task, download_dir_);
}

DownloadTable TorrentDownloader::get_all_downloads() {
    StatusPass pass(*this);
    // The records first; the table takes them and makes its index in one step.
    DownloadTable::container items;
    refresh_all_tasks(&items);
    DownloadTable table;
    table.assign(std::move(items));
    return table;
}

void TorrentDownloader::refresh_all_tasks(DownloadTable::container* records) {
    // One call into the library for the whole pass instead of one round trip
    // to its thread per task. The engine keeps one status per task, in the
    // tasks' order, and the library refreshes them in place: after the first
    // pass no status is built anew and its texts keep their storage.
    bool refreshed = false;
    if (session_ && !downloads_.empty()) {
        if (statuses_.size() != downloads_.size()) set_up_statuses();
        refreshed = refresh_statuses();
    } else {
        statuses_.clear();
    }
    // Whether each task's status still belongs to it is seen on the way, as
    // each task is at hand: the list is set up again and refreshed once more
    // when the tasks or their torrents changed since it was made.
    std::size_t place = 0;
    // A list made again mid-walk holds unmarked statuses of the tasks before
    // the one at hand: the next refresh then marks the whole list itself.
    bool all_marked = true;
    for (auto& [id, task] : downloads_) {
        if (refreshed && !(statuses_[place].handle == task.handle)) {
            set_up_statuses();
            refreshed = refresh_statuses();
            all_marked = place == 0;
        }
        lt::torrent_status* st = refreshed ? &statuses_[place] : nullptr;
        const bool in_session = st && (st->info_hashes.has_v1() || st->info_hashes.has_v2());
        // Not refreshed, or skipped by the library: refresh_task tests the
        // handle and queries it alone.
        refresh_task(task, in_session ? st : nullptr);
        // The mark for the next refresh (see refresh_statuses), made while
        // the status is at hand.
        if (st) st->info_hashes = lt::info_hash_t();
        // Each record is copied while its task is at hand, so the pass walks
        // the tasks once.
        if (records) records->emplace_back(id, to_status(task));
        ++place;
    }
    statuses_marked_ = refreshed && all_marked;
}

void TorrentDownloader::set_up_statuses() {
    statuses_.clear();
    statuses_.resize(downloads_.size());
    std::size_t place = 0;
    for (const auto& [id, task] : downloads_) statuses_[place++].handle = task.handle;
    statuses_marked_ = true;  // a fresh status has an empty info-hash
}

bool TorrentDownloader::refresh_statuses() {
    // The library skips a torrent that has left the session and fills in
    // every other one, its info-hash included: a status whose info-hash is
    // still empty afterwards belongs to a dead handle. That spares a test of
    // each handle, which would read every torrent's shared state right after
    // the library's thread wrote it. Each pass empties the info-hashes as it
    // reads the statuses; one that ended early leaves that to this call.
    if (!statuses_marked_) {
        for (lt::torrent_status& st : statuses_) st.info_hashes = lt::info_hash_t();
    }
    statuses_marked_ = false;
    try {
        // Name and size are read once from the metadata (refresh_task),
        // so the pass does not hand out a reference to it for each task.
        session_->refresh_torrent_status(&statuses_, {});
        return true;
    } catch (...) {
        statuses_.clear();
        return false;
    }
}

bool TorrentDownloader::refresh_task(TorrentTask& task, const lt::torrent_status* snapshot) {
    if (!session_) return false;
    // A snapshot comes from the library's refresh of a torrent in the session.
    if (snapshot) {
        apply_status(task, *snapshot);
        return true;
    }
    if (!handle_valid(task.handle)) return false;
    lt::torrent_status queried;
    try {
        queried = task.handle.status(lt::torrent_handle::query_torrent_file);
    } catch (const std::exception& e) {
        // The torrent may have left the session between the validity test and
        // the query: that is a dead handle, not a library failure.
        if (!handle_valid(task.handle)) return false;
        throw std::runtime_error(std::string("读取任务状态失败: ") + e.what());
    }
    apply_status(task, queried);
    return true;
}

void TorrentDownloader::apply_status(TorrentTask& task, const lt::torrent_status& st) {
    task.progress = static_cast<double>(st.progress) * 100.0;
    task.download_rate = st.download_rate;
    task.upload_rate = st.upload_rate;
    task.num_peers = st.num_peers;
    task.seeds = st.num_seeds;
    // Name and size never change once the metadata is known: read them once.
    if (st.has_metadata && !task.metadata_read) {
        std::shared_ptr<const lt::torrent_info> info = st.torrent_file.lock();
        if (!info) info = task.handle.torrent_file();
        if (info) {
            task.name = info->name();
            task.size = info->total_size();
            task.metadata_read = true;
            task.files = torrent_file_list(*info);
        }
    }

    if (task.status == "paused") return;

    const bool complete = st.is_seeding || st.is_finished;
    if (!complete) {
        task.status = st.has_metadata ? "downloading" : "downloading_metadata";
        return;
    }
    if (auto_seeding_duration_ == 0 && !task.stopped()) {
        stop_seeding(task);
        return;
    }
    task.progress = 100.0;
    if (task.stopped()) {
        task.status = "completed";
    } else {
        // The seeding start saves the task file first; the state becomes
        // "seeding" after it, so the file keeps the state the task had.
        if (!task.seeding_start_time) start_seeding(task);
        task.status = "seeding";
    }
}

void TorrentDownloader::stop_seeding(TorrentTask& task) {
    task.seeding_stopped = true;
    task.status = "completed";
    task.upload_rate = 0;
    task.progress = 100.0;
    task.download_rate = 0;
    task.num_peers = 0;
    task.seeds = 0;
    task.completed_time = unix_time_now();
    best_effort("the pieces are written either way; the flush only hurries the disk", [&] {
        task.handle.flush_cache();
    });
    // Gives the disk a moment to write what was flushed before the torrent
    // leaves the session; the lock stays held, as for the rest of the pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    best_effort("a completed torrent that stays in the session only stays until the program ends", [&] {
        if (session_) session_->remove_torrent(task.handle);
    });
    save_due_ = stage_tasks_locked();
}

void TorrentDownloader::start_seeding(TorrentTask& task) {
    task.seeding_start_time = unix_time_now();
    best_effort("the session keeps the upload limit it had", [&] {
        lt::settings_pack pack;
        pack.set_int(lt::settings_pack::upload_rate_limit, session_rate(upload_rate_limit_));
        apply_to_session(pack);
    });
    save_due_ = stage_tasks_locked();
}

}  // namespace sorvane
