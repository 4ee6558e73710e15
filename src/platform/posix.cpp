#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/platform.h"

namespace sorvane::platform {

namespace {

std::string utf8(const std::filesystem::path& p) {
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool fail(std::string* error, const std::string& what, const std::filesystem::path& p, int err) {
    if (error) *error = what + " " + utf8(p) + ": " + std::strerror(err);
    return false;
}

}  // namespace

std::string exe_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : utf8(p);
}

std::string exe_dir() { return program_folder(exe_path()); }

std::string program_folder(const std::string& exe) {
    // Never the working directory: without the program's own path there is
    // no program directory.
    const auto cut = exe.find_last_of('/');
    if (exe.empty() || exe.front() != '/' || cut == std::string::npos) {
        throw std::runtime_error("无法确定程序所在的文件夹 (/proc/self/exe 不可读)");
    }
    return cut == 0 ? "/" : exe.substr(0, cut);
}

std::string temp_dir() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) {
        std::string dir(env);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    }
    return "/tmp";
}

bool write_file_durable(const std::filesystem::path& file, std::string_view data, bool owner_only,
                        std::string* error) {
    const mode_t mode = owner_only ? 0600 : 0644;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(error, "无法写入", file, errno);
    // A file that existed before keeps its mode through O_TRUNC; set it again.
    if (owner_only && ::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(error, "无法设置权限", file, err);
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(error, "写入失败", file, err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(error, "刷新到磁盘失败", file, err);
    }
    if (::close(fd) != 0) return fail(error, "关闭失败", file, errno);
    return true;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
    // The rename is atomic: after a crash the target holds the old or the new
    // file, never a mix. The folder is not forced to disk after it (that would
    // cost a journal commit per rename); the data of `from` is forced by its
    // writer before the rename where it must survive a crash.
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(error, "重命名失败", to, errno);
    return true;
}

std::string path_compare_key(const std::string& path) { return path; }

void* load_library(const std::string& full_path, std::string* error) {
    void* handle = ::dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle && error) {
        const char* why = ::dlerror();
        *error = why ? why : ("无法加载 " + full_path);
    }
    return handle;
}

void* library_symbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

}  // namespace sorvane::platform
