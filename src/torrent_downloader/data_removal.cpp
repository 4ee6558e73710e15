/*
 * Deletes a torrent's listed files under its save path and reports what is still there. Each
 * listed name goes through torrent_file_path, which turns it into a path below save_path or
 * rejects it. Files go first, then the folders they leave empty, deepest first; save_path itself
 * is not among those folders. The checks on single entries do not follow a link at the end of the
 * path.
 */
#include "torrent_downloader/data_removal.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/paths.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool exists_here(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A link to a folder gives false, since its own type is not a directory.
bool empty_folder(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
    // A folder that cannot be opened also yields the end iterator, so without the `ec` test it
    // would pass for empty.
    return fs::directory_iterator(path, ec) == fs::directory_iterator() && !ec;
}

// The folders between save_path and the listed files, deepest first.
std::vector<fs::path> folders_of(const std::string& save_path, const std::vector<std::string>& files) {
    std::set<fs::path> relative;
    for (const auto& file : files) {
        if (!torrent_file_path(save_path, file)) continue;
        // For "a/b/c.txt" this collects "a/b" and "a". The check above keeps rooted names out,
        // whose parent_path never becomes empty and would loop forever.
        for (fs::path up = path_from_utf8(file).parent_path(); !up.empty(); up = up.parent_path()) relative.insert(up);
    }
    std::vector<fs::path> folders(relative.begin(), relative.end());
    // Depth is the number of path elements: "a/b" (2) comes before "a" (1), so "a" can be empty by
    // its turn.
    std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    const fs::path base = path_from_utf8(save_path);
    for (auto& folder : folders) folder = base / folder;
    return folders;
}

// True when no folder between save_path and the file is a link.
bool reached_without_links(const std::string& save_path, const std::string& relative) {
    fs::path at = path_from_utf8(save_path);
    const fs::path rel = path_from_utf8(relative).parent_path();
    for (const auto& element : rel) {
        at /= element;
        if (is_link(at)) return false;
    }
    return true;
}

}  // namespace

std::optional<fs::path> torrent_file_path(const std::string& save_path, const std::string& relative) {
    if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
#if defined(_WIN32)
    if (relative.find(':') != std::string::npos) return std::nullopt;
#endif
    const fs::path rel = path_from_utf8(relative);
    if (rel.has_root_path() || rel.is_absolute()) return std::nullopt;
    for (const auto& element : rel) {
        const std::string text = path_to_utf8(element);
        // An empty element comes from a trailing slash, as in "a/"; ".." could climb out of
        // save_path.
        if (text.empty() || text == "." || text == ".." || text.find('\\') != std::string::npos) return std::nullopt;
    }
    return path_from_utf8(save_path) / rel;
}

void remove_torrent_files(const std::string& save_path, const std::vector<std::string>& files) {
    for (const auto& file : files) {
        const auto path = torrent_file_path(save_path, file);
        if (!path || !reached_without_links(save_path, file)) continue;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(*path, ec);
        if (fs::is_directory(status)) continue;  // a folder in a file's place stays
        // A file that is gone counts as deleted, whether it never was there
        // or the library's own deletion, running meanwhile, took it first
        // (remove then reports nothing removed, without an error): the next
        // one is tried.
        fs::remove(*path, ec);
        // Any other failure ends the whole call: later files and all folders stay.
        if (ec && status.type() != fs::file_type::not_found) return;
    }
    for (const auto& folder : folders_of(save_path, files)) {
        std::error_code ec;
        if (empty_folder(folder)) fs::remove(folder, ec);
    }
}

// Files that remove_torrent_files skipped behind a linked folder are listed here too if they
// exist.
std::vector<std::string> torrent_files_left(const std::string& save_path, const std::vector<std::string>& files) {
    std::vector<std::string> left;
    for (const auto& file : files) {
        const auto path = torrent_file_path(save_path, file);
        if (path && exists_here(*path)) left.push_back(path_to_utf8(*path));
    }
    for (const auto& folder : folders_of(save_path, files)) {
        if (empty_folder(folder)) left.push_back(path_to_utf8(folder));
    }
    return left;
}

bool folder_holds_data(const std::string& save_path) {
    std::error_code ec;
    const fs::path folder = path_from_utf8(save_path);
    if (!fs::exists(folder, ec)) return false;
    // Something other than a folder at save_path counts as data.
    if (!fs::is_directory(folder, ec)) return true;
    return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

}  // namespace sorvane
