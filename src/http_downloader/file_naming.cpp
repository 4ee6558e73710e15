/*
 * Takes download names from a header value or a URL and turns any text into a name that Windows
 * can store too. sanitize_filename replaces forbidden characters, cuts the length and then runs
 * finish_name. is_safe_filename runs the same steps without the cut and accepts a name only if
 * they leave it unchanged, so a change to either step affects both. temp_path_for and
 * range_file_path build the working names that is_reserved_name keeps downloads from taking.
 */
#include "http_downloader/file_naming.h"

#include <cctype>

#include "core/paths.h"
#include "core/text.h"

namespace sorvane::http_naming {

namespace {

// Counted in code points, not bytes.
constexpr std::size_t kMaxNameLength = 200;
constexpr const char* kFallbackName = "download_file";

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

// Returns nothing when the parameter is missing, but an empty string when it is present without a
// value. The name is not sanitized here.
std::optional<std::string> content_disposition_filename(std::string_view value) {
    const auto at = value.rfind("filename=");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = value.substr(at + 9);
    bool quoted = false;
    std::size_t end = rest.size();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '"') quoted = !quoted;
        // A semicolon ends the value only outside double quotes, so filename="a;b.txt"; size=3
        // gives a;b.txt.
        if (rest[i] == ';' && !quoted) {
            end = i;
            break;
        }
    }
    std::string name = trim(rest.substr(0, end));
    std::size_t a = 0, b = name.size();
    while (a < b && is_quote(name[a])) ++a;
    while (b > a && is_quote(name[b - 1])) --b;
    return name.substr(a, b - a);
}

std::string filename_from_url(std::string_view url) {
    const auto slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const auto q = name.find('?');
    if (q != std::string_view::npos) name = name.substr(0, q);
    // A URL that ends in "/" leaves no name and gets the fallback. The result is still raw:
    // escapes are not decoded and forbidden characters are not replaced.
    return name.empty() ? std::string(kFallbackName) : std::string(name);
}

namespace {

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values, which a plain char above 0x7F may have, hence the
    // cast.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) { return ascii_upper(a) == ascii_upper(b); }

bool ends_with_ci(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && iequals_ascii(text.substr(text.size() - end.size()), end);
}

// The files the program keeps beside downloads: the engines' task, settings
// and tracker files with the siblings their atomic writes use, and the
// start-up log in the temporary folder.
constexpr std::string_view kProgramFileNames[] = {
    ".http_tasks.json", ".http_tasks.tmp", ".tasks.json",           ".tasks.tmp",
    ".settings.json",   ".settings.tmp",   "private_trackers.json", "private_trackers.tmp",
    "kvtn_startup.log",
};

}  // namespace

bool is_device_name(std::string_view filename) {
    // Only the part before the first dot counts, so "con.tar.gz" is a device name as well;
    // trailing spaces are dropped next, which catches "nul .txt".
    std::string stem = ascii_upper(filename.substr(0, filename.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    if (stem == "CONIN$" || stem == "CONOUT$") return true;
    if (stem.rfind("COM", 0) != 0 && stem.rfind("LPT", 0) != 0) return false;
    const std::string_view number = std::string_view(stem).substr(3);
    // Exactly one digit from 1 to 9: COM1 is reserved, while COM, COM0 and COM10 are not.
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
    // Windows also reserves the superscript digits one to three: U+00B9, U+00B2, U+00B3.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool is_reserved_name(std::string_view filename) {
    for (std::string_view own : kProgramFileNames) {
        if (iequals_ascii(filename, own)) return true;
    }
    // The shapes of a task's temporary file (".<name>.part") and of its range
    // files (".<name>.part.0" to ".4").
    if (filename.size() < 2 || filename[0] != '.') return false;
    std::string_view rest = filename.substr(1);
    // Strips a range index first, so ".a.zip.part.3" is then tested as "a.zip.part". The digits 0
    // to 4 must cover the indexes passed to range_file_path.
    if (rest.size() >= 2 && rest[rest.size() - 2] == '.' && rest.back() >= '0' && rest.back() <= '4') {
        rest.remove_suffix(2);
    }
    // More than five characters means that some name stands before ".part"; a plain ".part" file
    // is not reserved.
    return rest.size() > 5 && ends_with_ci(rest, ".part");
}

namespace {

// Characters Windows forbids in names, and control characters, become "_".
std::string replace_forbidden(std::string_view filename) {
    // Once the text is valid UTF-8, the bytes of multi-byte characters are all 0x80 or above, so
    // the byte-wise replacement below cannot split one.
    std::string name = sanitize_utf8(filename);
    for (auto& c : name) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                c = '_';
                break;
            default:
                if (u < 0x20 || u == 0x7F) c = '_';
        }
    }
    return name;
}

// Ends, empty names and device names.
std::string finish_name(std::string name) {
    name = trim(name);
    // Windows drops trailing dots and spaces, so "a.txt." and "a.txt" would be one file.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
        // Removing a dot may uncover white space other than a plain blank, so the name is trimmed
        // again each time: "a. ." ends as "a".
        name = trim(name);
    }
    if (name.empty()) return kFallbackName;
    // This test comes after the trimming, which can itself produce such a name: "CON." becomes
    // "CON" and then "_CON".
    if (is_device_name(name) || is_reserved_name(name)) name = "_" + name;
    return name;
}

}  // namespace

std::string sanitize_filename(std::string_view filename) {
    std::string name = replace_forbidden(filename);
    if (utf8_length(name) > kMaxNameLength) {
        std::string base = name, ext;
        const auto dot = name.rfind('.');
        // A dot starts an extension only if something other than dots stands before it, so
        // ".profile" is all base.
        if (dot != std::string::npos && name.find_first_not_of('.') < dot) {
            base = name.substr(0, dot);
            ext = name.substr(dot);
        }
        const std::size_t ext_len = utf8_length(ext);
        // The base gives way so that the extension survives: 250 letters plus ".txt" keep 196
        // letters and the 4 characters of the extension.
        const std::size_t keep = ext_len >= kMaxNameLength ? 0 : kMaxNameLength - ext_len;
        name = utf8_prefix(base, keep) + ext;
    }
    // Runs after the cut, because cutting can leave a dot or a space at the end.
    return finish_name(std::move(name));
}

bool is_safe_filename(std::string_view filename) {
    // The length is not checked: the taken-name rule may add to a cut name.
    return !filename.empty() && finish_name(replace_forbidden(filename)) == filename;
}

void split_stem_suffix(const std::string& name, std::string& stem, std::string& suffix) {
    const auto dot = name.rfind('.');
    // A leading or a final dot starts no suffix: ".profile" and "a." are all stem, while
    // "a.tar.gz" splits into "a.tar" and ".gz".
    if (dot != std::string::npos && dot != 0 && dot != name.size() - 1) {
        stem = name.substr(0, dot);
        suffix = name.substr(dot);
    } else {
        stem = name;
        suffix.clear();
    }
}

std::filesystem::path temp_path_for(const std::filesystem::path& folder, const std::string& name) {
    // The shape ".<name>.part" must stay in step with is_reserved_name, or a download could take
    // the name of another task's temporary file.
    return folder / path_from_utf8("." + name + ".part");
}

// `temp_path` is UTF-8 text; index 2 of ".a.zip.part" gives ".a.zip.part.2".
std::filesystem::path range_file_path(const std::string& temp_path, int index) {
    return path_from_utf8(temp_path + "." + std::to_string(index));
}

}  // namespace sorvane::http_naming
