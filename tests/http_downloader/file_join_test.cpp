// Joining range files into the temporary file: every part goes to its own
// place and all are copied at once, yet the result must be the bytes that
// appending the existing parts one after the other gives.

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/paths.h"
#include "http_downloader/file_io.h"
#include "make_data.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

using Part = std::optional<std::string>;  // none: the part does not exist

struct JoinCase {
    const char* what;
    std::optional<std::string> target;  // what the target holds before; none: absent
    bool empty_target;
    std::vector<Part> parts;
};

// Writes the parts into `folder` and joins them into `target`; returns the
// bytes that appending them in order gives.
std::string join_case(const JoinCase& c, const std::filesystem::path& folder, const std::filesystem::path& target) {
    if (c.target) write_file(target, *c.target);
    std::string expected = c.empty_target || !c.target ? "" : *c.target;
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        files.push_back(folder / (".t.bin.part." + std::to_string(i + 1)));
        if (c.parts[i]) {
            write_file(files.back(), *c.parts[i]);
            expected += *c.parts[i];
        }
    }
    http_io::join_files(target, files, c.empty_target);
    for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    return expected;
}

std::vector<JoinCase> join_cases() {
    const std::string a = make_data(3 * 1024 * 1024 + 5, 1);
    const std::string b = make_data(1024 * 1024, 2);
    const std::string c = make_data(2 * 1024 * 1024 + 1, 3);
    // Longer than one step of the kernel copy, at an odd offset.
    const std::string big = make_data(17 * 1024 * 1024 + 3, 4);
    const std::string head = make_data(1000, 5);
    return {
        {"a middle part missing", head, false, {a, std::nullopt, b, c}},
        {"a short middle part", head, false, {a, std::string(b, 0, 999), c}},
        {"an empty part", head, false, {a, std::string(), c}},
        {"a part longer than a copy step", head, false, {b, big, std::string(7, 'x')}},
        {"an old target emptied, the first part missing", make_data(5000, 6), true, {std::nullopt, b, c}},
        {"no target yet", std::nullopt, true, {a, b}},
        {"no part exists", head, false, {std::nullopt, std::nullopt}},
    };
}

TEST(HttpFileJoin, ResultIsTheExistingPartsAppendedInOrder) {
    ScratchDir dir("join");
    for (const JoinCase& c : join_cases()) {
        SCOPED_TRACE(c.what);
        const auto target = dir / ".t.bin.part";
        std::filesystem::remove(target);
        const std::string expected = join_case(c, dir.path(), target);
        EXPECT_TRUE(read_file(target) == expected) << read_file(target).size() << " vs " << expected.size();
    }
}

#ifdef __linux__
// A folder on another file system than the target's: the kernel cannot copy
// between them, so the parts are copied by hand, each at its own place.
TEST(HttpFileJoin, PartsOnAnotherFileSystemAreCopiedByHand) {
    ScratchDir dir("join");
    const std::filesystem::path shm = "/dev/shm";
    struct stat a {}, b {};
    if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system";
    }
    const std::filesystem::path parts = shm / dir.path().filename();
    std::filesystem::create_directory(parts);
    struct Remove {
        std::filesystem::path p;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(p, ec);
        }
    } remove{parts};
    for (const JoinCase& c : join_cases()) {
        SCOPED_TRACE(c.what);
        const auto target = dir / ".t.bin.part";
        std::filesystem::remove(target);
        const std::string expected = join_case(c, parts, target);
        EXPECT_TRUE(read_file(target) == expected) << read_file(target).size() << " vs " << expected.size();
    }
}
#endif

// A part that cannot be copied: the first such part in order is reported,
// the parts before it are copied and deleted, and it and those after it stay.
TEST(HttpFileJoin, FailedPartIsReportedInOrderAndStays) {
    ScratchDir dir("join");
    const auto target = dir / ".t.bin.part";
    write_file(target, "head");
    const auto file = [&](int i) { return dir / (".t.bin.part." + std::to_string(i)); };
    write_file(file(1), make_data(2 * 1024 * 1024, 1));
    std::filesystem::create_directory(file(2));  // cannot be read as a file
    write_file(file(3), make_data(1024 * 1024 + 3, 3));
    std::filesystem::create_directory(file(4));
    write_file(file(5), "tail");
    const std::vector<std::filesystem::path> parts = {file(1), file(2), file(3), file(4), file(5)};
    try {
        http_io::join_files(target, parts, false);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path_to_utf8(file(2))), std::string::npos) << what;
        EXPECT_EQ(what.find(path_to_utf8(file(4))), std::string::npos) << what;
    }
    EXPECT_TRUE(std::filesystem::is_directory(file(2)));
    EXPECT_TRUE(std::filesystem::is_directory(file(4)));
    EXPECT_FALSE(std::filesystem::exists(file(1)));
    EXPECT_TRUE(std::filesystem::exists(file(3)));
    EXPECT_TRUE(std::filesystem::exists(file(5)));
    EXPECT_EQ(read_file(target), "head" + make_data(2 * 1024 * 1024, 1));
