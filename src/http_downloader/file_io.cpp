#include "http_downloader/file_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/best_effort.h"
#include "core/paths.h"
#ifdef _WIN32
#include "platform/win32_text.h"
#endif

namespace sorvane::http_io {

namespace {

// Written data is handed to the disk in steps of this size while a transfer
// runs, so that the final flush to disk has little left to do.
constexpr std::uint64_t kWritebackBytes = 8u << 20;
constexpr auto kFlushInterval = std::chrono::milliseconds(250);

std::runtime_error io_error(const char* what, const std::filesystem::path& file, const std::string& reason) {
    return std::runtime_error(std::string(what) + " " + path_to_utf8(file) + ": " + reason);
}

std::runtime_error io_error(const char* what, const std::filesystem::path& file) {
    return io_error(what, file, std::strerror(errno));
}

// An entry that the engine must not write or read through.
std::runtime_error not_regular_error(const std::filesystem::path& file) {
    return io_error("无法打开文件", file, "不是普通文件");
}

int sync_fd(std::FILE* f) {
#ifdef _WIN32
    return _commit(_fileno(f));
#else
    return ::fsync(::fileno(f));
#endif
}

using Mode = OutFile::Mode;

// Creating or renaming an entry changes its folder, which the kernel lets one
// thread change at a time; the others wait on the folder's lock spinning
// while its holder runs. A thousand transfers that start and finish at once
// in one download folder spent most of their CPU there. These changes take
// one of a few process-wide locks, chosen by the folder, so that at most one
// thread of ours waits inside the kernel for a folder and the rest sleep.
std::mutex& folder_lock(const std::filesystem::path& file) {
    static std::array<std::mutex, 16> locks;
    const std::size_t h = std::hash<std::filesystem::path::string_type>{}(file.parent_path().native());
    return locks[h % locks.size()];
}

// Removes whatever entry stands at `file` before a fresh create: a link is
// removed itself, never what it points to. A failure (nothing there, a
// folder that is not empty) is left to the exclusive create to report.
void clear_entry(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

#ifdef _WIN32

std::runtime_error win_error(const char* what, const std::filesystem::path& file) {
    return io_error(what, file, platform::win32::error_text(GetLastError()));
}

// True when the handle is an ordinary file on disk: no folder, no reparse
// point (a link or a junction), no device or pipe.
bool is_plain_file(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// Opens `file` without following a reparse point; `write` for the engine's
// own files (created fresh with `create`), else for reading. The handle
// becomes a C stream.
std::FILE* open_native(const std::filesystem::path& file, bool write, Mode mode) {
    const bool create = write && mode == Mode::create;
    const auto open = [&] {
        return CreateFileW(file.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, create ? CREATE_NEW : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    std::unique_lock<std::mutex> folder(folder_lock(file), std::defer_lock);
    if (create) folder.lock();
    HANDLE h = open();
    // As on POSIX: the entry at a fresh file's name is removed only when
    // something stands there, and the create is tried once more.
    if (h == INVALID_HANDLE_VALUE && create && GetLastError() == ERROR_FILE_EXISTS) {
        clear_entry(file);
        h = open();
    }
    if (h == INVALID_HANDLE_VALUE) throw win_error("无法打开文件", file);
    if (folder.owns_lock()) folder.unlock();
    if (!is_plain_file(h)) {
        CloseHandle(h);
        throw not_regular_error(file);
    }
    const bool append = write && mode == Mode::append;
    const int flags = _O_BINARY | (write ? 0 : _O_RDONLY) | (append ? _O_APPEND : 0);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        throw io_error("无法打开文件", file);
    }
    std::FILE* f = _fdopen(fd, !write ? "rb" : append ? "ab" : "wb");
    if (!f) {
        const auto err = io_error("无法打开文件", file);
        _close(fd);
        throw err;
    }
    return f;
}

#else

// Opens `file` as a descriptor: for writing as `mode` says, else for
// reading. A continued or read file is opened without following a link and
// without waiting (a pipe placed at the name must not block the open), and
// must be a regular file.
int open_fd(const std::filesystem::path& file, bool write, Mode mode) {
    if (write && mode == Mode::create) {
        // An exclusive create that follows no link; only when something
        // already stands at the name is that entry removed (the link itself,
        // never its target) and the create tried once more. A fresh name
        // costs one change of its folder, not two: thousands of downloads
        // into one folder wait on that folder's lock.
        const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        const std::lock_guard<std::mutex> folder(folder_lock(file));
        int fd = ::open(file.c_str(), create, 0666);
        if (fd < 0 && errno == EEXIST) {
            clear_entry(file);
            fd = ::open(file.c_str(), create, 0666);
        }
        if (fd < 0) throw io_error("无法打开文件", file);
        return fd;
    }
    const int access = write ? (O_WRONLY | (mode == Mode::append ? O_APPEND : 0)) : O_RDONLY;
    const int fd = ::open(file.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) throw not_regular_error(file);
        throw io_error("无法打开文件", file);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw not_regular_error(file);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

#endif

// The same as a C stream.
std::FILE* open_file_stream(const std::filesystem::path& file, bool write, Mode mode) {
#ifdef _WIN32
    return open_native(file, write, mode);
#else
    const int fd = open_fd(file, write, mode);
    // "w" on a descriptor creates and truncates nothing.
    std::FILE* f = ::fdopen(fd, !write ? "rb" : mode == Mode::append ? "ab" : "wb");
    if (!f) {
        const auto err = io_error("无法打开文件", file);
        ::close(fd);
        throw err;
    }
    return f;
#endif
}

}  // namespace

OutFile::~OutFile() { close(); }

void OutFile::open(const std::filesystem::path& file, Mode mode) {
    close();
    file_ = open_file_stream(file, true, mode);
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
    std::size_t index = 0;  // in the caller's list
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::exception_ptr error;
};

std::runtime_error shrank_error(const std::filesystem::path& file) {
    return std::runtime_error("读取文件失败 " + path_to_utf8(file) + ": 文件在合并时变短");
}

bool seek_to(std::FILE* f, std::int64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Writes `size` bytes at `offset` of the target.
using WriteAt = std::function<void(const char* data, std::size_t size, std::int64_t offset)>;

// Copies the bytes of `part` from `from` on to their place in the target
// through a stream of its own.
void copy_by_hand(const WriteAt& write_at, const JoinPart& part, std::int64_t from) {
    Stream src(open_file_stream(part.file, false, Mode::extend), &std::fclose);
    if (!seek_to(src.get(), from)) throw io_error("读取文件失败", part.file);
    std::vector<char> buf(1 << 20);
    std::int64_t at = part.offset + from;
    for (std::int64_t left = part.size - from; left > 0;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
        const std::size_t n = std::fread(buf.data(), 1, want, src.get());
        if (n == 0) {
            if (std::ferror(src.get())) throw io_error("读取文件失败", part.file);
            throw shrank_error(part.file);
        }
        write_at(buf.data(), n, at);
        at += static_cast<std::int64_t>(n);
        left -= static_cast<std::int64_t>(n);
    }
}

#ifdef __linux__

// Bytes per kernel copy call; each step is handed to the disk as soon as it
// is copied, so that the final flush to disk has little left to do.
constexpr std::int64_t kCopyStep = 16 << 20;

// Copies `part` to its place in the target (descriptor `out`) in the kernel,
// or by hand where the file system cannot (the copy by hand goes on after
// what the kernel already copied, so no byte is written twice).
void copy_part(int out, const std::filesystem::path& target, const JoinPart& part) {
    FdGuard in{open_fd(part.file, false, Mode::extend)};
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
            const WriteAt write_at = [&](const char* data, std::size_t size, std::int64_t offset) {
                while (size > 0) {
                    const ssize_t w = ::pwrite(out, data, size, static_cast<off_t>(offset));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) throw io_error("写入文件失败", target);
                    data += w;
                    size -= static_cast<std::size_t>(w);
                    offset += w;
                }
            };
            copy_by_hand(write_at, part, off_in);
            ::sync_file_range(out, part.offset + off_in, part.size - off_in, SYNC_FILE_RANGE_WRITE);
            return;
        }
        throw io_error("合并文件失败", part.file);
    }
}

#endif

// How the target of a join is opened: fresh when asked to be emptied or when
// nothing is there yet, else continued.
Mode target_mode(const std::filesystem::path& target, bool empty_target) {
    std::error_code ec;
    if (empty_target || !std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return Mode::create;
    return Mode::extend;
}

// The target of a join, open for writing: where its bytes end when it is
// opened, how a part is copied to its place in it, and its last step, forced
// to disk and closed. Left without that step it is closed as it is.
class JoinTarget {
public:
    JoinTarget(const std::filesystem::path& target, bool empty_target);
    std::int64_t base() const { return base_; }
    void copy(const JoinPart& part);
    void sync_and_close();

private:
    const std::filesystem::path& target_;
#ifdef __linux__
    FdGuard out_;
#else
    Stream out_;
#endif
    std::int64_t base_ = 0;
};

#ifdef __linux__

JoinTarget::JoinTarget(const std::filesystem::path& target, bool empty_target)
    : target_(target), out_{open_fd(target, true, target_mode(target, empty_target))} {
    struct stat st {};
    if (::fstat(out_.fd, &st) != 0) throw io_error("无法打开文件", target_);
    base_ = st.st_size;
}

void JoinTarget::copy(const JoinPart& part) { copy_part(out_.fd, target_, part); }

void JoinTarget::sync_and_close() {
    if (::fsync(out_.fd) != 0) throw io_error("写入文件失败", target_);
    const int fd = out_.fd;
    out_.fd = -1;
    if (::close(fd) != 0) throw io_error("关闭文件失败", target_);
}

#else

JoinTarget::JoinTarget(const std::filesystem::path& target, bool empty_target)
    : target_(target), out_(open_file_stream(target, true, target_mode(target, empty_target)), &std::fclose) {
#ifdef _WIN32
    const bool at_end = _fseeki64(out_.get(), 0, SEEK_END) == 0;
    base_ = at_end ? _ftelli64(out_.get()) : -1;
#else
    const bool at_end = ::fseeko(out_.get(), 0, SEEK_END) == 0;
    base_ = at_end ? static_cast<std::int64_t>(::ftello(out_.get())) : -1;
#endif
    if (base_ < 0) throw io_error("无法打开文件", target_);
}

void JoinTarget::copy(const JoinPart& part) {
    const WriteAt write_at = [this](const char* data, std::size_t size, std::int64_t offset) {
        if (!seek_to(out_.get(), offset) || std::fwrite(data, 1, size, out_.get()) != size) {
            throw io_error("写入文件失败", target_);
        }
    };
    copy_by_hand(write_at, part, 0);
}

void JoinTarget::sync_and_close() {
    std::FILE* f = out_.release();
    if (std::fflush(f) != 0 || sync_fd(f) != 0) {
        const auto err = io_error("写入文件失败", target_);
        std::fclose(f);
        throw err;
    }
    if (std::fclose(f) != 0) throw io_error("关闭文件失败", target_);
}

#endif

// The parts of a join that exist, each with its place in the target: where
// appending the parts before it would have left the end of the target, after
// the sizes of the parts that exist. Links and other entries that are not
// regular files are never read; they, and a part that cannot be examined,
// carry the error that fails the join when its turn comes.
std::vector<JoinPart> plan_parts(const std::vector<std::filesystem::path>& parts, std::int64_t base) {
    std::vector<JoinPart> todo;
    std::int64_t at = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& file = parts[i];
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(file, ec);
        if (status.type() == std::filesystem::file_type::not_found) continue;
        JoinPart part;
        part.file = file;
        part.index = i;
        part.offset = at;
        if (status.type() == std::filesystem::file_type::none) {
            part.error = std::make_exception_ptr(io_error("无法打开文件", file, ec.message()));
        } else if (!std::filesystem::is_regular_file(status)) {
            part.error = std::make_exception_ptr(not_regular_error(file));
        } else {
            const auto size = std::filesystem::file_size(file, ec);
            if (ec) {
                part.error = std::make_exception_ptr(io_error("无法打开文件", file, ec.message()));
            } else {
                part.size = static_cast<std::int64_t>(size);
            }
        }
        at += part.size;
        todo.push_back(std::move(part));
    }
    return todo;
}

// Asks the caller's `proceed` about each index of its list once, in order.
struct ProceedAsker {
    const std::function<bool(std::size_t)>& proceed;
    std::size_t next = 0;  // the first index not yet asked about

    // False as soon as `proceed` says no to an index up to `index`.
    bool up_to(std::size_t index) {
        for (; next <= index && proceed; ++next) {
            if (!proceed(next)) return false;
        }
        return true;
    }
};

void remove_part(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

// The step of one part: its copy, then its deletion on a thread of its own
// (added to `removals`). Returns the part's failure, which ends the join.
std::exception_ptr join_part(JoinTarget& out, const JoinPart& part, std::vector<std::thread>& removals) {
    if (part.error) return part.error;
    try {
        out.copy(part);
    } catch (...) {
        return std::current_exception();
    }
    try {
        removals.emplace_back(remove_part, part.file);
    } catch (const std::system_error&) {
        remove_part(part.file);  // no thread to be had: deleted here instead
    }
    return nullptr;
}

// The parts are copied in order: copies at the same time write the one
// target in turn and cost CPU for nothing. Deleting a copied part takes a
// while for a large file; it runs on a thread of its own beside the next
// copy. The first failure ends the join, and the parts not yet copied stay
// where they are; so does every part once `proceed` says no. Returns false
// when `proceed` said no; a failure is thrown once the deletions have ended.
bool join_parts(JoinTarget& out, const std::vector<JoinPart>& todo, std::size_t part_count,
                const std::function<bool(std::size_t)>& proceed) {
    std::vector<std::thread> removals;
    std::exception_ptr failure;
    bool stopped = false;
    ProceedAsker ask{proceed};
    for (const auto& part : todo) {
        if (!ask.up_to(part.index)) {
            stopped = true;
            break;
        }
        failure = join_part(out, part, removals);
        if (failure) break;
    }
    if (!stopped && !failure && part_count > 0 && !ask.up_to(part_count - 1)) stopped = true;
    for (auto& t : removals) t.join();
    if (failure) std::rethrow_exception(failure);
    return !stopped;
}

}  // namespace

bool join_files(const std::filesystem::path& target, const std::vector<std::filesystem::path>& parts,
                bool empty_target, const std::function<bool(std::size_t)>& proceed) {
    JoinTarget out(target, empty_target);
    const std::vector<JoinPart> todo = plan_parts(parts, out.base());
    if (!join_parts(out, todo, parts.size(), proceed)) return false;
    out.sync_and_close();
    return true;
}

void sync_existing(const std::filesystem::path& file) noexcept {
    best_effort("the file is complete either way; forcing it to disk only guards against a power cut", [&] {
        OutFile f;
        f.expect_bytes(0);  // nothing is written: no buffer
        f.open(file, true);
        f.sync_and_close();
    });
}

std::int64_t file_size_or_missing(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return -1;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
    const auto fail = [error](const std::runtime_error& e) {
        if (error) *error = e.what();
        return false;
    };
#ifdef _WIN32
    // Renamed through a handle of the file examined, so no other entry can
    // take its place between the test and the rename.
    HANDLE h = CreateFileW(from.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(win_error("重命名失败", from));
    if (!is_plain_file(h)) {
        CloseHandle(h);
        return fail(not_regular_error(from));
    }
    std::error_code ec;
    const std::wstring name = std::filesystem::absolute(to, ec).wstring();
    if (ec) {
        CloseHandle(h);
        return fail(io_error("重命名失败", to, ec.message()));
    }
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    bool moved = false;
    std::runtime_error err("");
    {
        const std::lock_guard<std::mutex> folder(folder_lock(to));
        moved = SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
        if (!moved) err = win_error("重命名失败", to);
    }
    CloseHandle(h);
    return moved || fail(err);
#else
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno == ELOOP ? not_regular_error(from) : io_error("重命名失败", from));
    const FdGuard held{fd};  // keeps the file, and so its identity, until it is checked at `to`
    struct stat before {};
    if (::fstat(fd, &before) != 0) return fail(io_error("重命名失败", from));
    if (!S_ISREG(before.st_mode)) return fail(not_regular_error(from));
    {
        const std::lock_guard<std::mutex> folder(folder_lock(to));
        if (::rename(from.c_str(), to.c_str()) != 0) return fail(io_error("重命名失败", to));
    }
    struct stat after {};
    if (::lstat(to.c_str(), &after) != 0) return fail(io_error("重命名失败", to));
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        // Another entry took the file's name between the test and the
        // rename and arrived at `to` in its place; it is not left there.
        ::unlink(to.c_str());
        return fail(io_error("重命名失败", from, "文件在移动时被替换"));
    }
    return true;
#endif
}

}  // namespace sorvane::http_io
