// The HTTP task file `.http_tasks.json` in the program directory.

#include <set>
#include <stdexcept>

#include "core/console.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "http_downloader/file_io.h"
#include "http_downloader/file_naming.h"
#include "http_downloader/http_downloader.h"
#include "platform/app.h"

namespace sorvane {

std::filesystem::path HTTPDownloader::get_tasks_file() const { return program_dir_ / ".http_tasks.json"; }

void HTTPDownloader::save_tasks() {
    // Written also when nothing changed since the last write: the file is
    // rewritten from the table, whatever was put in its place meanwhile.
    write_staged_tasks(tasks_file_.touch());
}

Json HTTPDownloader::saved_record(const HTTPTask& task) const {
    Json e = Json::object();
    e["download_id"] = task.id;
    e["url"] = task.url;
    e["filename"] = task.filename;
    e["save_path"] = task.save_path.empty() ? path_to_utf8(download_dir_) : task.save_path;
    e["file_path"] = task.file_path;
    e["temp_path"] = task.temp_path;
    e["total_size"] = task.total_size;
    e["downloaded_size"] = task.downloaded_size;
    e["status"] = task.status.empty() ? std::string("unknown") : task.status;
    e["progress"] = task.progress;
    e["supports_resume"] = task.supports_resume;
    // Written only when known, so a task without one is saved as before.
    if (!task.if_range.empty()) e["if_range"] = task.if_range;
    return e;
}

void HTTPDownloader::task_changed_locked(HTTPTask& task) {
    task.status_copy = std::make_shared<const Json>(snapshot(task));
    tasks_file_.keep(task.id, saved_record(task));
}

std::uint64_t HTTPDownloader::stage_tasks_locked() { return tasks_file_.generation(); }

void HTTPDownloader::write_staged_tasks(std::uint64_t generation) {
    std::string error;
    // URLs may carry a user's password: the file is the owner's alone.
    if (!tasks_file_.write(get_tasks_file(), generation, &error, FileAccess::owner_only)) {
        console_line("[错误] HTTP save_tasks 失败: " + error);
    }
}

Json HTTPDownloader::load_tasks() {
    // Only the program directory holds the task file: a download that happens
    // to be named like it in the download folder is never read as one.
    const std::filesystem::path file = get_tasks_file();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Json::array();
    Json value;
    std::string error;
    if (!read_json_file(file, value, &error)) {
        console_line("[错误] HTTP load_tasks 失败: " + error);
        return Json::array();
    }
    return value;
}

int HTTPDownloader::restore_tasks(const Json& tasks) {
    int restored = 0;
    if (!tasks.is_array()) {
        if (!tasks.is_null()) console_line("[恢复] HTTP任务文件内容不是列表，未恢复任务");
        return 0;
    }
    for (const Json& entry : tasks) {
        try {
            if (!entry.is_object()) throw std::runtime_error(std::string("任务条目不是对象: ") + json_kind_text(entry));
            const std::string status = js_text(entry, "status");
            if (status == "completed") continue;
            const std::string url = js_text(entry, "url");
            const std::string filename = js_text(entry, "filename");
            std::string save_path = js_text(entry, "save_path");
            if (url.empty()) continue;
            const std::string temp_path_str = js_text(entry, "temp_path");
            if (temp_path_str.empty()) continue;

            // The task's paths follow from its folder and a safe name; an entry
            // whose stored paths say otherwise is not trusted with any file.
            if (save_path.empty()) save_path = path_to_utf8(download_dir_);
            if (!http_naming::is_safe_filename(filename)) {
                throw std::runtime_error("文件名无效: " + filename);
            }
            const std::filesystem::path folder = folder_path(save_path);
            const std::string file_path = path_to_utf8(folder / path_from_utf8(filename));
            const std::string temp_path = path_to_utf8(http_naming::temp_path_for(folder, filename));
            const std::string stored_file = js_text(entry, "file_path");
            if (temp_path_str != temp_path || (!stored_file.empty() && stored_file != file_path)) {
                throw std::runtime_error("任务文件中的路径与文件名不符: " + temp_path_str);
            }

            // Partial data is the temporary file or, before their merge, the range files.
            bool has_data = http_io::file_size_or_missing(path_from_utf8(temp_path)) >= 0;
            for (int i = 0; i < MAX_CONNECTIONS && !has_data; ++i) {
                has_data = http_io::file_size_or_missing(http_naming::range_file_path(temp_path, i)) >= 0;
            }
            if (!has_data) {
                console_line("[恢复] 跳过HTTP任务（临时文件不存在）: " + filename);
                continue;
            }

            std::string download_id = js_text(entry, "download_id");
            if (download_id.empty()) download_id = make_download_id(url);

            HTTPTask task;
            task.id = download_id;
            task.url = url;
            task.filename = filename;
            task.save_path = save_path;
            task.file_path = file_path;
            task.temp_path = temp_path;
            task.total_size = js_int(entry, "total_size");
            task.downloaded_size = js_int(entry, "downloaded_size");
            // Kept as stored, integer or not, as the list shows it.
            if (const auto it = entry.find("progress"); it != entry.end() && it->is_number()) task.progress = *it;
            task.status = "paused";
            task.speed = 0;
            task.start_time = platform::wall_now();
            task.supports_resume = js_bool(entry, "supports_resume");
            // Absent in files of older versions; a value that is no plain
            // header text is not sent.
            if (const std::string v = js_text(entry, "if_range"); usable_validator(v)) task.if_range = v;

            std::lock_guard<std::mutex> guard(lock_);
            if (downloads_.contains(download_id) || pending_ids_.count(download_id)) continue;
            // Two tasks never share a file, also when a task file was edited to say so.
            if (path_held_locked(task.file_path) || path_held_locked(task.temp_path)) {
                throw std::runtime_error("文件已属于另一个任务: " + filename);
            }
            store_task_locked(std::move(task));
            ++restored;
            console_line("[恢复] 已恢复HTTP任务: " + filename + " (" + download_id + ")");
        } catch (const std::exception& e) {
            console_line(std::string("[恢复] 恢复HTTP任务失败: ") + e.what());
        }
    }
    if (restored > 0) console_line("[恢复] 共恢复 " + std::to_string(restored) + " 个HTTP任务");
    return restored;
}

}  // namespace sorvane
