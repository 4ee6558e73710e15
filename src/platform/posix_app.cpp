// POSIX implementation of the process-level platform services.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/app.h"

extern char** environ;

namespace sorvane::platform {

namespace {

double clock_seconds(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Field 22 of /proc/self/stat: the start time in clock ticks after boot. The
// command name (field 2) is in parentheses and may itself hold blanks or
// parentheses, so counting starts after the last ')'.
bool start_ticks_after_boot(unsigned long long* ticks) {
    std::ifstream in("/proc/self/stat", std::ios::binary);
    if (!in) return false;
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // After the name: field 3 (state) ... field 22 (starttime).
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
    if (errno != 0 || end == field.c_str() || *end != '\0') return false;
    *ticks = value;
    return true;
}

}  // namespace

InstanceLock acquire_instance_lock(const std::string& name) {
    // flock on a file in a folder of this user's under /tmp: the same file
    // for every copy the user starts on this machine, whatever its network
    // or mount namespace's view of sockets, and the kernel releases the lock
    // when the process dies, however it ends.
    const std::string folder = "/tmp/sorvane-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return InstanceLock::unavailable;
    // Only a real folder of this user's that no one else may write into.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0022) != 0) {
        return InstanceLock::unavailable;
    }
    std::string file_name;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        file_name += plain ? c : '_';
    }
    const std::string file = folder + "/" + file_name + ".lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return InstanceLock::unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Kept open for the life of the process on purpose.
        return InstanceLock::acquired;
    }
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? InstanceLock::already_running : InstanceLock::unavailable;
}

double process_start_wall() {
    unsigned long long ticks = 0;
    if (!start_ticks_after_boot(&ticks)) return 0.0;
    const long per_second = ::sysconf(_SC_CLK_TCK);
    if (per_second <= 0) return 0.0;
    const double since_boot = clock_seconds(CLOCK_BOOTTIME);
    const double now = clock_seconds(CLOCK_REALTIME);
    if (since_boot <= 0.0 || now <= 0.0) return 0.0;
    // Boot time on the wall clock, to the nanosecond, rather than the whole
    // seconds of /proc/stat's btime.
    const double boot_wall = now - since_boot;
    return boot_wall + static_cast<double>(ticks) / static_cast<double>(per_second);
}

double wall_now() { return clock_seconds(CLOCK_REALTIME); }

std::tm local_time(std::time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

void show_notice_box(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

void disable_ime(bool /*all_threads*/) {}

void restrict_library_search() {}

bool add_library_folder(const std::string& /*folder*/) { return true; }

char path_list_separator() { return ':'; }

std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

bool set_env(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool shell_open(const std::string& target, std::string* error) {
    if (target.empty()) {
        if (error) *error = "没有要打开的路径";
        return false;
    }
    // A relative name that starts with '-' would read as an option.
    const std::string argument = target.front() == '-' ? "./" + target : target;
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) {
        if (error) *error = std::string("无法启动 xdg-open: ") + std::strerror(rc);
        return false;
    }
    // Reap the opener when it ends, without making the caller wait.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool append_private_file(const std::string& file, std::string_view data) {
    // O_NONBLOCK keeps a planted FIFO from blocking the open; only a regular
    // file is written.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace sorvane::platform
