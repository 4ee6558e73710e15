/*
 * Shapes live task records into the entries of .tasks.json, reads that file back and restores its
 * tasks into the engine. On restore, the parsed value is split into entries, each entry is tested
 * against the skip rules, and those left are read in full and handed to the engine's add callback.
 * The member readers throw for a value of the wrong type, and the restore loop catches this per
 * entry, so one bad entry does not stop the others.
 */
#include <stdexcept>
#include <system_error>

#include "core/console.h"
#include "core/format.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "torrent_store/torrent_store.h"

namespace sorvane::store {

namespace {

// Null and absent both give nullptr, so callers apply their fallback to either. The pointer refers
// into the given object and must not outlive it.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// The key goes into the message because the restore loop prints it as the reason the entry failed.
std::string text_member(const Json& entry, const char* key, const std::string& fallback) {
    const Json* v = member(entry, key);
    if (!v) return fallback;
    if (!v->is_string()) throw std::runtime_error(std::string(key) + " 不是文本");
    return v->get<std::string>();
}

std::string one_decimal(double value) { return fixed_decimals(value, 1); }

// What the task file holds is counted like a length: members of an object,
// characters of a text, elements of an array. Other values have no length.
std::size_t entry_count(const Json& parsed) {
    if (parsed.is_array() || parsed.is_object()) return parsed.size();
    if (parsed.is_string()) return utf8_length(parsed.get_ref<const std::string&>());
    // Null, a number or a boolean ends here. load_tasks_file calls this inside its try block, so
    // such a file yields the error line and an empty array.
    throw std::runtime_error("任务文件的内容不是列表 (" + std::string(parsed.type_name()) + ")");
}

}  // namespace

std::filesystem::path tasks_file(const std::string& program_dir) { return path_from_utf8(program_dir) / ".tasks.json"; }

Json saved_task(const std::string& download_id, const Json& record, const std::string& download_dir) {
    const bool stopped = js_bool(record, "seeding_stopped");
    Json out = Json::object();
    out["download_id"] = download_id;
    out["magnet"] = js_text(record, "magnet");
    // A stopped task is saved as completed whatever its live status says, for example "seeding".
    out["status"] = stopped ? std::string("completed") : js_text(record, "status", "unknown");
    out["progress"] = js_number(record, "progress", 0.0);
    out["name"] = js_text(record, "name", "未知");
    out["size"] = js_int(record, "size", 0);
    const Json* save_path = record.is_object() ? member(record, "save_path") : nullptr;
    // The fallback covers an absent, null or non-text folder, but not an empty text, which is
    // stored as it is. The restore later reads an empty folder as none given.
    out["save_path"] = (save_path && save_path->is_string()) ? save_path->get<std::string>() : download_dir;
    out["seeding_stopped"] = stopped;
    const Json* completed = record.is_object() ? member(record, "completed_time") : nullptr;
    // The key is written even without a time, then as null. A whole number is turned into a
    // double, so 5 is stored as 5.0.
    out["completed_time"] = (completed && completed->is_number()) ? Json(completed->get<double>()) : Json(nullptr);
    return out;
}

bool write_tasks_file(const std::string& program_dir, const Json& tasks, std::string* error) {
    // Magnet links carry tracker passkeys: the file is the owner's alone.
    return write_json_atomic(tasks_file(program_dir), tasks, error, FileAccess::owner_only);
}

// The same file, written the same way as write_tasks_file, from its text.
bool write_tasks_text(const std::string& program_dir, const std::string& text, std::string* error) {
    return write_json_text_atomic(tasks_file(program_dir), text, error, FileAccess::owner_only);
}

TaskFileVoice engine_voice() {
    return {"[加载] load_tasks 查找文件: ", "[加载] load_tasks 成功, 共 ", "[错误] load_tasks 失败: "};
}

TaskFileVoice simulation_voice() {
    return {"[加载] Fallback load_tasks 查找文件: ", "[加载] Fallback load_tasks 成功, 共 ",
            "[错误] Fallback load_tasks 失败: "};
}

Json load_tasks_file(const std::string& program_dir, const TaskFileVoice& voice) {
    const auto file = tasks_file(program_dir);
    std::error_code ec;
    // With the error code a failed check does not throw but counts as not existing, so the line
    // below reports the file as absent and the result is an empty array.
    const bool exists = std::filesystem::exists(file, ec);
    console_line(voice.find_prefix + path_to_utf8(file) + ", 存在: " + true_false(exists));
    if (!exists) return Json::array();
    try {
        Json parsed;
        std::string error;
        // Rethrown so that a read failure and content of the wrong kind share the one error line
        // below.
        if (!read_json_file(file, parsed, &error)) throw std::runtime_error(error);
        const std::size_t count = entry_count(parsed);
        console_line(voice.success_prefix + std::to_string(count) + " 个任务");
        return parsed;
    } catch (const std::exception& e) {
        console_line(voice.error_prefix + e.what());
        return Json::array();
    }
}

namespace {

void require_object(const Json& entry) {
    if (!entry.is_object()) throw std::runtime_error(std::string("任务条目不是对象: ") + json_kind_text(entry));
}

// Looks the key up directly instead of through member(), so only an absent progress means 0. A
// null is not a number and throws, whereas null in the other members counts as absent.
double progress_member(const Json& entry) {
    auto progress = entry.find("progress");
    if (progress == entry.end()) return 0.0;
    if (!progress->is_number()) throw std::runtime_error("progress 不是数字");
    return progress->get<double>();
}

// Only a real boolean is accepted: 1 or the text "true" throws instead of counting as stopped.
bool stopped_member(const Json& entry) {
    const Json* stopped = member(entry, "seeding_stopped");
    if (!stopped) return false;
    if (!stopped->is_boolean()) throw std::runtime_error("seeding_stopped 不是布尔值");
    return stopped->get<bool>();
}

// A member as the check line shows it: a text as itself, a boolean as
// True/False, anything else as JSON.
std::string shown(const Json& entry, const char* key, const char* fallback) {
    // No type is rejected here, so the check line can show the very value that makes the entry
    // fail afterwards: a name of 12 is printed as 12, and read_saved_task then throws for it.
    const Json* it = member(entry, key);
    if (!it) return fallback;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return true_false(it->get<bool>());
    return it->dump();
}

}  // namespace

// Checks every member it reads, including name and save_path, which the skip rules never look at.
// An entry that passes restore_skip_rule can therefore still throw here.
SavedTaskView read_saved_task(const Json& entry) {
    require_object(entry);
    SavedTaskView view;
    view.status = text_member(entry, "status", "");
    view.name = text_member(entry, "name", "未知");
    view.progress = progress_member(entry);
    view.seeding_stopped = stopped_member(entry);
    view.magnet = text_member(entry, "magnet", "");
    view.save_path = text_member(entry, "save_path", "");
    return view;
}

SkipRule restore_skip_rule(const Json& entry) {
    require_object(entry);
    // The order decides between skipping and failing: with seeding_stopped true and a progress of
    // "x" the entry is skipped, because progress is never read. With seeding_stopped false and no
    // completed status the same progress throws.
    if (stopped_member(entry)) return SkipRule::seeding_stopped;
    if (text_member(entry, "status", "") == "completed") return SkipRule::completed;
    // Progress is in percent and the bound is included: 99.9 is skipped, 99.8 goes on to the
    // magnet test.
    if (progress_member(entry) >= 99.9) return SkipRule::progress;
    if (text_member(entry, "magnet", "").empty()) return SkipRule::no_magnet;
    return SkipRule::none;
}

// A number, boolean or null gives an empty list. Names and characters become text entries, which
// require_object later rejects, so they are counted as failed tasks instead of vanishing.
std::vector<Json> task_entries(const Json& tasks) {
    std::vector<Json> entries;
    if (tasks.is_array()) {
        entries.assign(tasks.begin(), tasks.end());
    } else if (tasks.is_object()) {
        for (auto it = tasks.begin(); it != tasks.end(); ++it) entries.emplace_back(it.key());
    } else if (tasks.is_string()) {
        const std::string& text = tasks.get_ref<const std::string&>();
        for (std::size_t pos = 0; pos < text.size();) {
            // Takes one whole character, which can be several bytes: for "未" pos moves on by 3.
            // The size has to be added before the move below empties ch, and the loop ends only
            // because each step takes at least one byte.
            std::string ch = utf8_prefix(std::string_view(text).substr(pos), 1);
            pos += ch.size();
            entries.emplace_back(std::move(ch));
        }
    }
    return entries;
}

int restore_engine_tasks(const Json& tasks, const AddMagnetFn& add) {
    // A rule that holds counts as skipped, an id from add as restored, and no id or a caught
    // exception as failed.
    int restored = 0, skipped = 0, failed = 0;
    for (const Json& entry : task_entries(tasks)) {
        try {
            // The check line comes first and shows the members as they are;
            // a member of the wrong type fails the entry after it.
            require_object(entry);
            const std::string name = shown(entry, "name", "未知");
            console_line("[恢复] 检查任务: name=" + name + ", status=" + shown(entry, "status", "") +
                         ", progress=" + shown(entry, "progress", "0.0") +
                         ", seeding_stopped=" + shown(entry, "seeding_stopped", "False") +
                         ", magnet=" + (shown(entry, "magnet", "").empty() ? "无" : "有") +
                         ", save_path=" + shown(entry, "save_path", ""));
            // Stays null when no rule holds, which is what lets the entry through to the add
            // below.
            const char* skip_line = nullptr;
            switch (restore_skip_rule(entry)) {
                case SkipRule::seeding_stopped: skip_line = "[恢复] 跳过(seeding_stopped): "; break;
                case SkipRule::completed: skip_line = "[恢复] 跳过(completed): "; break;
                case SkipRule::progress: skip_line = "[恢复] 跳过(progress>=99.9%): "; break;
                case SkipRule::no_magnet: skip_line = "[恢复] 跳过(无magnet): "; break;
                case SkipRule::none: break;
            }
            if (skip_line) {
                console_line(skip_line + name);
                ++skipped;
                continue;
            }
            const SavedTaskView task = read_saved_task(entry);
            // An empty folder is passed as nullopt, so that the engine's own folder is used
            // instead of an empty path.
            const std::optional<std::string> folder =
                task.save_path.empty() ? std::nullopt : std::optional<std::string>(task.save_path);
            // The call sits inside the try block, so a std::exception from the engine costs this
            // entry only. A result without an id is the engine's refusal without an exception, and
            // gets its own line.
            const auto id = add(task.magnet, folder);
            if (id) {
                ++restored;
                console_line("[恢复] BT任务已恢复: " + task.name + " (" + *id + ", 进度: " + one_decimal(task.progress) +
                             "%)");
            } else {
                ++failed;
                console_line("[恢复] BT任务恢复失败(add返回None): " + task.name);
            }
        } catch (const std::exception& e) {
            ++failed;
            console_line(std::string("[恢复] BT任务恢复异常: ") + e.what());
        }
    }
    // With no entries at all, no summary is printed.
    if (restored + skipped + failed > 0) {
        console_line("[恢复] 恢复结果 - 成功:" + std::to_string(restored) + ", 跳过:" + std::to_string(skipped) +
                     ", 失败:" + std::to_string(failed));
    }
    // Callers learn only the number restored; skipped and failed entries show up on the console
    // alone.
    return restored;
}

}  // namespace sorvane::store
