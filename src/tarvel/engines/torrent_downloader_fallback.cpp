/*
 * Simulates a BitTorrent engine: it keeps a table of tasks and their settings in memory, mirrors
 * the tasks to a file and moves no data. A task change has two steps: under lock_ the table and
 * the task's kept file entry are updated together, which yields a generation number, and after the
 * lock is released write_tasks brings the file up to that generation. Changes to settings stay in
 * memory until save_settings writes them. Construction loads the settings and then parks the saved
 * tasks in pending_tasks_; they join the table only when entries are passed to restore_tasks,
 * which gives them new ids.
 */
#include "tarvel/engines/torrent_downloader_fallback.h"

#include "core/console.h"
#include "core/paths.h"
#include "core/rate_limit.h"
#include "core/text.h"
#include "platform/platform.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

namespace {

constexpr std::int64_t kMinSize = 104857600;    // 100 MiB
constexpr std::int64_t kMaxSize = 10737418240;  // 10 GiB
// The id range also caps the table: 9999 - 1000 + 1 = 9000 tasks at once.
constexpr int kMinId = 1000;
constexpr int kMaxId = 9999;

}  // namespace

TorrentDownloaderFallback::TorrentDownloaderFallback(std::string download_dir, std::string program_dir)
    : program_dir_(program_dir.empty() ? platform::exe_dir() : std::move(program_dir)),
      random_(std::random_device{}()) {
    // Given before load_settings, which compares the folder it finds afterwards with this one.
    settings_.download_dir = std::move(download_dir);
    settings_.auto_seeding_duration = 0;
    // Inside a constructor these virtual calls resolve to this class's own versions, so a derived
    // override would not run here.
    load_settings();
    pending_tasks_ = load_tasks();
}

// The caller holds lock_, so that the kept entry and the table change as one. The returned
// generation is what write_tasks must be given to get this state onto the disk.
std::uint64_t TorrentDownloaderFallback::keep_entry_locked(const std::string& download_id, const Json& record) {
    // The simulation saves every task under the engine's folder, whatever
    // folder the task was added with.
    Json entry = store::saved_task(download_id, record, settings_.download_dir);
    // Only the saved entry is overridden. A task added with folder A while the engine's folder is
    // B is saved with B, while its record in downloads_ still says A.
    entry["save_path"] = settings_.download_dir;
    return tasks_file_.keep(download_id, entry);
}

// The generations are dropped, so this alone does not touch the file; the rebuilt entries go out
// with a later write.
void TorrentDownloaderFallback::keep_all_entries_locked() {
    for (const auto& [id, record] : downloads_) keep_entry_locked(id, record);
}

// A failed write is only logged: the callers still report success, and the change stays in the
// table. program_dir_ is read without the lock because nothing changes it after construction.
void TorrentDownloaderFallback::write_tasks(std::uint64_t generation) {
    std::string error;
    if (!tasks_file_.write(store::tasks_file(program_dir_), generation, &error)) {
        console_line("[错误] Fallback save_tasks 失败: " + error);
    }
}

// For "magnet:?xt=x&dn=My+File%20A&tr=y" the value runs from after "dn=" to the next '&', and
// decoding, replacing '+' and trimming give "My File A". A missing or blank name gives the
// placeholder, so the result is never empty.
std::string TorrentDownloaderFallback::name_from_magnet(const std::string& magnet_link) {
    const std::size_t at = magnet_link.find("dn=");
    if (at == std::string::npos) return "未知文件";
    const std::size_t start = at + 3;
    const std::size_t end = magnet_link.find('&', start);
    // Without a following '&' the count stays npos, and substr then takes everything to the end of
    // the link.
    std::string name =
        percent_decode_utf8(std::string_view(magnet_link).substr(start, end == std::string::npos ? end : end - start));
    for (char& c : name) {
        if (c == '+') c = ' ';
    }
    name = trim(name);
    return name.empty() ? "未知文件" : name;
}

MagnetAddResult TorrentDownloaderFallback::add_magnet(const std::string& magnet_link,
                                                      const std::optional<std::string>& download_dir) {
    std::uint64_t generation = 0;
    MagnetAddResult result = add_record(magnet_link, download_dir, &generation);
    // generation is set only when a task was added, so a refused link writes nothing. add_record
    // has released the lock by now.
    if (result.id) write_tasks(generation);
    return result;
}