#ifdef __linux__
    // A file that says it is longer than what it gives when read: the one
    // failure that only the copy itself sees.
    const std::filesystem::path lying = "/sys/devices/system/cpu/online";
    std::error_code ec;
    if (std::filesystem::file_size(lying, ec) > read_file(lying).size() && !ec) {
        try {
            http_io::join_files(target, {lying}, false);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path_to_utf8(lying)), std::string::npos) << e.what();
        }
    }
#endif
}

#ifndef _WIN32
// A link placed at a part's name or at the target's is never followed: the
// join fails on a linked part without reading what it points to, and a
// linked target is replaced by a file of its own.
TEST(HttpFileJoin, LinksAtPartOrTargetNamesAreNeverFollowed) {
    ScratchDir dir("join");
    const auto outside = dir / "outside.txt";
    const auto target = dir / ".t.bin.part";
    const auto part = [&](int i) { return dir / (".t.bin.part." + std::to_string(i)); };
    const std::string precious = "a file of someone else's";
    write_file(outside, precious);

    std::filesystem::create_symlink(outside, part(1));
    write_file(part(2), "two");
    try {
        http_io::join_files(target, {part(1), part(2)}, true);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path_to_utf8(part(1)) + ": 不是普通文件"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(target), "");
    EXPECT_TRUE(std::filesystem::is_symlink(part(1)));
    EXPECT_EQ(read_file(part(2)), "two");

    // A target to be emptied, and one to be continued.
    for (const bool empty_target : {true, false}) {
        SCOPED_TRACE(empty_target ? "emptied" : "continued");
        std::filesystem::remove(target);
        std::filesystem::create_symlink(outside, target);
        write_file(part(2), "two");
        if (empty_target) {
            EXPECT_TRUE(http_io::join_files(target, {part(2)}, true));
            EXPECT_FALSE(std::filesystem::is_symlink(target));
            EXPECT_EQ(read_file(target), "two");
        } else {
            EXPECT_THROW(http_io::join_files(target, {part(2)}, false), std::runtime_error);
            EXPECT_EQ(read_file(part(2)), "two");
        }
        EXPECT_EQ(read_file(outside), precious);
    }
}
#endif

// The join asks before each part, missing ones too, and stops where it is
// told: that part and those after it stay, the target keeps what it got.
TEST(HttpFileJoin, StopsBeforeThePartItIsToldTo) {
    ScratchDir dir("join");
    const auto target = dir / ".t.bin.part";
    const auto part = [&](int i) { return dir / (".t.bin.part." + std::to_string(i)); };
    write_file(part(0), "zero");
    write_file(part(2), "two");
    write_file(part(3), "three");
    std::vector<std::size_t> asked;
    const bool joined = http_io::join_files(target, {part(0), part(1), part(2), part(3)}, true, [&](std::size_t i) {
        asked.push_back(i);
        return i < 2;
    });
    EXPECT_FALSE(joined);
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(read_file(target), "zero");
    EXPECT_FALSE(std::filesystem::exists(part(0)));
    EXPECT_EQ(read_file(part(2)), "two");
    EXPECT_EQ(read_file(part(3)), "three");
}

// A missing last part is asked about too: a stop there leaves the join
// unfinished, though nothing was left to copy.
TEST(HttpFileJoin, StopBeforeAMissingLastPartLeavesTheJoinUnfinished) {
    ScratchDir dir("join");
    const auto target = dir / ".t.bin.part";
    const auto part = [&](int i) { return dir / (".t.bin.part." + std::to_string(i)); };
    write_file(part(0), "zero");
    std::vector<std::size_t> asked;
    const bool joined = http_io::join_files(target, {part(0), part(1)}, true, [&](std::size_t i) {
        asked.push_back(i);
        return i < 1;
    });
    EXPECT_FALSE(joined);
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(read_file(target), "zero");
}

// A file whose length is known gets a buffer no larger than that length;
// writes of any piece size still give the same bytes.
TEST(HttpOutFile, BufferFitsTheBytesExpected) {
    ScratchDir dir("outfile");
    struct Case {
        std::int64_t expected;
        std::size_t buffer;
        std::size_t written;
    };
    const std::size_t full = http_io::OutFile::kBufferBytes;
    const Case cases[] = {
        {-1, full, 3 * 8192 + 5},         // length not known: the full buffer
        {65536, 65536, 65536},            // a small file: its own size
        {5 * 1048576, full, 1048576 + 3},  // larger than the buffer: the full buffer
        {0, 0, 0},                        // nothing to write: no buffer
        {1000, 1000, 1000},
    };
    http_io::OutFile out;  // one object for every case: a buffer is reused or replaced
    for (const Case& c : cases) {
        const auto file = dir / ("f" + std::to_string(c.expected));
        const std::string data = make_data(c.written, static_cast<unsigned>(c.written));
        out.expect_bytes(c.expected);
        out.open(file, false);
        EXPECT_EQ(out.buffer_bytes(), c.buffer) << c.expected;
        for (std::size_t at = 0; at < data.size(); at += 8192) {
            out.write(data.data() + at, std::min<std::size_t>(8192, data.size() - at));
        }
        out.sync_and_close();
        EXPECT_EQ(read_file(file), data) << c.expected;
    }
}

}  // namespace
}  // namespace sorvane::test
