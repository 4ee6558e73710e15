#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvane::http_io {

// Every file the engine writes or joins is opened as the download folder's
// own, never through a link that something else placed at its name. A file
// the engine starts is created fresh: whatever entry stands at the path (a
// link itself, never what it points to) is removed, and the file is then
// created exclusively (POSIX O_CREAT|O_EXCL|O_NOFOLLOW; Windows CREATE_NEW,
// reparse points refused). A file it continues is opened without following a
// link and only when it is a regular file.

// A file written in pieces through a buffer of its own (kBufferBytes, or less
// when expect_bytes says that less will be written), so that small pieces
// reach the system in large writes; sync_and_close() forces it to disk.
// Failures throw std::runtime_error with the path and the system's reason.
class OutFile {
public:
    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    enum class Mode {
        create,  // started: created fresh, empty
        append,  // continued: every write goes to the end
        extend,  // continued: written on from its end (no append flag)
    };
    void open(const std::filesystem::path& file, bool append) { open(file, append ? Mode::append : Mode::create); }
    void open(const std::filesystem::path& file, Mode mode);
    bool is_open() const { return file_ != nullptr; }
    // How many bytes the files opened from now on will be given (-1: not
    // known, the default): the buffer holds no more than that.
    void expect_bytes(std::int64_t bytes) { expected_bytes_ = bytes; }
    // The size of the buffer of the open file (0: writes go straight to the system).
    std::size_t buffer_bytes() const { return file_ ? used_buffer_bytes_ : 0; }
    void write(const char* data, std::size_t size);
    // Flushes, forces the data to disk and closes.
    void sync_and_close();
    // Flushes and closes without forcing the data to disk; a failed write of
    // what was buffered throws.
    void flush_and_close();
    // Closes with what it holds; never throws.
    void close() noexcept;

    static constexpr std::size_t kBufferBytes = 1 << 20;

private:
    std::FILE* file_ = nullptr;
    // Gives the open stream its buffer, before any other operation on it.
    void attach_buffer();

    // The stream's buffer; stdio ignores the size of a buffer it allocates itself.
    std::unique_ptr<char[]> buffer_;
    std::size_t buffer_bytes_ = 0;       // allocated
    std::size_t used_buffer_bytes_ = 0;  // given to the open stream
    std::int64_t expected_bytes_ = -1;
    std::filesystem::path path_;
    std::uint64_t since_writeback_ = 0;
    std::int64_t writeback_from_ = 0;  // start of the data not yet handed to the disk
    std::chrono::steady_clock::time_point last_flush_;
};

// Joins `parts` in their order into `target`, after what `target` already
// holds (created fresh when `empty_target` or when it is absent, else
// continued). A part that does not exist is passed over, so the result is the
// same as appending the parts one after the other; each part is copied to its
// own place in `target`. A part that is not a regular file (a link, a folder)
// fails the join. A part is deleted after its copy (a failure to delete it is
// ignored); `target` is then forced to disk. A failure throws that part's
// error and ends the join: the failed part and those after it stay on disk.
// `proceed`, when given, is asked before each part with the part's index; when
// it answers false the join ends there and returns false, the parts from that
// one on stay on disk and `target` is left as far as it got.
bool join_files(const std::filesystem::path& target, const std::vector<std::filesystem::path>& parts,
                bool empty_target, const std::function<bool(std::size_t)>& proceed = {});

// Opens `file` for appending, flushes and forces it to disk; errors ignored.
void sync_existing(const std::filesystem::path& file) noexcept;

// Size of the regular file at `file`, a link not followed; -1 when there is
// none (nothing, or an entry of another kind: a link, a folder).
std::int64_t file_size_or_missing(const std::filesystem::path& file);

// Renames the regular file `from` over `to` in one step; an entry at `to` is
// replaced (a link itself, never what it points to). Refused when `from` is
// not a regular file (a link, a folder), and checked afterwards that the
// entry now at `to` is the file examined: false with `error` set otherwise.
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error);

}  // namespace sorvane::http_io
