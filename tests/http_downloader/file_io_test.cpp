// The engine's own files on either system: a started file is created fresh
// whatever stood at its name, a continued one is written on at its end, and
// a finished one takes its final name in one step, also when many transfers
// do all of that in one folder at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_downloader/file_io.h"
#include "make_data.h"
#include "support/scratch_dir.h"

namespace sorvane::test {
namespace {

// Sends all the data through a new OutFile in a single write. The length is announced before open,
// the same order in which BufferFitsTheBytesExpected checks the buffer size right after open. The
// tests read the file back only after sync_and_close has returned.
void write_through(const std::filesystem::path& file, http_io::OutFile::Mode mode, const std::string& data) {
    http_io::OutFile out;
    out.expect_bytes(static_cast<std::int64_t>(data.size()));
    out.open(file, mode);
    out.write(data.data(), data.size());
    out.sync_and_close();
}

TEST(HttpFileStart, AFreshFileTakesTheNameWhateverStoodThere) {
    ScratchDir dir("start");
    const std::string data = make_data(70000, 7);
    const struct {
        const char* what;
        // No value and an empty string are different cases: the first writes nothing at the name,
        // the second leaves a file of zero bytes there.
        std::optional<std::string> old_file;  // a file at the name before
        bool empty_folder;                    // an empty folder at the name before
    } cases[] = {
        {"nothing", std::nullopt, false},
        {"a longer old file", make_data(200000, 8), false},
        {"an empty old file", std::string(), false},
        {"an empty folder", std::nullopt, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own name, f0.part to f3.part, so no case finds the file an earlier
        // one wrote.
        const auto file = dir / ("f" + std::to_string(n++) + ".part");
        if (c.old_file) write_file(file, *c.old_file);
        if (c.empty_folder) std::filesystem::create_directory(file);
        write_through(file, http_io::OutFile::Mode::create, data);
        EXPECT_EQ(read_file(file), data) << c.what;
    }
}

TEST(HttpFileStart, AFolderThatCannotBeClearedFailsWithItsPathAndStays) {
    ScratchDir dir("start");
    const auto file = dir / "busy.part";
    std::filesystem::create_directory(file);
    write_file(file / "inside.bin", "kept");
    http_io::OutFile out;
    try {
        out.open(file, http_io::OutFile::Mode::create);
        // FAIL returns from the test at once, so the check on inside.bin below is reached only
        // when open has thrown.
        FAIL() << "a folder with files in it was opened as a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("busy.part"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(file / "inside.bin"), "kept");
}

TEST(HttpFileContinue, WritesGoOnAtTheEndAndAMissingFileIsAnError) {
    ScratchDir dir("continue");
    // Both modes must keep what is there and write after it: "head-" and then "tail" give
    // "head-tail".
    for (const auto mode : {http_io::OutFile::Mode::append, http_io::OutFile::Mode::extend}) {
        const auto file = dir / (mode == http_io::OutFile::Mode::append ? "a.part" : "e.part");
        write_file(file, "head-");
        write_through(file, mode, "tail");
        EXPECT_EQ(read_file(file), "head-tail");
        http_io::OutFile out;
        EXPECT_THROW(out.open(dir / "missing.part", mode), std::runtime_error);
        // The throw alone is not enough: a failed open must not leave a new file at the missing
        // name either.
        EXPECT_FALSE(std::filesystem::exists(dir / "missing.part"));
    }
}

TEST(HttpFileMove, ReplacesTheTargetAndRefusesWhatIsNoFile) {
    ScratchDir dir("move");
    std::string error;
    write_file(dir / "new.part", "new");
    // Longer than the three bytes that replace it, so leftovers of the old content would show in
    // the comparison.
    write_file(dir / "new.bin", "an older file of the same name");
    ASSERT_TRUE(http_io::move_file(dir / "new.part", dir / "new.bin", &error)) << error;
    EXPECT_EQ(read_file(dir / "new.bin"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.part"));

    EXPECT_FALSE(http_io::move_file(dir / "gone.part", dir / "gone.bin", &error));
    EXPECT_NE(error.find("gone.part"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.bin"));

    // A plain rename would move a folder as readily as a file, so the refusal has to come from
    // move_file itself.
    std::filesystem::create_directory(dir / "folder.part");
    // The failed move above left its message here; without clearing it, the check for a non-empty
    // error would pass on that old text.
    error.clear();
    EXPECT_FALSE(http_io::move_file(dir / "folder.part", dir / "folder.bin", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "folder.bin"));
}

// Many transfers starting, finishing and naming their files in one folder at
// once (each name once over an older file): every file ends whole at its
// final name, and no temporary file is left.
TEST(HttpFileMove, ManyTransfersStartAndNameTheirFilesInOneFolderAtOnce) {
    ScratchDir dir("many");
    constexpr int kThreads = 32;
    constexpr int kFiles = 8;
    // Only the _0 names are taken beforehand, so each thread replaces a file once and then moves
    // seven more to free names.
    for (int t = 0; t < kThreads; ++t) write_file(dir / ("t" + std::to_string(t) + "_0.bin"), "old");
    // One slot for each thread, sized before any thread starts: a thread writes only its own slot,
    // so no lock is needed, and the slots are read after the joins.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, t] {
            // An exception that left the thread's function would end the whole program, so it is
            // kept as text and checked after the joins.
            try {
                for (int i = 0; i < kFiles; ++i) {
                    const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                    // Name, length and content all follow from t and i: for t = 3 and i = 5,
                    // .t3_5.part gets 4101 bytes made with 29. As i stays below kFiles, no two
                    // files share that last number.
                    write_through(dir / ("." + name + ".part"), http_io::OutFile::Mode::create,
                                  make_data(4096 + static_cast<std::size_t>(i), static_cast<unsigned>(t * kFiles + i)));
                    std::string error;
                    if (!http_io::move_file(dir / ("." + name + ".part"), dir / (name + ".bin"), &error)) {
                        failures[static_cast<std::size_t>(t)] = error;
                        return;
                    }
                }
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(t)] = e.what();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        EXPECT_EQ(entry.path().extension(), ".bin") << entry.path();
    }
    // 32 threads with 8 files each must leave exactly 256 entries; a lost file or a leftover
    // temporary one changes the count.
    EXPECT_EQ(files, kThreads * kFiles);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFiles; ++i) {
            const auto file = dir / ("t" + std::to_string(t) + "_" + std::to_string(i) + ".bin");
            // Built again from the same t and i as in the thread, so content that ended up under
            // another transfer's name is noticed.
            EXPECT_EQ(read_file(file), make_data(4096 + static_cast<std::size_t>(i), static_cast<unsigned>(t * kFiles + i)))
                << file;
        }
    }
}

}  // namespace
}  // namespace sorvane::test
