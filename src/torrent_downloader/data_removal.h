#pragma once

// Deleting a task's data by hand: only the files the torrent holds, inside
// the task's folder, and then the folders this leaves empty. The file list
// comes from a peer's metadata, so each path is taken only when it stays
// inside the folder, and links are never followed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

// save_path joined with `relative` when that is a relative path of plain
// elements: not empty, no root or drive, no "." or ".." element.
std::optional<std::filesystem::path> torrent_file_path(const std::string& save_path, const std::string& relative);

// Deletes each listed file of a torrent (a link is deleted itself; a file
// reached through a linked folder, or a folder in a file's place, is left
// alone), then, deepest first, the folders between save_path and those files
// that are left empty. A file that is gone by the time it is deleted counts
// as deleted; the deletion stops at the first file that cannot be deleted.
void remove_torrent_files(const std::string& save_path, const std::vector<std::string>& files);

// What remove_torrent_files was to delete and is still on disk: the listed
// files that exist and their folders that are still there while empty, as
// UTF-8 paths. Folders that keep other entries are not counted.
std::vector<std::string> torrent_files_left(const std::string& save_path, const std::vector<std::string>& files);

// True when the path exists and is a file, or a folder holding at least one
// entry.
bool folder_holds_data(const std::string& save_path);

}  // namespace sorvane
