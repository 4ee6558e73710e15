#pragma once

// The clipboard monitor's rules: which texts it offers, and the texts its
// prompt shows.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

// File-name suffixes that make a URL's path a download (compared ignoring case).
inline constexpr std::array<std::string_view, 61> DOWNLOAD_EXTENSIONS = {
    ".vmdk", ".msi", ".wma", ".AppImage", ".pptx", ".flac", ".torrent", ".mkv", ".png", ".dll", ".avi",
    ".xlsx", ".7z", ".webp", ".mov", ".wmv", ".h", ".apk", ".xls", ".vhd", ".mp3", ".doc",
    ".aac", ".zip", ".img", ".ts", ".bz2", ".flv", ".webm", ".deb", ".ppt", ".pdf", ".jpg",
    ".go", ".bmp", ".dmg", ".docx", ".svg", ".js", ".exe", ".rpm", ".wav", ".jpeg", ".c",
    ".rar", ".zst", ".rs", ".dylib", ".java", ".so", ".ogg", ".xz", ".gif", ".whl", ".iso",
    ".mp4", ".py", ".cpp", ".tar", ".ico", ".gz",
};

namespace clipboard {

// True when the whole text is "http://" or "https://" (any case) followed by
// one or more characters none of which is white space or one of <>"{}|\^`[].
bool matches_url_pattern(std::string_view text);

// The path of a URL as a standard URL parser splits it: after the host,
// without the last segment's ";parameters", the query and the fragment.
// Nothing is decoded.
std::string url_path(std::string_view url);

// The kind word of an offer: "磁力链接" for a text beginning with "magnet:",
// "HTTP链接" for a URL whose path ends with a DOWNLOAD_EXTENSIONS entry;
// none for any other text.
std::optional<std::string> classify(std::string_view text);

// The link as the prompt shows it: its user information ("user:password@")
// replaced by "***@", then whole up to 50 characters, else the first 50 and
// "...".
std::string shown_link(std::string_view url);

// The folder line of the prompt: "保存路径：" and the folder, whole up to 25
// characters, else "..." and its last 22.
std::string shown_folder(std::string_view folder);

}  // namespace clipboard
}  // namespace sorvane
