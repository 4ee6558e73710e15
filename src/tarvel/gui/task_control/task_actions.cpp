/*
 * Runs one pause, resume or delete against the engine that owns the task and turns the result into
 * queue messages; it also works out which path to open for a task. The worker reduces every ending
 * of the engine call to an EngineOutcome, and worker_message maps that to a message type and text.
 * Nothing here touches a widget: results leave through the shared message queue, the console or a
 * return value. The two open functions work on a status record and check the disk before they
 * answer.
 */
#include "tarvel/gui/task_control/task_actions.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "core/console.h"
#include "core/paths.h"
#include "core/text.h"
#include "tarvel/gui/task_row.h"
#include "tarvel/gui/window_shared.h"

namespace sorvane::task_control {

namespace fs = std::filesystem;

namespace {

// The error_code overload does not throw on a file system error; a path that cannot be queried
// counts as missing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Returns the text exactly as given, or none when it is empty, missing or not a folder.
std::optional<std::string> existing_folder(const std::string& folder) {
    if (!folder.empty() && is_folder(path_from_utf8(folder))) return folder;
    return std::nullopt;
}

std::string parent_of(const fs::path& p) { return path_to_utf8(p.parent_path()); }

}  // namespace

// Depends on its arguments alone. A pause of an HTTP task that was answered true gives {"success",
// "已暂停HTTP下载"}. delete_files changes the text only for a delete that succeeded.
QueueMessage worker_message(TaskAction action, bool http, bool delete_files, const EngineOutcome& outcome) {
    const std::string engine = http ? "HTTP" : "BT";
    switch (outcome.kind) {
        case EngineOutcome::no_engine:
            return {"error", engine + "下载器未初始化"};
        case EngineOutcome::raised:
            return {"error", std::string(action == TaskAction::pause    ? "暂停错误: "
                                         : action == TaskAction::resume ? "恢复错误: "
                                                                        : "删除错误: ") +
                                 outcome.error};
        case EngineOutcome::answered_true:
            if (action == TaskAction::pause) return {"success", "已暂停" + engine + "下载"};
            if (action == TaskAction::resume) return {"success", "已恢复" + engine + "下载"};
            return {"success", (delete_files ? "已彻底删除" : "已删除") + engine + "任务"};
        // Leaves the switch for the failure texts below it.
        case EngineOutcome::answered_false:
            break;
    }
    if (action == TaskAction::pause) return {"error", "暂停" + engine + "下载失败"};
    if (action == TaskAction::resume) return {"error", "恢复" + engine + "下载失败"};
    return {"error", "删除" + engine + "任务失败"};
}

void run_task_worker(WindowShared& shared, TaskAction action, const std::string& download_id, bool delete_files) {
    const bool http = is_http_id(download_id);
    // Starts as no_engine, so when the lookup below yields a null pointer the outcome is already
    // right and no branch has to set it.
    EngineOutcome outcome;
    RemoveReport report;
    try {
        // This shared pointer keeps the engine alive for the whole call, even if the window lets
        // go of its own meanwhile.
        std::shared_ptr<DownloadEngine> engine;
        if (http) {
            engine = shared.http_downloader();
        } else {
            engine = shared.downloader();
        }
        if (engine) {
            bool answer = false;
            if (action == TaskAction::pause) {
                answer = engine->pause_download(download_id);
            } else if (action == TaskAction::resume) {
                answer = engine->resume_download(download_id);
            } else {
                report = engine->remove_download_and_report(download_id, delete_files);
                answer = report.removed;
            }
            outcome.kind = answer ? EngineOutcome::answered_true : EngineOutcome::answered_false;
        }
    } catch (const std::exception& e) {
        // Both handlers turn an exception into an outcome, so the user still gets a message and
        // nothing from the engine escapes the worker. The text of what() may hold any bytes and is
        // cleaned before it is queued.
        outcome = {EngineOutcome::raised, sanitize_utf8(e.what())};
    } catch (...) {
        outcome = {EngineOutcome::raised, "未知错误"};
    }

    // The report is filled only by a delete that returned. For pause, resume or an exception it
    // keeps its empty list, and the ordinary message is posted.
    if (outcome.kind == EngineOutcome::answered_true && !report.left_on_disk.empty()) {
        for (const auto& path : report.left_on_disk) console_line("[错误] 未能删除文件: " + path);
        shared.message_queue.put("warning", kFilesLeftWarning);
    } else {
        QueueMessage message = worker_message(action, http, delete_files, outcome);
        shared.message_queue.put(std::move(message.msg_type), std::move(message.msg_text));
    }
    // Posted after every delete, failed ones included, and after the status message.
    if (action == TaskAction::remove) shared.message_queue.put("refresh", "");
}

std::optional<std::string> open_location_target(bool http, const DownloadStatus& record) {
    const std::string save_path = js_text(record, "save_path");
    if (http) {
        const std::string file = js_text(record, "file_path");
        // An HTTP record without a file path is skipped outright; save_path is the fallback only
        // when the path is known but the file is gone.
        if (file.empty()) return std::nullopt;
        const fs::path p = path_from_utf8(file);
        if (path_exists(p)) return parent_of(p);
        return existing_folder(save_path);
    }
    const std::string name = js_text(record, "name");
    if (!save_path.empty() && name != "未知" && is_plain_path_element(name)) {
        const fs::path p = path_from_utf8(save_path) / path_from_utf8(name);
        // A torrent's name can be a folder or a single file. With save_path "D:/dl", an existing
        // folder "film" opens "D:/dl/film", while an existing file "a.iso" opens its parent,
        // "D:/dl".
        if (path_exists(p)) return is_folder(p) ? path_to_utf8(p) : parent_of(p);
    }
    return existing_folder(save_path);
}

std::optional<std::string> open_file_target(bool http, const DownloadStatus& record) {
    std::optional<fs::path> p;
    if (http) {
        const std::string file = js_text(record, "file_path");
        if (!file.empty()) p = path_from_utf8(file);
    } else {
        const std::string save_path = js_text(record, "save_path");
        const std::string name = js_text(record, "name");
        if (!save_path.empty() && !name.empty()) {
            // A name that is not one plain element would point outside the
            // task's folder: the folder itself is opened instead.
            p = is_plain_path_element(name) ? path_from_utf8(save_path) / path_from_utf8(name)
                                            : path_from_utf8(save_path);
        }
    }
    // Unlike open_location_target, a file that is gone has no fallback to save_path: the double
    // click then opens nothing.
    if (!p || !path_exists(*p)) return std::nullopt;
    return path_to_utf8(*p);
}

// Compares the whole word, so a state text with anything added to it does not match.
bool opens_on_double_click(const std::string& state_word) {
    return state_word == "已完成" || state_word == "做种中";
}

}  // namespace sorvane::task_control
