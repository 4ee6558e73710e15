#pragma once

#include <filesystem>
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

}  // namespace sorvane
