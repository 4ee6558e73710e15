// The start-up sequence on Windows: a second copy while the first runs, the
// start-up log in a temporary folder with a Chinese name, and no log at all
// when the temporary folder cannot be had.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/app.h"
#include "support/scratch_dir.h"
#include "support/win32_child.h"
#include "tarvel/boot_log.h"

namespace sorvane {
namespace {

// Cuts the log at each CR LF. For "a\r\nb\r\n" the start moves from 0 to 3 to 6, which equals the
// size, and the result is a and b. Without the final CR LF it would stop at 3 of 4 and the check
// below would fail. An empty text gives no lines.
std::vector<std::string> log_lines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    const std::string text = test::read_file(log);
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
}

// Times differ from run to run, so only the text around them is compared. The "s " in front and
// the bracket behind fix both ends of the stage name, so a longer name doesn't match.
bool has_stage(const std::string& line, const std::string& stage) {
    return line.find("s " + stage + "（进程启动至今 ") != std::string::npos;
}

TEST(Win32Startup, SecondCopyShowsNoticeEndsWithZeroAndLogsOneLine) {
    test::ScratchDir dir("startup");
    const auto first_tmp = dir.path() / path_from_utf8("临时 文件夹");
    const auto second_tmp = dir.path() / path_from_utf8("第二个");
    std::filesystem::create_directories(first_tmp);
    std::filesystem::create_directories(second_tmp);
    // The process id keeps test runs going on at once from sharing a mutex, and Global makes the
    // name visible across sessions. The name must stay ASCII because the started program narrows
    // it character by character.
    const std::wstring instance = L"Global\\SorvaneTest_Startup_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring program = path_from_utf8(SORVANE_STARTUP_PROGRAM).wstring();

    // Both variables are set because Windows looks at TMP before TEMP. Each copy gets its own
    // temporary folder, so the logs stay apart, while the instance name and stop file are shared.
    const auto start_copy = [&](test::Child& copy, const std::filesystem::path& tmp, const char* ready,
                                const char* output) {
        return test::start_child(copy, L"", {{L"TMP", tmp.wstring()}, {L"TEMP", tmp.wstring()},
                                             {L"SORVANE_TEST_INSTANCE", instance},
                                             {L"SORVANE_TEST_READY", (dir / ready).wstring()},
                                             {L"SORVANE_TEST_STOP", (dir / "stop").wstring()}},
                                 program, dir / output);
    };
    test::Child first;
    ASSERT_TRUE(start_copy(first, first_tmp, "ready", "first.out"));
    // The ready file is written from the window's run(), so the first copy already holds the
    // instance by now. Starting the second sooner could let it win.
    ASSERT_TRUE(test::wait_for_file(dir / "ready"));

    test::Child second;
    ASSERT_TRUE(start_copy(second, second_tmp, "second-ready", "second.out"));
    // The stop file doesn't exist yet, so the second copy has to end by itself.
    EXPECT_EQ(second.wait(), 0);
    EXPECT_NE(test::read_file(dir / "second.out").find("NOTICE|Sorvane下载器|程序已在运行中，请勿重复启动。"),
              std::string::npos)
        << test::read_file(dir / "second.out");
    EXPECT_FALSE(std::filesystem::exists(dir / "second-ready"));
    const auto second_lines = log_lines(second_tmp / BOOT_LOG_NAME);
    // A single line means the second copy stopped before the main window stages.
    ASSERT_EQ(second_lines.size(), 1u);
    EXPECT_TRUE(has_stage(second_lines[0], "tarvel 模块开始加载")) << second_lines[0];

    // Ends the loop in which the first copy's window waits.
    test::write_file(dir / "stop", "1");
    EXPECT_EQ(first.wait(), 0) << test::read_file(dir / "first.out");
    // The first copy's log, in the folder with the Chinese name.
    const auto first_lines = log_lines(first_tmp / BOOT_LOG_NAME);
    ASSERT_EQ(first_lines.size(), 3u);
    EXPECT_TRUE(has_stage(first_lines[0], "tarvel 模块开始加载")) << first_lines[0];
    EXPECT_TRUE(has_stage(first_lines[1], "开始构建主窗口")) << first_lines[1];
    EXPECT_TRUE(has_stage(first_lines[2], "主窗口构建完成")) << first_lines[2];
    EXPECT_NE(test::read_file(dir / "first.out").find("使用模拟引擎"), std::string::npos);
}

TEST(Win32Startup, NoTemporaryFolderNoLogInWorkingDirectory) {
    test::ScratchDir dir("startup");
    const auto previous_dir = std::filesystem::current_path();
    // A log written under a relative path would land in this empty folder, where the last check
    // looks for it.
    std::filesystem::current_path(dir.path());
    const auto tmp = platform::get_env("TMP");
    const auto temp = platform::get_env("TEMP");
    // 32003 characters are far too long for a temporary folder path but still fit in an
    // environment variable.
    const std::string long_value = "C:\\" + std::string(32000, 'a');
    platform::set_env("TMP", long_value);
    platform::set_env("TEMP", long_value);
    const std::filesystem::path log = boot_log_path();
    boot_log("tarvel 模块开始加载");
    // Everything is put back before the checks. A null value removes a variable that wasn't set
    // before.
    SetEnvironmentVariableW(L"TMP", tmp ? path_from_utf8(*tmp).wstring().c_str() : nullptr);
    SetEnvironmentVariableW(L"TEMP", temp ? path_from_utf8(*temp).wstring().c_str() : nullptr);
    // Windows can't delete a process's working directory, so the test must leave the scratch
    // folder before it is cleaned up.
    std::filesystem::current_path(previous_dir);
    EXPECT_TRUE(log.empty() || log.is_absolute()) << path_to_utf8(log);
    EXPECT_FALSE(std::filesystem::exists(dir / BOOT_LOG_NAME));
}

}  // namespace
}  // namespace sorvane
