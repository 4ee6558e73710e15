#include "http_downloader/file_io.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/paths.h"

namespace sorvane::http_io {

namespace {

// Written data is handed to the disk in steps of this size while a transfer
// runs, so that the final flush to disk has little left to do.
constexpr std::uint64_t kWritebackBytes = 8u << 20;
constexpr auto kFlushInterval = std::chrono::milliseconds(250);

std::runtime_error io_error(const char* what, const std::filesystem::path& file) {
    return std::runtime_error(std::string(what) + " " + path_to_utf8(file) + ": " + std::strerror(errno));
}

int sync_fd(std::FILE* f) {
#ifdef _WIN32
    return _commit(_fileno(f));
#else
    return ::fsync(::fileno(f));
#endif
}

}  // namespace

OutFile::~OutFile() { close(); }

void OutFile::open(const std::filesystem::path& file, Mode mode) {
    close();
#ifdef _WIN32
    file_ = _wfopen(file.c_str(), mode == Mode::truncate ? L"wb" : mode == Mode::append ? L"ab" : L"r+b");
#else
    file_ = std::fopen(file.c_str(), mode == Mode::truncate ? "wb" : mode == Mode::append ? "ab" : "r+b");
#endif
    if (!file_) throw io_error("无法打开文件", file);
    // Set before any other operation on the stream, as stdio requires.
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferBytes);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
    if (mode == Mode::extend && std::fseek(file_, 0, SEEK_END) != 0) {
        const auto err = io_error("无法打开文件", file);
        close();
        throw err;
    }
    path_ = file;
    since_writeback_ = 0;
    writeback_from_ = 0;
    last_flush_ = std::chrono::steady_clock::now();
}

void OutFile::write(const char* data, std::size_t size) {
    if (!file_) throw std::runtime_error("文件未打开: " + path_to_utf8(path_));
    if (std::fwrite(data, 1, size, file_) != size) throw io_error("写入文件失败", path_);
    since_writeback_ += size;
    // A slow transfer's data reaches the file within a fraction of a second,
    // not only when the buffer is full.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush_ >= kFlushInterval) {
        last_flush_ = now;
        if (std::fflush(file_) != 0) throw io_error("写入文件失败", path_);
    }
#ifdef __linux__
    if (since_writeback_ >= kWritebackBytes) {
        since_writeback_ = 0;
        if (std::fflush(file_) != 0) throw io_error("写入文件失败", path_);
        const off_t end = ::lseek(::fileno(file_), 0, SEEK_CUR);
        if (end > writeback_from_) {
            ::sync_file_range(::fileno(file_), writeback_from_, end - writeback_from_, SYNC_FILE_RANGE_WRITE);
            writeback_from_ = end;
        }
    }
#endif
}

void OutFile::sync_and_close() {
    if (!file_) return;
    if (std::fflush(file_) != 0 || sync_fd(file_) != 0) {
        const auto err = io_error("写入文件失败", path_);
        close();
        throw err;
    }
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw io_error("关闭文件失败", path_);
}

void OutFile::flush_and_close() {
    if (!file_) return;
    std::FILE* f = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(f) == 0;
    const auto err = flushed ? std::runtime_error("") : io_error("写入文件失败", path_);
    if (std::fclose(f) != 0 && flushed) throw io_error("关闭文件失败", path_);
    if (!flushed) throw err;
}

void OutFile::close() noexcept {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void OutFile::append_file(const std::filesystem::path& from) {
    if (!file_) throw std::runtime_error("文件未打开: " + path_to_utf8(path_));
#ifdef __linux__
    if (std::fflush(file_) != 0) throw io_error("写入文件失败", path_);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw io_error("无法打开文件", from);
    const int out = ::fileno(file_);
    bool fallback = false;
    long long copied = 0;  // bytes the kernel has already appended
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) break;
        if (n > 0) copied += n;
        if (n < 0) {
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
                fallback = true;
                break;
            }
            const auto err = io_error("合并文件失败", from);
            ::close(in);
            throw err;
        }
    }
    if (!fallback) {
        ::close(in);
        // The descriptor's offset moved; keep the stream's position in step,
        // and hand what was appended to the disk while the next part is copied.
        std::fseek(file_, 0, SEEK_END);
        const off_t end = ::lseek(out, 0, SEEK_CUR);
        if (end > writeback_from_) {
            ::sync_file_range(out, writeback_from_, end - writeback_from_, SYNC_FILE_RANGE_WRITE);
            writeback_from_ = end;
        }
        return;
    }
    ::close(in);
    // The copy by hand goes on where the kernel's copy stopped, after what it
    // already appended, so no byte is written twice.
    std::fseek(file_, 0, SEEK_END);
#else
    const long long copied = 0;
#endif
    std::FILE* src = nullptr;
#ifdef _WIN32
    src = _wfopen(from.c_str(), L"rb");
#else
    src = std::fopen(from.c_str(), "rb");
#endif
    if (!src) throw io_error("无法打开文件", from);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(src, &std::fclose);
    if (copied > 0 && std::fseek(src, static_cast<long>(copied), SEEK_SET) != 0) throw io_error("读取文件失败", from);
    std::vector<char> buf(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), src);
        if (n > 0) write(buf.data(), n);
        if (n < buf.size()) {
            if (std::ferror(src)) throw io_error("读取文件失败", from);
            break;
        }
    }
}

void sync_existing(const std::filesystem::path& file) noexcept {
    try {
        OutFile f;
        f.open(file, true);
        f.sync_and_close();
    } catch (...) {
    }
}

std::int64_t file_size_or_missing(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) return -1;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace sorvane::http_io
