#pragma once

#include <filesystem>
#include <iterator>
#include <string>

namespace sorvane {

// Paths are UTF-8 text at every interface; these convert without the
// narrow locale (which is not UTF-8 on Windows).
inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

// True when `name` (UTF-8) names one plain entry inside a folder: not empty,
// not "." or "..", without separators, NUL, drive or root. Names that come
// from outside (a torrent's name) are joined to a folder only then.
inline bool is_plain_path_element(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
#if defined(_WIN32)
        if (c == ':') return false;
#endif
    }
    const std::filesystem::path element = path_from_utf8(name);
    if (element.has_root_path() || element.is_absolute()) return false;
    return std::distance(element.begin(), element.end()) == 1;
}

}  // namespace sorvane
