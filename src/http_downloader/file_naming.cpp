#include "http_downloader/file_naming.h"

#include <algorithm>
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

// Bytes of the UTF-8 sequence at `at` when it is a character that changes
// the direction in which text is shown (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), else 0: "photo\u202Egpj.exe" must not show as
// "photoexe.jpg".
std::size_t bidi_control_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    if (byte(at) == 0xD8 && byte(at + 1) == 0x9C) return 2;
    if (byte(at) != 0xE2) return 0;
    const unsigned b1 = byte(at + 1), b2 = byte(at + 2);
    if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
    return 0;
}

// Characters Windows forbids in names, control characters and the
// direction controls each become one "_".
std::string replace_forbidden(std::string_view filename) {
    const std::string text = sanitize_utf8(filename);
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t n = bidi_control_at(text, i)) {
            name += '_';
            i += n - 1;
            continue;
        }
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                name += '_';
                break;
            default:
                name += (u < 0x20 || u == 0x7F) ? '_' : c;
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

// The length cut's split: the extension is the text from the last "." on,
// provided some character other than "." stands before that dot.
void split_extension(const std::string& name, std::string& base, std::string& ext) {
    base = name;
    ext.clear();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && name.find_first_not_of('.') < dot) {
        base = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

// Bytes of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_bytes(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The longest start of `text` (whole characters) of at most `max` units.
std::string prefix_within(std::string_view text, std::size_t max, NameUnits units) {
    std::size_t used = 0, end = 0;
    while (end < text.size()) {
        const std::size_t n = std::min(sequence_bytes(static_cast<unsigned char>(text[end])), text.size() - end);
        const std::size_t cost = units == NameUnits::bytes ? n : (n == 4 ? 2 : 1);
        if (used + cost > max) break;
        used += cost;
        end += n;
    }
    return std::string(text.substr(0, end));
}

// What the derived names add to a name: "." before it and ".part.4" after it.
constexpr std::size_t kDerivedExtra = 8;
constexpr std::size_t kNameBudget = kMaxEntryLength - kDerivedExtra;

// `name` cut to at most `budget` units, keeping its extension when the
// extension fits; a longer extension is cut itself and no base is left.
std::string cut_to_budget(const std::string& name, std::size_t budget, NameUnits units) {
    std::string base, ext;
    split_extension(name, base, ext);
    const std::size_t ext_len = name_length(ext, units);
    if (ext_len > budget) return prefix_within(ext, budget, units);
    return prefix_within(base, budget - ext_len, units) + ext;
}

}  // namespace

std::size_t name_length(std::string_view name, NameUnits units) {
    if (units == NameUnits::bytes) return name.size();
    std::size_t n = 0;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((u & 0xC0) == 0x80) continue;  // continuation byte
        n += u >= 0xF0 ? 2 : 1;             // beyond the first plane: a surrogate pair
    }
    return n;
}

bool derived_names_fit(std::string_view name, NameUnits units) {
    return name_length(name, units) <= kNameBudget;
}

std::string sanitize_filename(std::string_view filename, NameUnits units) {
    std::string name = replace_forbidden(filename);
    if (utf8_length(name) > kMaxNameLength) {
        std::string base, ext;
        split_extension(name, base, ext);
        const std::size_t ext_len = utf8_length(ext);
        const std::size_t keep = ext_len >= kMaxNameLength ? 0 : kMaxNameLength - ext_len;
        name = utf8_prefix(base, keep) + ext;
    }
    name = finish_name(std::move(name));
    // Characters are not what the file system counts: a name of 200 of them
    // can be far too long for it. The finishing rules may lengthen a cut
    // name by its "_" mark; the next round then cuts one unit more.
    for (std::size_t budget = kNameBudget; !derived_names_fit(name, units) && budget > 0; --budget) {
        name = finish_name(cut_to_budget(name, budget, units));
    }
    return name;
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

std::string numbered_name(const std::string& stem, int n, const std::string& suffix, NameUnits units) {
    const std::string number = "_" + std::to_string(n);
    const std::size_t tail = name_length(number, units) + name_length(suffix, units);
    if (tail <= kNameBudget) return prefix_within(stem, kNameBudget - tail, units) + number + suffix;
    std::string cut = prefix_within(suffix, kNameBudget - name_length(number, units), units);
    // Windows drops trailing dots and spaces.
    while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.pop_back();
    return number + cut;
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
