#include "http_downloader/file_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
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
    attach_buffer();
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

void OutFile::attach_buffer() {
    // Set before any other operation on the stream, as stdio requires. A
    // file that is given nothing needs no buffer; one that is given less
    // than a full buffer gets a buffer of its size. The buffer is not
    // cleared: stdio only reads what it has written into it.
    const std::size_t want = expected_bytes_ < 0 ? kBufferBytes
                                                 : static_cast<std::size_t>(std::min<std::int64_t>(
                                                       expected_bytes_, static_cast<std::int64_t>(kBufferBytes)));
    used_buffer_bytes_ = want;
    if (want == 0) {
        std::setvbuf(file_, nullptr, _IONBF, 0);
        return;
    }
    if (!buffer_ || buffer_bytes_ < want) {
        buffer_.reset();
        buffer_ = std::unique_ptr<char[]>(new char[want]);
        buffer_bytes_ = want;
    }
    std::setvbuf(file_, buffer_.get(), _IOFBF, want);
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

namespace {

// One file to join and the place of its bytes in the target.
struct JoinPart {
    std::filesystem::path file;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::exception_ptr error;
};

std::runtime_error shrank_error(const std::filesystem::path& file) {
    return std::runtime_error("读取文件失败 " + path_to_utf8(file) + ": 文件在合并时变短");
}

std::FILE* open_stream(const std::filesystem::path& file, bool write) {
#ifdef _WIN32
    return _wfopen(file.c_str(), write ? L"r+b" : L"rb");
#else
    return std::fopen(file.c_str(), write ? "r+b" : "rb");
#endif
}

bool seek_to(std::FILE* f, std::int64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Copies the bytes of `part` from `from` on to their place in `target`
// through streams of its own.
void copy_by_hand(const std::filesystem::path& target, const JoinPart& part, std::int64_t from) {
    using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    Stream src(open_stream(part.file, false), &std::fclose);
    if (!src) throw io_error("无法打开文件", part.file);
    if (!seek_to(src.get(), from)) throw io_error("读取文件失败", part.file);
    Stream dst(open_stream(target, true), &std::fclose);
    if (!dst) throw io_error("无法打开文件", target);
    if (!seek_to(dst.get(), part.offset + from)) throw io_error("写入文件失败", target);
    std::vector<char> buf(1 << 20);
    for (std::int64_t left = part.size - from; left > 0;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
        const std::size_t n = std::fread(buf.data(), 1, want, src.get());
        if (n == 0) {
            if (std::ferror(src.get())) throw io_error("读取文件失败", part.file);
            throw shrank_error(part.file);
        }
        if (std::fwrite(buf.data(), 1, n, dst.get()) != n) throw io_error("写入文件失败", target);
        left -= static_cast<std::int64_t>(n);
    }
    if (std::fclose(dst.release()) != 0) throw io_error("写入文件失败", target);
}

#ifdef __linux__

// Bytes per kernel copy call; each step is handed to the disk as soon as it
// is copied, so that the final flush to disk has little left to do.
constexpr std::int64_t kCopyStep = 16 << 20;

struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies `part` to its place in the target (descriptor `out`) in the kernel,
// or by hand where the file system cannot (the copy by hand goes on after
// what the kernel already copied, so no byte is written twice).
void copy_part(int out, const std::filesystem::path& target, const JoinPart& part) {
    FdGuard in{::open(part.file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw io_error("无法打开文件", part.file);
    loff_t off_in = 0;
    loff_t off_out = part.offset;
    while (off_in < part.size) {
        const auto step = static_cast<std::size_t>(std::min<std::int64_t>(kCopyStep, part.size - off_in));
        const ssize_t n = ::copy_file_range(in.fd, &off_in, out, &off_out, step, 0);
        if (n > 0) {
            ::sync_file_range(out, off_out - n, n, SYNC_FILE_RANGE_WRITE);
            continue;
        }
        if (n == 0) throw shrank_error(part.file);
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
            ::close(in.fd);
            in.fd = -1;
            copy_by_hand(target, part, off_in);
            ::sync_file_range(out, part.offset + off_in, part.size - off_in, SYNC_FILE_RANGE_WRITE);
            return;
        }
        throw io_error("合并文件失败", part.file);
    }
}

#endif

}  // namespace

void join_files(const std::filesystem::path& target, const std::vector<std::filesystem::path>& parts,
                bool empty_target) {
#ifdef __linux__
    FdGuard out{::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (empty_target ? O_TRUNC : 0), 0666)};
    if (out.fd < 0) throw io_error("无法打开文件", target);
    struct stat st {};
    if (::fstat(out.fd, &st) != 0) throw io_error("无法打开文件", target);
    const std::int64_t base = st.st_size;
#else
    OutFile out;
    out.open(target, empty_target ? OutFile::Mode::truncate : OutFile::Mode::append);
    std::error_code size_ec;
    const auto base = static_cast<std::int64_t>(std::filesystem::file_size(target, size_ec));
    if (size_ec) throw std::runtime_error("无法打开文件 " + path_to_utf8(target) + ": " + size_ec.message());
#endif

    // Each part goes where appending the parts before it would have left the
    // end of the target: after the sizes of the parts that exist.
    std::vector<JoinPart> todo;
    std::int64_t at = base;
    for (const auto& file : parts) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) continue;
        JoinPart part;
        part.file = file;
        part.offset = at;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec) {
            part.error = std::make_exception_ptr(
                std::runtime_error("无法打开文件 " + path_to_utf8(file) + ": " + ec.message()));
        } else {
            part.size = static_cast<std::int64_t>(size);
        }
        at += part.size;
        todo.push_back(std::move(part));
    }

    // The parts are copied in order: copies at the same time write the one
    // target in turn and cost CPU for nothing. Deleting a copied part takes a
    // while for a large file; it runs on a thread of its own beside the next
    // copy. The first failure ends the join, and the parts not yet copied
    // stay where they are.
    const auto remove_part = [](const std::filesystem::path& file) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    };
    std::vector<std::thread> removals;
    std::exception_ptr failure;
    for (const auto& part : todo) {
        if (part.error) {
            failure = part.error;
            break;
        }
        try {
#ifdef __linux__
            copy_part(out.fd, target, part);
#else
            copy_by_hand(target, part, 0);
#endif
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        try {
            removals.emplace_back(remove_part, part.file);
        } catch (const std::system_error&) {
            remove_part(part.file);  // no thread to be had: deleted here instead
        }
    }
    for (auto& t : removals) t.join();
    if (failure) std::rethrow_exception(failure);

#ifdef __linux__
    if (::fsync(out.fd) != 0) throw io_error("写入文件失败", target);
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) throw io_error("关闭文件失败", target);
#else
    out.sync_and_close();
#endif
}

void sync_existing(const std::filesystem::path& file) noexcept {
    try {
        OutFile f;
        f.expect_bytes(0);  // nothing is written: no buffer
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
