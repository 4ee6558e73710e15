/*
 * Takes an installer file through create, write and seal, then checks the result on disk: content,
 * mode and whether a link was followed. Sealing is not enough to run it, since verification and
 * start must both refuse a file without a signature. A failed step returns false and fills in the
 * error text.
 */
#include "platform/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(InstallerFile, WritesAFreshFileAndNeverFollowsAPlantedLink) {
    test::ScratchDir dir("installer");
    const fs::path target = dir / "victim.txt";
    test::write_file(target, "keep");
    const fs::path installer = dir / "sorvane_update.exe";
    fs::create_symlink(target, installer);

    InstallerFile file;
    std::string error;
    // create has to put a new file in place of the link. Opening the existing path would follow it
    // and overwrite victim.txt.
    ASSERT_TRUE(file.create(installer.string(), &error)) << error;
    ASSERT_TRUE(file.write("MZ", 2, &error)) << error;
    ASSERT_TRUE(file.seal(&error)) << error;
    EXPECT_TRUE(file.sealed());
    EXPECT_EQ(file.path(), installer.string());
    EXPECT_FALSE(fs::is_symlink(installer));
    EXPECT_EQ(test::read_file(installer), "MZ");
    EXPECT_EQ(test::read_file(target), "keep");
    struct stat st {};
    ASSERT_EQ(::stat(installer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(file.write("x", 1, &error));  // sealed: read-only

    // A second download starts again from the first byte.
    InstallerFile again;
    // The first object is still alive and sealed, yet the same path can be created anew. Writing
    // over the old bytes in place would leave "AZ"; the expected content is just "A".
    ASSERT_TRUE(again.create(installer.string(), &error)) << error;
    ASSERT_TRUE(again.write("A", 1, &error));
    ASSERT_TRUE(again.seal(&error));
    EXPECT_EQ(test::read_file(installer), "A");
}

TEST(InstallerFile, IsNeitherVerifiedNorStartedWithoutASignatureCheck) {
    test::ScratchDir dir("installer");
    const fs::path installer = dir / "sorvane_update.exe";
    InstallerFile file;
    std::string error;
    // If the script ever ran it would leave the file "ran" behind. The chmod below makes it
    // executable, so missing permission cannot be the reason it does not start.
    const std::string script = "#!/bin/sh\ntouch " + (dir / "ran").string() + "\n";
    ASSERT_TRUE(file.create(installer.string(), &error));
    ASSERT_TRUE(file.write(script.data(), script.size(), &error));
    ASSERT_TRUE(file.seal(&error));
    ::chmod(installer.c_str(), 0700);
    EXPECT_FALSE(verify_installer(file, "Sorvane", &error));
    // The message must name the digital signature, which shows that the refusal has that cause and
    // not, say, an unreadable file.
    EXPECT_NE(error.find("数字签名"), std::string::npos) << error;
    // Cleared so that the text left by verify_installer cannot satisfy the check after
    // start_installer.
    error.clear();
    EXPECT_FALSE(start_installer(file, &error));
    EXPECT_FALSE(error.empty());
    ::usleep(100 * 1000);
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(InstallerFile, RefusesAFolderItCannotCreateIn) {
    test::ScratchDir dir("installer");
    InstallerFile file;
    std::string error;
    EXPECT_FALSE(file.create((dir / "missing" / "sorvane_update.exe").string(), &error));
    EXPECT_FALSE(error.empty());
    // After a failed create there is nothing to seal, and seal reports that too.
    EXPECT_FALSE(file.seal(&error));
}

}  // namespace
}  // namespace sorvane::platform
