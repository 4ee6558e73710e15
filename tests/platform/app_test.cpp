#include "platform/app.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/scratch_dir.h"

namespace sorvane::platform {
namespace {

// Cases in both builds: process times and the installer check. The POSIX
// ones (fork, SIGKILL, mode bits, mkfifo) have their Windows twins in
// win32_app_test.cpp.
// Paths held in memory are told apart as the file system tells names apart:
// on Windows without regard to letter case, Latin or not; on POSIX exactly.
TEST(PathCompareKey, AsTheFileSystemComparesNames) {
    const struct {
        const char* a;
        const char* b;
    } pairs[] = {
        {"C:\\Downloads\\Setup.EXE", "c:\\downloads\\setup.exe"},
        {"D:\\\xC3\x84rger.bin", "D:\\\xC3\xA4rger.bin"},          // Ä, ä
        {"D:\\\xCE\xA3\xCE\xA9.bin", "D:\\\xCF\x83\xCF\x89.bin"},  // ΣΩ, σω
    };
    for (const auto& p : pairs) {
#ifdef _WIN32
        EXPECT_EQ(path_compare_key(p.a), path_compare_key(p.b)) << p.a;
#else
        EXPECT_NE(path_compare_key(p.a), path_compare_key(p.b)) << p.a;
        EXPECT_EQ(path_compare_key(p.a), p.a);
#endif
    }
    EXPECT_NE(path_compare_key("C:\\a.bin"), path_compare_key("C:\\b.bin"));
    EXPECT_EQ(path_compare_key(""), "");
}

TEST(ProcessTimes, CreationTimeIsRecentAndBeforeNow) {
    const double start = process_start_wall();
    const double now = wall_now();
    ASSERT_NE(start, 0.0);
    EXPECT_LE(start, now + 0.02);  // clock-tick resolution
    EXPECT_LT(now - start, 600.0);
}

#if !defined(_WIN32)
// A lock name of this test's own; its file in the user's lock folder is
// removed when the test ends, so runs leave nothing behind.
struct TestLockName {
    std::string name;
    explicit TestLockName(const std::string& tag)
        : name("SorvaneTest_" + tag + "_" + std::to_string(::getpid()) + "_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {}
    ~TestLockName() { ::unlink(("/tmp/sorvane-" + std::to_string(::getuid()) + "/" + name + ".lock").c_str()); }
    TestLockName(const TestLockName&) = delete;
    TestLockName& operator=(const TestLockName&) = delete;
    operator const std::string&() const { return name; }
};

TEST(InstanceLock, SecondTakerSeesItHeldAndDeathReleasesIt) {
    const TestLockName name("held");
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::acquired);
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::already_running);

    // Another process holds a second name until it dies.
    const TestLockName other("child");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char ok = acquire_instance_lock(other) == InstanceLock::acquired ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    EXPECT_EQ(acquire_instance_lock(other), InstanceLock::already_running);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(acquire_instance_lock(other), InstanceLock::acquired);
}

// A copy started in another network namespace (where an abstract socket's
// name means nothing) still finds the lock held.
TEST(InstanceLock, HeldAcrossNetworkNamespaces) {
    const TestLockName name("netns");
    ASSERT_EQ(acquire_instance_lock(name), InstanceLock::acquired);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char verdict = 's';  // no namespace could be made
        if (::unshare(CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            verdict = acquire_instance_lock(name) == InstanceLock::already_running ? '1' : '0';
        }
        (void)!::write(result[1], &verdict, 1);
        ::_exit(0);
    }
    char verdict = 0;
    ASSERT_EQ(::read(result[0], &verdict, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(result[0]);
    ::close(result[1]);
    if (verdict == 's') GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(verdict, '1');
}

TEST(ProgramFolder, NeverTheWorkingDirectory) {
    EXPECT_EQ(program_folder("/opt/sorvane/tarvel"), "/opt/sorvane");
    // The root keeps its slash; cutting at the last slash would leave an empty string.
    EXPECT_EQ(program_folder("/tarvel"), "/");
    // None of these is absolute, and a folder such as "bin" would be looked up from the working
    // directory, so they throw.
    for (const char* bad : {"", "tarvel", "bin/tarvel"}) {
        EXPECT_THROW(program_folder(bad), std::runtime_error) << bad;
    }
    const std::string dir = exe_dir();
    EXPECT_EQ(dir, exe_path().substr(0, exe_path().rfind('/')));
    EXPECT_TRUE(std::filesystem::path(dir).is_absolute());
}

TEST(PrivateAppend, CreatesOwnerOnlyFileAndAppends) {
    test::ScratchDir dir("append");
    const auto file = dir / "log.txt";
    ASSERT_TRUE(append_private_file(file.string(), "a\r\n"));
    ASSERT_TRUE(append_private_file(file.string(), "b\r\n"));
    EXPECT_EQ(test::read_file(file), "a\r\nb\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PrivateAppend, RefusesPlantedLinkAndFifo) {
    test::ScratchDir dir("append");
    const auto target = dir / "victim.txt";
    test::write_file(target, "keep");
    const auto link = dir / "log.txt";
    std::filesystem::create_symlink(target, link);
    // A writer that followed the link would add to victim.txt, hence the check of the target's
    // content as well as the result.
    EXPECT_FALSE(append_private_file(link.string(), "x"));
    EXPECT_EQ(test::read_file(target), "keep");

    // A FIFO in place of the log neither blocks nor is written.
    const auto fifo = dir / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With a reader present, opening the FIFO for writing would succeed, so the refusal cannot
    // come from a missing reader. O_NONBLOCK lets this open return although there is no writer
    // yet.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_FALSE(append_private_file(fifo.string(), "x"));
    if (reader >= 0) ::close(reader);
    EXPECT_FALSE(append_private_file((dir / "no-such-folder" / "log.txt").string(), "x"));
}

TEST(Environment, SetAndGet) {
    const std::string name = "SORVANE_TEST_ENV_" + std::to_string(::getpid());
    EXPECT_FALSE(get_env(name).has_value());
    ASSERT_TRUE(set_env(name, "a:b"));
    EXPECT_EQ(get_env(name), std::optional<std::string>("a:b"));
    ::unsetenv(name.c_str());
    EXPECT_EQ(path_list_separator(), ':');
    std::string error;
    EXPECT_FALSE(shell_open("", &error));
}

#endif

}  // namespace
}  // namespace sorvane::platform
