#pragma once

// The start-up log: one line per start-up stage in kvtn_startup.log in the
// user's temporary folder, timed from the program's first step and, when it
// is known, from the creation of the process.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace sorvane {

// Set once at start-up, read by every log line afterwards.
inline std::chrono::steady_clock::time_point BOOT_T0 = std::chrono::steady_clock::now();
inline double BOOT_PROC_START = 0.0;  // process creation, seconds since 1970 UTC; 0.0 when unknown

// A log larger than this many bytes is deleted before the next line.
inline constexpr std::uintmax_t BOOT_LOG_MAX = 262144;
inline constexpr const char* BOOT_LOG_NAME = "kvtn_startup.log";

// The log's full path: the temporary folder and BOOT_LOG_NAME; empty when the
// temporary folder cannot be had (then no log is written).
std::filesystem::path boot_log_path();

// One line, CR LF included: "2026-03-01 09:15:02 +   0.03s <stage>" and, when
// `since_process_start` is given, "（进程启动至今   0.41s）".
std::string format_boot_line(const std::tm& local, double since_t0, const double* since_process_start,
                             const std::string& stage);

// Appends `line` to `log`; a log over BOOT_LOG_MAX bytes is first deleted.
// Never throws; a line that cannot be written is lost.
void append_boot_line(const std::filesystem::path& log, const std::string& line) noexcept;

// Writes the start-up log line for `stage` now. Never throws, never shows anything.
void boot_log(const std::string& stage) noexcept;

}  // namespace sorvane
