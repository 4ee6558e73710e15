// POSIX side of the installer file: a fresh regular file, never reached
// through a link. No code signature exists here, so nothing is ever started.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/installer.h"

namespace sorvane::platform {

namespace {

bool fail(std::string* error, const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
    return false;
}

}  // namespace

InstallerFile::~InstallerFile() { close(); }

void InstallerFile::close() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = -1;
    sealed_ = false;
}

bool InstallerFile::create(const std::string& path, std::string* error) {
    close();
    path_ = path;
    // unlink removes a planted link itself; O_EXCL | O_NOFOLLOW then refuse
    // anything that appears in its place before the file is made.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(error, "无法删除旧的安装包 " + path, errno);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, "无法创建安装包文件 " + path, errno);
    native_ = fd;
    return true;
}

bool InstallerFile::write(const char* data, std::size_t size, std::string* error) {
    if (native_ < 0 || sealed_) {
        if (error) *error = "安装包文件未打开";
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(static_cast<int>(native_), data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error, "写入安装包失败", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool InstallerFile::seal(std::string* error) {
    if (native_ < 0) {
        if (error) *error = "安装包文件未打开";
        return false;
    }
    if (::fsync(static_cast<int>(native_)) != 0) return fail(error, "写入安装包失败", errno);
    sealed_ = true;
    return true;
}

bool verify_installer(const InstallerFile& /*file*/, const std::string& /*publisher*/, std::string* error) {
    if (error) *error = "此平台无法验证安装程序的数字签名，已拒绝运行";
    return false;
}

bool start_installer(const InstallerFile& /*file*/, std::string* error) {
    if (error) *error = "此平台不启动安装程序";
    return false;
}

}  // namespace sorvane::platform