// Leaves the writing to the caller so that restore_tasks can add many tasks and write once. On
// failure the result has an error and no id, and *generation keeps its earlier value.
MagnetAddResult TorrentDownloaderFallback::add_record(const std::string& magnet_link,
                                                      const std::optional<std::string>& download_dir,
                                                      std::uint64_t* generation) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    MagnetAddResult result;
    // With all 9000 ids taken the drawing loop below could not end, so a full table is refused
    // first.
    if (downloads_.size() >= static_cast<std::size_t>(kMaxId - kMinId + 1)) {
        result.error = "模拟任务数已满";
        return result;
    }
    // A drawn id that a task already holds is drawn again, so no task is replaced.
    std::string id;
    // Ends only when a free id comes up, so a source set through set_random_source must not repeat
    // a held id for ever. The id of a removed task may be drawn again.
    do {
        id = "test_" + std::to_string(draw(kMinId, kMaxId));
    } while (downloads_.contains(id));

    Json record = Json::object();
    record["magnet"] = magnet_link;
    record["status"] = "downloading";
    record["progress"] = 0.0;
    record["download_rate"] = 0;
    record["upload_rate"] = 0;
    record["name"] = name_from_magnet(magnet_link);
    record["size"] = draw(kMinSize, kMaxSize);
    record["num_peers"] = 0;
    record["seeds"] = 0;
    // An absent or empty folder means the engine's own folder.
    record["save_path"] = (download_dir && !download_dir->empty()) ? *download_dir : settings_.download_dir;
    *generation = keep_entry_locked(id, downloads_.set(id, std::move(record)));
    result.id = id;
    result.outcome = MagnetAddOutcome::added;
    return result;
}

void TorrentDownloaderFallback::set_random_source(RandomSource source) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    random_source_ = std::move(source);
}

// Called with lock_ held, because random_ changes with each draw. Both bounds can come up:
// draw(1000, 9999) may give 1000 as well as 9999.
std::int64_t TorrentDownloaderFallback::draw(std::int64_t lo, std::int64_t hi) {
    if (random_source_) return random_source_(lo, hi);
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(random_);
}

DownloadStatus TorrentDownloaderFallback::get_download_status(const std::string& download_id) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (const Json* record = downloads_.find(download_id)) return *record;
    // An unknown id is reported as an object whose "error" member is set, so callers must look for
    // that member before reading the others.
    return Json{{"error", "不存在"}};
}

DownloadTable TorrentDownloaderFallback::get_all_downloads() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return downloads_;
}

// Shared by pause and resume. It does not look at the old status, so pausing a paused task writes
// again.
bool TorrentDownloaderFallback::set_status(const std::string& download_id, const char* status) {
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        Json* record = downloads_.find(download_id);
        // An unknown id counts as success and writes nothing, unlike remove_download, which
        // returns false for it.
        if (!record) return true;
        (*record)["status"] = status;
        generation = keep_entry_locked(download_id, *record);
    }
    // Outside the block above, so that other threads can use the table while this one waits for
    // the disk.
    write_tasks(generation);
    return true;
}

bool TorrentDownloaderFallback::pause_download(const std::string& download_id) {
    return set_status(download_id, "paused");
}

bool TorrentDownloaderFallback::resume_download(const std::string& download_id) {
    return set_status(download_id, "downloading");
}

// The flag for deleting files is ignored, since the simulation downloads none.
bool TorrentDownloaderFallback::remove_download(const std::string& download_id, bool /*delete_files*/) {
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!downloads_.erase(download_id)) return false;
        // Dropped under the same lock hold as the erase, so no other change can slip in between
        // the table and the kept entries.
        generation = tasks_file_.drop(download_id);
    }
    write_tasks(generation);
    return true;
}

bool TorrentDownloaderFallback::set_speed_limit(std::int64_t download_kb, std::int64_t upload_kb) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Stored as given: the simulation applies no limit.
    settings_.download_rate_limit = kb_to_bytes(download_kb);
    // Both limits are held in bytes although the arguments are in KB.
    settings_.upload_rate_limit = kb_to_bytes(upload_kb);
    return true;
}

bool TorrentDownloaderFallback::set_seeding_config(int auto_seeding_duration) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    settings_.auto_seeding_duration = auto_seeding_duration;
    return true;
}

