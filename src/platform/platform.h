#pragma once

// The few operating-system services the program needs, with a POSIX
// implementation (posix.cpp) and a Windows one (win32.cpp). Paths are UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::platform {

// Full path of the running executable ("" when it cannot be read), and its
// folder without a trailing separator. Independent of the working directory:
// exe_dir() throws std::runtime_error when the executable's path cannot be had.
std::string exe_path();
std::string exe_dir();

// The folder part of the executable path `exe` (as exe_path() returns it);
// throws std::runtime_error when `exe` is empty or not a full path.
std::string program_folder(const std::string& exe);

// The user's temporary folder; "" when it cannot be had.
std::string temp_dir();

// Creates or truncates `file`, writes `data`, forces it to disk and closes it.
// `owner_only` gives POSIX mode 0600 (on Windows the folder's ACL applies).
bool write_file_durable(const std::filesystem::path& file, std::string_view data, bool owner_only,
                        std::string* error);

// Renames `from` over `to` in one step, replacing an existing target; the
// folder is not forced to disk afterwards.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error);

// The form under which the file system tells two paths apart, for tests of
// paths held in memory: the path itself on POSIX; on Windows, whose names
// ignore letter case, the path in upper case (locale-independent).
std::string path_compare_key(const std::string& path);

// Loads a shared library by its full path (never through a search of the
// working directory). Returns null with `error` set when it or a library it
// needs cannot be loaded. Libraries stay loaded for the life of the process.
void* load_library(const std::string& full_path, std::string* error);
void* library_symbol(void* library, const char* name);

}  // namespace sorvane::platform
