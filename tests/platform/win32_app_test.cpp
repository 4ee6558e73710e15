// Windows-only cases of the platform layer, run under Wine: the
// single-instance mutex across processes, process times, the program
// folder, the temporary folder, the private append and the environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/paths.h"
#include "platform/app.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "support/win32_child.h"

namespace sorvane::platform {
namespace {

// The Global prefix puts the mutex in the namespace that all sessions share. Process id and tick
// count keep separate runs apart.
std::string unique_name(const std::string& tag) {
    return "Global\\SorvaneTest_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(GetTickCount64());
}

// The child roles: hold the mutex named in the environment until killed, or
// write this process's creation time to a file.
void run_child_roles() {
    // A child is this same test program, filtered to the test that started it, so it arrives here
    // first. In the parent the role variables are not set and the call falls through.
    const auto ready = test::child_role(L"SORVANE_READY_FILE");
    if (const auto name = test::child_role(L"SORVANE_HOLD_MUTEX")) {
        const bool acquired = acquire_instance_lock(path_to_utf8(std::filesystem::path(*name))) ==
                              InstanceLock::acquired;
        // Written after the attempt, so once the file exists the parent knows that the outcome is
        // settled.
        test::write_file(std::filesystem::path(*ready), acquired ? "1" : "0");
        Sleep(INFINITE);
    }
    if (test::child_role(L"SORVANE_TELL_START")) {
        test::write_file(std::filesystem::path(*ready), std::to_string(process_start_wall()));
        // Leaves before the test body; otherwise the child would go on to start a child of its
        // own.
        std::exit(0);
    }
}

TEST(Win32InstanceLock, MutexHeldAcrossProcessesAndReleasedWhenHolderIsKilled) {
    run_child_roles();
    test::ScratchDir dir("mutex");
    const std::string name = unique_name("held");
    test::Child holder;
    ASSERT_TRUE(test::start_child(holder, L"--gtest_filter=Win32InstanceLock.*",
                                  {{L"SORVANE_HOLD_MUTEX", path_from_utf8(name).wstring()},
                                   {L"SORVANE_READY_FILE", (dir / "ready").wstring()}}));
    ASSERT_TRUE(test::wait_for_file(dir / "ready"));
    EXPECT_EQ(test::read_file(dir / "ready"), "1");

    // The system's own answer, then the layer's.
    HANDLE raw = CreateMutexW(nullptr, FALSE, path_from_utf8(name).wstring().c_str());
    // CreateMutexW returns a handle even when the mutex exists already. The error code is what
    // tells the two apart, and it must be read before another call changes it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // 183
    // A mutex lives as long as any handle to it. Left open, this one would keep the name in
    // existence after the holder is killed.
    if (raw) CloseHandle(raw);
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::already_running);

    holder.kill();
    // Windows closes the handles of a process that ends, so the name is free again although the
    // holder did not release it.
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::acquired);
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::already_running);  // this process holds it now
}

TEST(Win32ProcessTimes, ChildCreationTimeLiesBetweenStartAndEnd) {
    run_child_roles();
    test::ScratchDir dir("times");
    const double before = wall_now();
    test::Child child;
    ASSERT_TRUE(test::start_child(child, L"--gtest_filter=Win32ProcessTimes.*",
                                  {{L"SORVANE_TELL_START", L"1"}, {L"SORVANE_READY_FILE", (dir / "start").wstring()}}));
    // Exit code 0 comes from the child role. Waiting for it also means the file is completely
    // written before it is read.
    ASSERT_EQ(child.wait(), 0);
    const double after = wall_now();
    // to_string wrote six decimals, far finer than the 0.02 s allowed on either side.
    const double start = std::stod(test::read_file(dir / "start"));
    EXPECT_GE(start, before - 0.02);  // the system clock's resolution
    EXPECT_LE(start, after + 0.02);
}

TEST(Win32ProgramFolder, NeverTheWorkingDirectory) {
    EXPECT_EQ(program_folder("C:\\Program Files\\Sorvane\\tarvel.exe"), "C:\\Program Files\\Sorvane");
    // The drive root keeps its backslash, because "C:" alone means the current directory of that
    // drive.
    EXPECT_EQ(program_folder("C:\\tarvel.exe"), "C:\\");
    EXPECT_EQ(program_folder("\\\\server\\share\\tarvel.exe"), "\\\\server\\share");
    // The last entry starts at a root but names no drive, so it depends on the current one and is
    // refused like the relative paths.
    for (const char* bad : {"", "tarvel.exe", "bin\\tarvel.exe", "\\tarvel.exe"}) {
        EXPECT_THROW(program_folder(bad), std::runtime_error) << bad;
    }
    const std::string exe = exe_path();
    EXPECT_EQ(exe_dir(), exe.substr(0, exe.find_last_of('\\')));
}

// An over-long TMP: the temporary folder is either a full path or none at
// all, never a relative one.
TEST(Win32TempDir, OverLongTmpGivesNoRelativeFolder) {
    const auto tmp = get_env("TMP");
    const auto temp = get_env("TEMP");
    // 32003 characters: still within what Windows accepts for a variable, so set_env succeeds, but
    // far beyond the usual path limit of 260.
    const std::string long_value = "C:\\" + std::string(32000, 'a');
    ASSERT_TRUE(set_env("TMP", long_value));
    ASSERT_TRUE(set_env("TEMP", long_value));
    const std::string dir = temp_dir();
    // Put back before the checks, so a failed one leaves the environment intact. A null value
    // removes a variable that was not set before.
    SetEnvironmentVariableW(L"TMP", tmp ? path_from_utf8(*tmp).wstring().c_str() : nullptr);
    SetEnvironmentVariableW(L"TEMP", temp ? path_from_utf8(*temp).wstring().c_str() : nullptr);
    if (!dir.empty()) {
        // program_folder serves as the test for a full path here, as it throws on a relative one.
        EXPECT_NO_THROW(program_folder(dir + "\\x")) << dir;
    }
    // With the old values restored a folder must be found again, so the empty result is tied to
    // the over-long value.
    EXPECT_FALSE(temp_dir().empty());
}

TEST(Win32PrivateAppend, AppendsAndRefusesAFolder) {
    test::ScratchDir dir("append");
    // A name outside ASCII shows that the path is taken as UTF-8 and not in the system's code
    // page.
    const std::string file = path_to_utf8(dir.path() / path_from_utf8("日志.txt"));
    ASSERT_TRUE(append_private_file(file, "a\r\n"));
    ASSERT_TRUE(append_private_file(file, "b\r\n"));
    EXPECT_EQ(test::read_file(path_from_utf8(file)), "a\r\nb\r\n");
    std::filesystem::create_directory(dir / "folder.log");
    EXPECT_FALSE(append_private_file(path_to_utf8(dir / "folder.log"), "x"));
    EXPECT_FALSE(append_private_file(path_to_utf8(dir / "no-such-folder" / "log.txt"), "x"));
}

TEST(Win32Environment, SetAndGetInUtf8) {
    const std::string name = "SORVANE_TEST_ENV_" + std::to_string(GetCurrentProcessId());
    EXPECT_FALSE(get_env(name).has_value());
    ASSERT_TRUE(set_env(name, "C:\\下载;D:\\x"));
    // The value holds Chinese text, backslashes and the list separator, and must come back
    // unchanged.
    EXPECT_EQ(get_env(name), std::optional<std::string>("C:\\下载;D:\\x"));
    SetEnvironmentVariableW(path_from_utf8(name).wstring().c_str(), nullptr);
    EXPECT_EQ(path_list_separator(), ';');
}

}  // namespace
}  // namespace sorvane::platform
