#pragma once

// Deleting a task's data by hand. The torrent's name comes from a peer, so
// the path is taken only when it stays inside the task's folder.

#include <filesystem>
#include <optional>
#include <string>

namespace sorvane {

// save_path joined with name, when name is one plain path element: not
// empty, not "未知", not "." or "..", without separators, drive or root.
std::optional<std::filesystem::path> task_data_path(const std::string& save_path, const std::string& name);

// Deletes a file, or a folder with everything below it, without following
// links: a link is deleted itself. Stops at the first entry that cannot be
// deleted. A missing path is no error.
void remove_task_data(const std::filesystem::path& target);

// True when the path exists and is a file, or a folder holding at least one
// entry.
bool folder_holds_data(const std::string& save_path);

}  // namespace sorvane
