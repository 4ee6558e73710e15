#pragma once

// The rules of task control that need no widget: what a pause, resume or
// delete worker reports, and which folder or file the open actions hand to
// the shell.

#include <optional>
#include <string>

#include "core/download_status.h"
#include "tarvel/gui/message_queue.h"

namespace sorvane {

class WindowShared;

namespace task_control {

enum class TaskAction { pause, resume, remove };

// What the owning engine did with the call.
struct EngineOutcome {
    enum Kind { no_engine, answered_true, answered_false, raised };
    Kind kind = no_engine;
    std::string error;  // the error's text, for `raised`
};

// The one status message a worker posts for its outcome.
QueueMessage worker_message(TaskAction action, bool http, bool delete_files, const EngineOutcome& outcome);

// The message a delete that removed its task posts when some of its files
// stayed on disk.
inline constexpr const char* kFilesLeftWarning = "任务已删除，但部分文件未能删除";

// One worker's whole body: routes the id to its engine, calls it, posts the
// outcome on the message queue, and after a delete also ("refresh", "").
// A delete that removed the task but left files behind posts the warning
// above instead of its success and names each remaining path on the console.
void run_task_worker(WindowShared& shared, TaskAction action, const std::string& download_id, bool delete_files);

// The folder to open for a task's record (the "open location" action), or
// none to skip the task. A BitTorrent name is joined to save_path only when
// it is one plain path element.
std::optional<std::string> open_location_target(bool http, const DownloadStatus& record);

// The file or folder a double click opens, or none (missing or not on disk).
// A BitTorrent name that is not one plain path element opens save_path.
std::optional<std::string> open_file_target(bool http, const DownloadStatus& record);

// The state words a double click accepts: "已完成" and "做种中".
bool opens_on_double_click(const std::string& state_word);

}  // namespace task_control
}  // namespace sorvane
