// Deleting a task's data by hand: only inside the task's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "torrent_downloader/data_removal.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;

// write_file with the file's folders created first.
void put(const fs::path& file, const std::string& content) {
    // Existing folders are no error here, so several files can share a parent.
    fs::create_directories(file.parent_path());
    write_file(file, content);
}

// The check works on the relative path: an accepted one comes back joined to the folder, a refused
// one as an empty optional.
TEST(TorrentFilePath, OnlyPlainRelativePathsInsideTheFolder) {
    const std::string folder = "/data/downloads";
    struct Case {
        const char* relative;
        bool taken;
    };
    // Dots count only as a whole component: "..hidden" and "a..b/c" pass, while "a/../../x" and
    // "a/./b" do not. A backslash is refused even where the platform treats it as an ordinary
    // character.
    const Case cases[] = {
        {"movie.mkv", true},  {"电影 2024/第1集.mkv", true}, {"..hidden", true}, {"a..b/c", true},
        {"top/sub/x.bin", true}, {"", false},                 {".", false},       {"..", false},
        {"../x", false},      {"a/../../x", false},         {"/etc/passwd", false}, {"a\\b", false},
        {"..\\..\\x", false}, {"a/./b", false},
    };
    for (const auto& c : cases) {
        const auto path = torrent_file_path(folder, c.relative);
        EXPECT_EQ(path.has_value(), c.taken) << c.relative;
        if (path) {
            EXPECT_EQ(*path, fs::path(folder) / c.relative);
        }
    }
}

TEST(RemoveTorrentFiles, OnlyTheListedFilesAndTheFoldersLeftEmpty) {
    ScratchDir dir("bt-removal");
    const fs::path folder = dir / "folder";
    // Two torrents with the same top folder, and a file of the user's.
    put(folder / "shared" / "deep" / "er" / "a.bin", "a");
    put(folder / "shared" / "a2.bin", "a2");
    put(folder / "shared" / "b.bin", "b");
    put(folder / "shared" / "notes.txt", "mine");
    put(folder / "only-a" / "x" / "y.bin", "y");
    // The last two entries are a file that does not exist and a path that leaves the folder.
    // Neither may stop the removal of the others.
    const std::vector<std::string> a = {"shared/deep/er/a.bin", "shared/a2.bin", "only-a/x/y.bin", "shared/gone.bin",
                                        "../escape.bin"};
    put(dir / "escape.bin", "outside");

    remove_torrent_files(folder.string(), a);
    EXPECT_FALSE(fs::exists(folder / "shared" / "deep"));  // emptied folders go, deepest first
    EXPECT_FALSE(fs::exists(folder / "shared" / "a2.bin"));
    // Removing y.bin empties x, and removing x empties only-a, so the clean-up has to climb more
    // than one level.
    EXPECT_FALSE(fs::exists(folder / "only-a"));
    EXPECT_EQ(read_file(folder / "shared" / "b.bin"), "b");
    EXPECT_EQ(read_file(folder / "shared" / "notes.txt"), "mine");
    EXPECT_EQ(read_file(dir / "escape.bin"), "outside");
    EXPECT_TRUE(fs::is_directory(folder));  // the task's folder itself stays
    // The escaping path is not reported as left over either, although its file still exists beside
    // the folder.
    EXPECT_TRUE(torrent_files_left(folder.string(), a).empty());

    // The other torrent's removal takes the shared folder only once it is empty.
    remove_torrent_files(folder.string(), {"shared/b.bin"});
    EXPECT_EQ(read_file(folder / "shared" / "notes.txt"), "mine");
    fs::remove(folder / "shared" / "notes.txt");
    // b.bin was already gone before this call, so the clean-up of empty parents cannot depend on
    // having just deleted a file.
    remove_torrent_files(folder.string(), {"shared/b.bin"});
    EXPECT_FALSE(fs::exists(folder / "shared"));
}

// The library deletes the same files in the background: whichever file it
// took first is gone when the engine comes to it.
TEST(RemoveTorrentFiles, AFileAlreadyGoneCountsAsDeletedAndTheRestFollow) {
    ScratchDir dir("bt-removal");
    const fs::path folder = dir / "folder";
    const std::vector<std::string> files = {"top/gone-first.bin", "top/a.bin", "top/sub/gone.bin", "top/sub/b.bin",
                                            "top/c.bin"};
    put(folder / "top" / "a.bin", "a");
    put(folder / "top" / "sub" / "b.bin", "b");
    put(folder / "top" / "c.bin", "c");

    remove_torrent_files(folder.string(), files);
    EXPECT_FALSE(fs::exists(folder / "top"));
    EXPECT_TRUE(torrent_files_left(folder.string(), files).empty());
}

// Covers a link in the middle of a path, a link as the last component, and a real folder where the
// list names a file.
TEST(RemoveTorrentFiles, LinksAreNeverFollowed) {
    ScratchDir dir("bt-removal");
    const fs::path folder = dir / "folder";
    put(dir / "outside" / "keep.txt", "keep");
    put(dir / "outside" / "inner" / "x.bin", "x");
    fs::create_directories(folder / "top");
    // Deleting linked/keep.txt by its plain path would reach through this link and remove the file
    // outside.
    fs::create_directory_symlink(dir / "outside", folder / "linked");
    fs::create_symlink(dir / "outside" / "keep.txt", folder / "top" / "file-link");
    fs::create_directories(folder / "top" / "dir-in-place");
    put(folder / "top" / "dir-in-place" / "inside", "i");

    const std::vector<std::string> files = {"linked/keep.txt", "linked/inner/x.bin", "top/file-link",
                                            "top/dir-in-place"};
    remove_torrent_files(folder.string(), files);
    EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "keep");
    EXPECT_EQ(read_file(dir / "outside" / "inner" / "x.bin"), "x");
    // symlink_status looks at the link itself. Following it would report a dangling link as
    // missing and hide a link that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "top" / "file-link")));  // the link itself goes
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "linked")));
    EXPECT_EQ(read_file(folder / "top" / "dir-in-place" / "inside"), "i");
    // Still there: the folder in a file's place, and what the linked folder
    // shows (seen through the link, not deleted through it).
    const auto left = torrent_files_left(folder.string(), files);
    // The result follows the order of the given list and holds full paths. top/file-link is absent
    // because the link was removed.
    EXPECT_EQ(left, (std::vector<std::string>{(folder / "linked" / "keep.txt").string(),
                                              (folder / "linked" / "inner" / "x.bin").string(),
                                              (folder / "top" / "dir-in-place").string()}));
}

TEST(FolderHoldsData, FileOrNonEmptyFolder) {
    ScratchDir dir("bt-holds");
    // A missing path counts as holding nothing and is not an error.
    EXPECT_FALSE(folder_holds_data((dir / "missing").string()));
    fs::create_directories(dir / "empty");
    EXPECT_FALSE(folder_holds_data((dir / "empty").string()));
    fs::create_directories(dir / "full");
    // The file is zero bytes long, yet it counts as data, both as the folder's content and when
    // asked about directly.
    write_file(dir / "full" / "x", "");
    EXPECT_TRUE(folder_holds_data((dir / "full").string()));
    EXPECT_TRUE(folder_holds_data((dir / "full" / "x").string()));
}

}  // namespace
}  // namespace sorvane::test
