#pragma once

// Process-level services of the platform layer: what start-up and the main
// window need from the operating system. POSIX implementation in
// posix_app.cpp, Windows one in win32_app.cpp. Texts and paths are UTF-8.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform {

enum class InstanceLock {
    acquired,         // this process is the only copy
    already_running,  // another copy holds the lock
    unavailable,      // the lock could not be created; run without the guarantee
};

// Takes the machine-wide single-instance lock `name`. The lock is held until
// the process dies (it is never released explicitly) and is not inherited by
// child processes.
InstanceLock acquire_instance_lock(const std::string& name);

// The process creation time in seconds since 1970-01-01 00:00 UTC, 0.0 when
// it cannot be read.
double process_start_wall();

// The wall clock now, in seconds since 1970-01-01 00:00 UTC.
double wall_now();

// Broken-down local time of `t`.
std::tm local_time(std::time_t t);

// A notice shown before any window exists (information icon, one OK button,
// system-modal on Windows); returns when it is dismissed. On POSIX the title
// and the text go to standard error and it returns at once.
void show_notice_box(const std::string& title, const std::string& text);

// Switches the input method off: for every thread of the process, or for the
// calling thread only. Nothing on POSIX.
void disable_ime(bool all_threads);

// Keeps the working directory out of the library search of the process. On
// POSIX libraries are loaded by full path, so there is nothing to do.
void restrict_library_search();

// Adds `folder` to the library loader's search folders of the process, for
// the life of the process. On POSIX the loader has no such list (PATH is the
// one thing extended); returns true.
bool add_library_folder(const std::string& folder);

// The separator of PATH-like lists: ';' on Windows, ':' on POSIX.
char path_list_separator();

// The process environment.
std::optional<std::string> get_env(const std::string& name);
bool set_env(const std::string& name, const std::string& value);

// Opens a folder or file with the desktop's default application, without
// waiting. The target is passed as one argument, never through a shell.
bool shell_open(const std::string& target, std::string* error);

// Appends `data` to `file`, creating it readable and writable by its owner
// only. Never follows a link planted in place of the file and writes only to
// a regular file. Returns false when nothing was written.
bool append_private_file(const std::string& file, std::string_view data);

}  // namespace sorvane::platform
