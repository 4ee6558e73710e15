#pragma once

// The BitTorrent engines' files in the program directory: the settings file,
// the task file and the private tracker list. Nothing here needs the
// BitTorrent library, so the real engine and the simulation engine share it.
// None of it locks: callers hold their engine's lock around these calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/download_status.h"
#include "core/rate_limit.h"

namespace sorvane::store {

std::filesystem::path settings_file(const std::string& program_dir);  // .settings.json
std::filesystem::path tasks_file(const std::string& program_dir);     // .tasks.json
std::filesystem::path trackers_file(const std::string& program_dir);  // private_trackers.json

// ---- Settings file -------------------------------------------------------

// The real engine's limits until settings say otherwise, in bytes per second.
constexpr std::int64_t kDefaultDownloadLimit = 52428800;  // 51200 KB/s
constexpr std::int64_t kDefaultUploadLimit = 1048576;     // 1024 KB/s

// The engine fields the settings file mirrors. Limits in bytes per second.
struct SettingsFields {
    std::string download_dir;
    std::int64_t download_rate_limit = 0;
    std::int64_t upload_rate_limit = 0;
    int auto_seeding_duration = -1;
    Json private_trackers = Json::array();
};

// The record written: download_rate_limit, upload_rate_limit (KB/s, rounded
// down), auto_seeding_duration, download_dir, private_trackers (unconverted).
Json settings_record(const SettingsFields& fields);

// Creates the program directory and writes the record atomically (mode 0600:
// tracker URLs carry passkeys). False with `error` set on failure.
bool write_settings_file(const std::string& program_dir, const SettingsFields& fields, std::string* error);

// The parsed file, or none when it is missing, unreadable or not JSON.
std::optional<Json> read_settings_file(const std::string& program_dir);

// The real engine's rules: download_dir (non-empty text), the limits (absent
// -> 0, null -> 52428800 / 1048576, else KB/s x 1024), auto_seeding_duration
// (then `seeding` is called with it), private_trackers (non-empty array).
// Stops at the first member that cannot be applied; earlier ones stay applied.
void apply_settings_engine(const Json& parsed, SettingsFields& fields, const std::function<void(int)>& seeding);

// The simulation engine's rules: download_dir (non-empty), limits (absent ->
// 0), auto_seeding_duration (absent -> -1), private_trackers (absent -> []).
void apply_settings_simulation(const Json& parsed, SettingsFields& fields);

// The whole load of each engine: the real one first creates the program
// directory. Both return the parsed value as read (an empty object when the
// file is missing, unreadable or not JSON) and never throw or print.
Json load_settings_engine(const std::string& program_dir, SettingsFields& fields,
                          const std::function<void(int)>& seeding);
Json load_settings_simulation(const std::string& program_dir, SettingsFields& fields);

// ---- Task file -------------------------------------------------------------

// One SavedTask from a live record, by the real engine's rules.
Json saved_task(const std::string& download_id, const Json& record, const std::string& download_dir);

// Writes the array atomically to .tasks.json. False with `error` on failure.
bool write_tasks_file(const std::string& program_dir, const Json& tasks, std::string* error);
// The same for the file's text (see task_file_writer.h), written alike.
bool write_tasks_text(const std::string& program_dir, const std::string& text, std::string* error);

// Console tags of the two engines' load_tasks lines.
struct TaskFileVoice {
    std::string find_prefix;     // "[加载] load_tasks 查找文件: "
    std::string success_prefix;  // "[加载] load_tasks 成功, 共 "
    std::string error_prefix;    // "[错误] load_tasks 失败: "
};
TaskFileVoice engine_voice();
TaskFileVoice simulation_voice();

// Reads .tasks.json with its console lines: the parsed value (an array, an
// object or a text are returned as parsed), [] when missing or unreadable.
Json load_tasks_file(const std::string& program_dir, const TaskFileVoice& voice);

// What the restore reads of one entry. Throws std::runtime_error for an entry
// that is not an object or a member of the wrong type.
struct SavedTaskView {
    std::string status;
    std::string name = "未知";
    double progress = 0.0;
    bool seeding_stopped = false;
    std::string magnet;
    std::string save_path;
};
SavedTaskView read_saved_task(const Json& entry);

// The entries a restore walks: an array's elements; for an object its member
// names and for a text its characters (none of which is a task).
std::vector<Json> task_entries(const Json& tasks);

// The restore's skip rules, tested in order on one entry. Each rule reads its
// member only when the rules before it did not hold, so a member of the wrong
// type fails the entry (std::runtime_error) only when a rule reaches it.
enum class SkipRule { none, seeding_stopped, completed, progress, no_magnet };
SkipRule restore_skip_rule(const Json& entry);

// The real engine's restore loop with its console lines; `add` is the
// engine's add_magnet_link (none as folder: the engine's own).
using AddMagnetFn =
    std::function<std::optional<std::string>(const std::string& magnet, const std::optional<std::string>& folder)>;
int restore_engine_tasks(const Json& tasks, const AddMagnetFn& add);

// ---- Private tracker list --------------------------------------------------

// An entry is a record {name, url, enabled} or a plain text standing for an
// enabled tracker with that URL; any other value names no tracker.
std::string tracker_entry_url(const Json& entry);  // trimmed; "" when none
bool tracker_entry_enabled(const Json& entry);

// URLs of the enabled entries with a non-blank URL, in list order.
std::vector<std::string> enabled_tracker_urls(const Json& list);

// A new torrent's trackers: the enabled private URLs, then the public
// trackers, each URL once, in that order.
std::vector<std::string> build_tracker_list(const Json& private_list, const std::vector<std::string>& public_trackers);

// "http://", "https://" or "udp://", case-sensitive, after trimming.
bool tracker_url_scheme_ok(const std::string& url);

// The file's `trackers` array, entries unchanged; [] on any failure.
Json load_private_trackers_file(const std::string& program_dir);

// Writes {"version": 1, "trackers": list} atomically (mode 0600).
bool save_private_trackers_file(const std::string& program_dir, const Json& list);

// In-memory edits of the list; the caller saves after a true result.
bool add_tracker_entry(Json& list, const std::string& name, const std::string& url, bool enabled);
bool remove_tracker_entry(Json& list, long long index);
// Returns false for an index out of range, a URL without an accepted scheme
// (a name given with it stays changed) or an entry held as plain text.
bool update_tracker_entry(Json& list, long long index, const std::optional<std::string>& name,
                          const std::optional<std::string>& url, const std::optional<bool>& enabled);

}  // namespace sorvane::store