// No value leaves the present trackers alone; a given one replaces them whole. Either way the
// result is true.
bool TorrentDownloaderFallback::save_private_trackers(const std::optional<Json>& trackers) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (trackers) settings_.private_trackers = *trackers;
    return true;
}

Json TorrentDownloaderFallback::load_settings() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A copy, because the next call may overwrite the folder in settings_. Entries embed the
    // folder, so they are rebuilt only when it differs.
    const std::string folder = settings_.download_dir;
    Json loaded = store::load_settings_simulation(program_dir_, settings_);
    if (settings_.download_dir != folder) keep_all_entries_locked();
    return loaded;
}

// Takes a snapshot under the lock and writes it afterwards, so a slow disk does not block the
// other methods.
void TorrentDownloaderFallback::save_settings() {
    store::SettingsFields fields;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        fields = settings_;
    }
    std::string error;
    if (!store::write_settings_file(program_dir_, fields, &error)) {
        console_line("[错误] _TorrentDownloaderFallback 保存设置失败: " + error);
    }
}

void TorrentDownloaderFallback::save_tasks() {
    // Written also when nothing changed since the last write: the file is
    // rewritten from the table, whatever was put in its place meanwhile.
    write_tasks(tasks_file_.touch());
}

// Only reads and returns the file's content; neither downloads_ nor pending_tasks_ is changed.
Json TorrentDownloaderFallback::load_tasks() {
    return store::load_tasks_file(program_dir_, store::simulation_voice());
}

// Each entry has its own try block, so a bad one is logged and the rest go on: three entries of
// which one throws give a result of 2 and a single write. Restored tasks are new records with a
// fresh id and size, the status "downloading" and zero progress.
int TorrentDownloaderFallback::restore_tasks(const Json& tasks) {
    int restored = 0;
    std::uint64_t generation = 0;
    for (const Json& entry : store::task_entries(tasks)) {
        try {
            // The skip rules come before the members they do not read are
            // checked: a finished entry is passed over silently whatever it holds.
            if (store::restore_skip_rule(entry) != store::SkipRule::none) continue;
            const store::SavedTaskView task = store::read_saved_task(entry);
            const std::optional<std::string> folder =
                task.save_path.empty() ? std::nullopt : std::optional<std::string>(task.save_path);
            // The file is written once, after the last entry.
            if (const auto id = add_record(task.magnet, folder, &generation).id) {
                ++restored;
                console_line("[恢复] 已恢复BT任务: " + task.name + " (" + *id + ")");
            }
        } catch (const std::exception& e) {
            console_line(std::string("[恢复] 恢复BT任务失败: ") + e.what());
        }
    }
    // With nothing restored generation is still 0 and the file is left as it is.
    if (restored > 0) {
        write_tasks(generation);
        console_line("[恢复] 共恢复 " + std::to_string(restored) + " 个BT任务");
    }
    return restored;
}

Json TorrentDownloaderFallback::pending_tasks() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return pending_tasks_;
}

// Replaces the parked list in memory only; no task is added and no file is written.
void TorrentDownloaderFallback::set_pending_tasks(const Json& tasks) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    pending_tasks_ = tasks;
}

std::string TorrentDownloaderFallback::download_dir() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return settings_.download_dir;
}

// The same folder again returns early and spares the rebuild. Records already in the table keep
// their own save_path; only their saved entries take the new folder.
void TorrentDownloaderFallback::set_download_dir(const std::string& folder) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (settings_.download_dir == folder) return;
    settings_.download_dir = folder;
    keep_all_entries_locked();
}

std::vector<std::string> TorrentDownloaderFallback::download_ids() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return downloads_.keys();
}

Json TorrentDownloaderFallback::private_trackers() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return settings_.private_trackers;
}

void TorrentDownloaderFallback::set_private_trackers(const Json& trackers) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    settings_.private_trackers = trackers;
}

int TorrentDownloaderFallback::auto_seeding_duration() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return settings_.auto_seeding_duration;
}

void TorrentDownloaderFallback::set_auto_seeding_duration(int value) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    settings_.auto_seeding_duration = value;
}

std::int64_t TorrentDownloaderFallback::download_rate_limit() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return settings_.download_rate_limit;
}

std::int64_t TorrentDownloaderFallback::upload_rate_limit() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return settings_.upload_rate_limit;
}

std::string TorrentDownloaderFallback::get_bt_tasks_file() const { return path_to_utf8(store::tasks_file(program_dir_)); }

}  // namespace sorvane
