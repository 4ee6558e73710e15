// Deleting a task's data by hand: only inside the task's folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.h"
#include "torrent_downloader/data_removal.h"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;

TEST(TaskDataPath, OnlyOnePlainElementInsideTheFolder) {
    const std::string folder = "/data/downloads";
    struct Case {
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"movie.mkv", true}, {"电影 2024", true}, {"..hidden", true}, {"a..b", true},
        {"", false},         {"未知", false},     {".", false},       {"..", false},
        {"../x", false},     {"a/b", false},      {"/etc", false},    {"a\\b", false},
        {"..\\..\\x", false},
    };
    for (const auto& c : cases) {
        const auto path = task_data_path(folder, c.name);
        EXPECT_EQ(path.has_value(), c.taken) << c.name;
        if (path) {
            EXPECT_EQ(path->parent_path(), fs::path(folder));
        }
    }
}

TEST(RemoveTaskData, FilesFoldersAndLinks) {
    ScratchDir dir("bt-removal");
    fs::create_directories(dir / "folder" / "task" / "inner");
    fs::create_directories(dir / "outside");
    write_file(dir / "folder" / "task" / "inner" / "a.bin", "a");
    write_file(dir / "folder" / "single.bin", "s");
    write_file(dir / "outside" / "keep.txt", "keep");
    fs::create_directory_symlink(dir / "outside", dir / "folder" / "link");
    fs::create_directory_symlink(dir / "outside", dir / "folder" / "task" / "inner" / "deep-link");

    remove_task_data(dir / "folder" / "task");
    remove_task_data(dir / "folder" / "single.bin");
    remove_task_data(dir / "folder" / "link");
    remove_task_data(dir / "folder" / "missing");

    EXPECT_FALSE(fs::exists(dir / "folder" / "task"));
    EXPECT_FALSE(fs::exists(dir / "folder" / "single.bin"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "folder" / "link")));
    EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(FolderHoldsData, FileOrNonEmptyFolder) {
    ScratchDir dir("bt-holds");
    EXPECT_FALSE(folder_holds_data((dir / "missing").string()));
    fs::create_directories(dir / "empty");
    EXPECT_FALSE(folder_holds_data((dir / "empty").string()));
    fs::create_directories(dir / "full");
    write_file(dir / "full" / "x", "");
    EXPECT_TRUE(folder_holds_data((dir / "full").string()));
    EXPECT_TRUE(folder_holds_data((dir / "full" / "x").string()));
}

}  // namespace
}  // namespace sorvane::test
