#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::http_naming {

// The name a Content-Disposition value gives with its "filename=" parameter,
// or none when the value has no such parameter.
std::optional<std::string> content_disposition_filename(std::string_view value);

// The text after the URL's last "/", cut before its first "?";
// "download_file" when that is empty.
std::string filename_from_url(std::string_view url);

// How a file system counts the length of an entry's name: POSIX in bytes of
// UTF-8, Windows in UTF-16 units. Neither holds a name longer than
// kMaxEntryLength of them.
enum class NameUnits { bytes, utf16 };
#ifdef _WIN32
inline constexpr NameUnits kNativeNameUnits = NameUnits::utf16;
#else
inline constexpr NameUnits kNativeNameUnits = NameUnits::bytes;
#endif
inline constexpr std::size_t kMaxEntryLength = 255;

// The length of `name` in `units`.
std::size_t name_length(std::string_view name, NameUnits units = kNativeNameUnits);

// True when the final name `name` and every name a task derives from it
// fit the file system; the longest is its range file ".<name>.part.4".
bool derived_names_fit(std::string_view name, NameUnits units = kNativeNameUnits);

// A name that is safe as one file directly inside a folder, on Windows too,
// and whose derived names all fit the file system (cut keeping the
// extension where the first cut to 200 characters leaves it too long).
std::string sanitize_filename(std::string_view filename, NameUnits units = kNativeNameUnits);

// True when every rule of sanitize_filename but the length cut leaves the
// name as it is: a name the engine itself may have given a task.
bool is_safe_filename(std::string_view filename);

// Windows reserves these names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9,
// LPT1-9 and COM/LPT with a superscript 1-3) with any extension.
bool is_device_name(std::string_view filename);

// Names a download must not take in any folder: the program's own files
// (task, settings and tracker files, their ".tmp" siblings, the start-up
// log) and the shapes of temporary and range files (".<name>.part",
// ".<name>.part.0" to ".4"). Compared without regard to ASCII case.
bool is_reserved_name(std::string_view filename);

// The taken-name rule's split: suffix from the last "." on when that dot is
// neither the first nor the last character, else empty.
void split_stem_suffix(const std::string& name, std::string& stem, std::string& suffix);

// The taken-name rule's n-th name, stem + "_" + n + suffix, with the end of
// the stem cut (and, when no stem is left, the end of the suffix) so that
// every derived name fits the file system.
std::string numbered_name(const std::string& stem, int n, const std::string& suffix,
                          NameUnits units = kNativeNameUnits);

// A task's temporary file in `folder` while it has no final name yet: ".<name>.part".
std::filesystem::path temp_path_for(const std::filesystem::path& folder, const std::string& name);

// Range file `index` of a multi-connection transfer, beside the temporary file:
// "<temp_path>.<index>".
std::filesystem::path range_file_path(const std::string& temp_path, int index);

}  // namespace sorvane::http_naming
