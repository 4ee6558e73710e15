// The engine's JSON files in the program directory: settings, task file and
// private tracker list. The rules of each file live in torrent_store; this
// file binds them to the engine's fields under its lock. The task file is
// staged under the lock and written after it is released.

#include <utility>
#include <vector>

#include "core/console.h"
#include "core/paths.h"
#include "torrent_downloader/torrent_downloader.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

// ---- Task file -------------------------------------------------------------

void TorrentDownloader::save_tasks() {
    std::uint64_t generation = 0;
    {
        Lock lock(status_lock_);
        generation = stage_tasks_locked();
    }
    write_staged_tasks(generation);
}

std::uint64_t TorrentDownloader::stage_tasks_locked() {
    // Each task's entry is kept with it and made again only when its saved
    // values changed; the file's text is put together by the write.
    std::vector<store::EntryText> entries;
    entries.reserve(downloads_.size());
    for (auto& [id, task] : downloads_) entries.push_back(saved_entry(id, task, download_dir_));
    return task_file_.stage(std::move(entries));
}

void TorrentDownloader::write_staged_tasks(std::uint64_t generation) noexcept {
    try {
        const store::TaskFileWriter::Outcome outcome = task_file_.write(generation);
        if (!outcome.wrote) return;
        if (!outcome.ok) {
            console_line("[错误] 保存任务失败: " + outcome.error);
            return;
        }
        console_line("[保存] save_tasks 已写入 " + std::to_string(outcome.count) + " 个任务到 " +
                     path_to_utf8(store::tasks_file(config_dir_)));
    } catch (...) {
        // Only the console line can fail here, for want of memory; the file
        // holds what the write left, and a lost report line stops nothing.
    }
}

TorrentDownloader::StatusPass::~StatusPass() {
    const std::uint64_t due = std::exchange(engine_.save_due_, 0);
    lock_.unlock();
    engine_.write_staged_tasks(due);
}

Json TorrentDownloader::load_tasks() { return store::load_tasks_file(config_dir_, store::engine_voice()); }

int TorrentDownloader::restore_tasks(const Json& tasks) {
    // Every re-add would rewrite the whole task file; the restore writes it
    // once at its end instead, with the same content as the last of them.
    bool save_due = false;
    // The callback hands back the new task's id, or nothing when the add failed or a finished task
    // was kept. add_magnet_task sets save_due whenever it changes downloads_, so a restore that
    // changed nothing leaves the task file unwritten.
    const int restored = store::restore_engine_tasks(
        tasks, [this, &save_due](const std::string& magnet, const std::optional<std::string>& folder) {
            return add_magnet_task(magnet, folder, &save_due).id;
        });
    if (save_due) save_tasks();
    return restored;
}

// ---- Settings file -----------------------------------------------------------

store::SettingsFields TorrentDownloader::settings_fields() const {
    // One lock covers the whole copy, so the values belong together. take_settings_fields writes
    // the same set back; a field added to only one of the two would be lost between engine and
    // file.
    Lock lock(status_lock_);
    store::SettingsFields fields;
    fields.download_dir = download_dir_;
    fields.download_rate_limit = download_rate_limit_;
    fields.upload_rate_limit = upload_rate_limit_;
    fields.auto_seeding_duration = auto_seeding_duration_;
    fields.private_trackers = private_trackers_;
    return fields;
}

void TorrentDownloader::take_settings_fields(const store::SettingsFields& fields) {
    Lock lock(status_lock_);
    download_dir_ = fields.download_dir;
    download_rate_limit_ = fields.download_rate_limit;
    upload_rate_limit_ = fields.upload_rate_limit;
    auto_seeding_duration_ = fields.auto_seeding_duration;
    private_trackers_ = fields.private_trackers;
}

void TorrentDownloader::save_settings() {
    Lock lock(status_lock_);
    store::SettingsFields fields = settings_fields();
    std::string error;
    if (!store::write_settings_file(config_dir_, fields, &error)) console_line("[错误] 保存设置失败: " + error);
}

Json TorrentDownloader::load_settings() {
    Lock lock(status_lock_);
    // Starts from the current values, so a field the loader leaves alone is put back as it was.
    // take refers to fields rather than copying it, so each call stores whatever has been read up
    // to then.
    store::SettingsFields fields = settings_fields();
    auto take = [this, &fields] { take_settings_fields(fields); };
    try {
        // The seeding policy is applied to the session as the member is read,
        // with the limits read before it already in place.
        Json parsed = store::load_settings_engine(config_dir_, fields, [this, &take](int value) {
            take();
            set_seeding_config(value);
        });
        // Picks up the fields read after the seeding duration.
        take();
        return parsed;
    } catch (...) {
        // Values read before the failure are still kept, though the caller gets an empty object.
        take();
        return Json::object();
    }
}

// Reads the file, not the members, so a change not yet saved does not show. No value or an
// exception gives an empty object.
Json TorrentDownloader::get_settings() const {
    try {
        return store::read_settings_file(config_dir_).value_or(Json::object());
    } catch (...) {
        return Json::object();
    }
}

// ---- Private tracker list ------------------------------------------------------

bool TorrentDownloader::save_private_trackers(const std::optional<Json>& trackers) {
    Lock lock(status_lock_);
    try {
        const Json list = trackers ? *trackers : private_trackers_;
        if (!store::save_private_trackers_file(config_dir_, list)) return false;
        // Replaced only after the write succeeded, so a failed save of a new list leaves the old
        // one in use.
        private_trackers_ = list;
        return true;
    } catch (...) {
        return false;
    }
}

Json TorrentDownloader::load_private_trackers() const {
    try {
        // private_trackers_ is left as it is; the caller just gets the file's list.
        return store::load_private_trackers_file(config_dir_);
    } catch (...) {
        return Json::array();
    }
}

Json TorrentDownloader::get_private_trackers() const {
    Lock lock(status_lock_);
    return private_trackers_;
}

// Edits the list in place, then saves it under the same lock, so no other thread can change it in
// between. The return value speaks of the edit alone. Removing and updating an entry work the same
// way.
bool TorrentDownloader::add_private_tracker(const std::string& name, const std::string& url, bool enabled) {
    Lock lock(status_lock_);
    try {
        if (!store::add_tracker_entry(private_trackers_, name, url, enabled)) return false;
    } catch (...) {
        return false;
    }
    save_private_trackers(std::nullopt);
    return true;
}

bool TorrentDownloader::remove_private_tracker(long long index) {
    Lock lock(status_lock_);
    try {
        if (!store::remove_tracker_entry(private_trackers_, index)) return false;
    } catch (...) {
        return false;
    }
    save_private_trackers(std::nullopt);
    return true;
}

bool TorrentDownloader::update_private_tracker(long long index, const std::optional<std::string>& name,
                                               const std::optional<std::string>& url,
                                               const std::optional<bool>& enabled) {
    Lock lock(status_lock_);
    try {
        if (!store::update_tracker_entry(private_trackers_, index, name, url, enabled)) return false;
    } catch (...) {
        return false;
    }
    save_private_trackers(std::nullopt);
    return true;
}

}  // namespace sorvane
