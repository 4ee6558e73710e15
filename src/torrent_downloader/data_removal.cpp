#include "torrent_downloader/data_removal.h"

#include <system_error>

#include "core/paths.h"

namespace sorvane {

namespace fs = std::filesystem;

std::optional<fs::path> task_data_path(const std::string& save_path, const std::string& name) {
    if (name.empty() || name == "未知" || name == "." || name == "..") return std::nullopt;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
#if defined(_WIN32)
        if (c == ':') return std::nullopt;
#endif
    }
    const fs::path element = path_from_utf8(name);
    if (element.has_root_path() || element.is_absolute()) return std::nullopt;
    if (std::distance(element.begin(), element.end()) != 1) return std::nullopt;
    return path_from_utf8(save_path) / element;
}

void remove_task_data(const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status)) return;
    if (fs::is_directory(status)) {
        fs::remove_all(target, ec);
    } else {
        fs::remove(target, ec);
    }
}

bool folder_holds_data(const std::string& save_path) {
    std::error_code ec;
    const fs::path folder = path_from_utf8(save_path);
    if (!fs::exists(folder, ec)) return false;
    if (!fs::is_directory(folder, ec)) return true;
    return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

}  // namespace sorvane
