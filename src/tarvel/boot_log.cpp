#include "tarvel/boot_log.h"

#include <system_error>

#include "core/format.h"
#include "core/paths.h"
#include "platform/app.h"
#include "platform/platform.h"

namespace sorvane {

std::filesystem::path boot_log_path() {
    // Without a temporary folder there is no log: a relative path would put it
    // in the working directory.
    const std::filesystem::path folder = path_from_utf8(platform::temp_dir());
    if (folder.empty() || !folder.is_absolute()) return std::filesystem::path();
    return folder / BOOT_LOG_NAME;
}

std::string format_boot_line(const std::tm& local, double since_t0, const double* since_process_start,
                             const std::string& stage) {
    char when[64];
    if (std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local) == 0) when[0] = '\0';
    std::string line = std::string(when) + " +" + fixed_decimals(since_t0, 2, 7) + "s " + stage;
    if (since_process_start) {
        line += "（进程启动至今 ";
        line += fixed_decimals(*since_process_start, 2, 6);
        line += "s）";
    }
    line += "\r\n";
    return line;
}

void append_boot_line(const std::filesystem::path& log, const std::string& line) noexcept {
    try {
        std::error_code ec;
        // The link itself is examined, never its target: a planted link is not
        // deleted on its target's size (and append refuses to follow it).
        const auto status = std::filesystem::symlink_status(log, ec);
        if (!ec && std::filesystem::is_regular_file(status)) {
            const auto size = std::filesystem::file_size(log, ec);
            if (!ec && size > BOOT_LOG_MAX) std::filesystem::remove(log, ec);
        }
        platform::append_private_file(path_to_utf8(log), line);
    } catch (...) {
        // The log never stops start-up.
    }
}

void boot_log(const std::string& stage) noexcept {
    try {
        const auto now = std::chrono::steady_clock::now();
        const double since_t0 = std::chrono::duration<double>(now - BOOT_T0).count();
        const std::tm local = platform::local_time(std::time(nullptr));
        double since_process = 0.0;
        const double* since_process_ptr = nullptr;
        if (BOOT_PROC_START != 0.0) {
            since_process = platform::wall_now() - BOOT_PROC_START;
            since_process_ptr = &since_process;
        }
        const std::filesystem::path log = boot_log_path();
        if (log.empty()) return;
        append_boot_line(log, format_boot_line(local, since_t0, since_process_ptr, stage));
    } catch (...) {
        // The line is lost; start-up goes on.
    }
}

}  // namespace sorvane
