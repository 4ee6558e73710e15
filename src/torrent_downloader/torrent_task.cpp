/*
 * Turns the engine's live record of a magnet task into the forms others read: the full status
 * copy, its entry in the task file, and a reduced status for a dead handle. saved_entry runs
 * to_status through the store's saved_task and entry_text and keeps the result in the task, so it
 * is the one function here that changes a record. The remaining functions read libtorrent
 * metadata, info-hashes and handles without touching a task.
 */
#include "torrent_downloader/torrent_task.h"

#include "platform/app.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

namespace {

std::string hex_of(const char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // char may be signed, so without this cast a byte such as 0xaf could turn negative and
        // index before the table. As unsigned it gives digits[10] and digits[15], "af".
        const auto byte = static_cast<unsigned char>(data[i]);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

}  // namespace

DownloadStatus to_status(const TorrentTask& task) {
    // Built in place in record order: every key is new, so no key is looked
    // up, and the members' storage is taken once.
    Json record = Json::object();
    auto& members = record.get_ref<Json::object_t&>();
    // Ten unconditional members plus one for each optional that is set. Keep the count in step
    // with the calls below, and each key unique: emplace_back does not look for an existing name,
    // so a repeated one would stand twice.
    members.reserve(10 + (task.seeding_start_time ? 1 : 0) + (task.seeding_stopped ? 1 : 0) +
                    (task.completed_time ? 1 : 0));
    members.emplace_back("magnet", task.magnet);
    members.emplace_back("save_path", task.save_path);
    members.emplace_back("status", task.status);
    members.emplace_back("progress", task.progress);
    members.emplace_back("download_rate", task.download_rate);
    members.emplace_back("upload_rate", task.upload_rate);
    members.emplace_back("name", task.name);
    members.emplace_back("size", task.size);
    members.emplace_back("num_peers", task.num_peers);
    members.emplace_back("seeds", task.seeds);
    // These tests ask whether the value was set, not what it is: a seeding_stopped holding false
    // is still written.
    if (task.seeding_start_time) members.emplace_back("seeding_start_time", *task.seeding_start_time);
    if (task.seeding_stopped) members.emplace_back("seeding_stopped", *task.seeding_stopped);
    if (task.completed_time) members.emplace_back("completed_time", *task.completed_time);
    return record;
}

store::EntryText saved_entry(const std::string& download_id, TorrentTask& task, const std::string& download_dir) {
    // The values the entry shows besides the magnet link and the folder,
    // which a record never changes.
    const SavedEntry* kept = task.saved.get();
    // Rates, peers and the seeding start are left out because the entry does not show them. A new
    // field in saved_task that can change must also go into SavedEntry and this comparison, or its
    // changes would never reach the file. download_id is not compared either, so a task has to
    // keep the same id between calls.
    if (kept && kept->status == task.status && kept->progress == task.progress && kept->name == task.name &&
        kept->size == task.size && kept->seeding_stopped == task.seeding_stopped &&
        kept->completed_time == task.completed_time) {
        return kept->text;
    }
    auto entry = std::make_shared<SavedEntry>();
    entry->status = task.status;
    entry->progress = task.progress;
    entry->name = task.name;
    entry->size = task.size;
    entry->seeding_stopped = task.seeding_stopped;
    entry->completed_time = task.completed_time;
    entry->text = store::entry_text(store::saved_task(download_id, to_status(task), download_dir));
    // The old entry is replaced, not edited: lists staged for writing may still share its text.
    task.saved = entry;
    return entry->text;
}

DownloadStatus dead_handle_status(const TorrentTask& task, const std::string& download_dir) {
    Json record = Json::object();
    record["save_path"] = task.save_path.empty() ? download_dir : task.save_path;
    record["name"] = task.name;
    record["status"] = task.status.empty() ? std::string("unknown") : task.status;
    record["progress"] = task.progress;
    // Present here even when never set, as false, whereas to_status leaves the key out.
    record["seeding_stopped"] = task.stopped();
    record["size"] = task.size;
    record["error"] = "下载句柄无效";
    return record;
}

std::vector<std::string> torrent_file_list(const lt::torrent_info& info) {
    std::vector<std::string> files;
    const lt::file_storage& storage = info.files();
    for (const lt::file_index_t i : storage.file_range()) {
        if (storage.pad_file_at(i)) continue;
        files.push_back(storage.file_path(i));
    }
    return files;
}

std::string info_hash_text(const lt::info_hash_t& hashes) {
    // v1 is tested first, so a hybrid torrent is named by its 40-digit v1 hash. With neither hash
    // the text is empty.
    if (hashes.has_v1()) return hex_of(hashes.v1.data(), hashes.v1.size());
    if (hashes.has_v2()) return hex_of(hashes.v2.data(), hashes.v2.size());
    return {};
}

bool handle_valid(const lt::torrent_handle& handle) {
    try {
        return handle.is_valid();
    } catch (...) {
        return false;
    }
}

double unix_time_now() { return platform::wall_now(); }

}  // namespace sorvane
