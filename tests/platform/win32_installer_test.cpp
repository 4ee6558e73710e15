// The start of a verified installer on Windows, run under Wine: the shell's
// start of the held file itself (the elevation prompt it raises for an
// installer's manifest cannot be shown here).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/installer.h"
#include "platform/win32_installer_start.h"
#include "support/scratch_dir.h"
#include "support/win32_child.h"

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

// Writes `content` into a fresh installer file at `path` and seals it.
void seal_installer(InstallerFile& file, const fs::path& path, const std::string& content) {
    std::string error;
    ASSERT_TRUE(file.create(path_to_utf8(path), &error)) << error;
    ASSERT_TRUE(file.write(content.data(), content.size(), &error)) << error;
    ASSERT_TRUE(file.seal(&error)) << error;
}

TEST(Win32InstallerStart, TheShellCallNamesTheFileAndNothingElse) {
    const std::wstring path = L"C:\\Users\\测试 用户\\AppData\\Local\\Temp\\sorvane_update.exe";
    const SHELLEXECUTEINFOW info = win32::installer_shell_start(path);
    EXPECT_EQ(info.cbSize, sizeof(SHELLEXECUTEINFOW));
    EXPECT_EQ(info.lpFile, path.c_str());  // the verified file itself
    EXPECT_EQ(std::wstring(info.lpVerb), L"open");
    EXPECT_EQ(info.lpParameters, nullptr);  // nothing taken from the service
    EXPECT_EQ(info.lpDirectory, nullptr);
    EXPECT_EQ(info.lpClass, nullptr);
    EXPECT_EQ(info.hwnd, nullptr);
    EXPECT_EQ(info.nShow, SW_SHOWNORMAL);
    EXPECT_EQ(info.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI));
}

TEST(Win32InstallerStart, StartsTheHeldFileItselfWithItsPathQuotedAndNoInterpreter) {
    test::ScratchDir dir("installer");
    const fs::path folder = dir.path() / path_from_utf8("下载 临时");  // a blank and non-ASCII in the path
    fs::create_directories(folder);
    const fs::path installer = folder / "sorvane_update.exe";
    const fs::path record = dir.path() / "record.txt";

    InstallerFile file;
    seal_installer(file, installer, test::read_file(fs::path(SORVANE_INSTALLER_STAND_IN)));
    ASSERT_TRUE(SetEnvironmentVariableW(L"SORVANE_INSTALLER_RECORD", record.wstring().c_str()));
    std::string error;
    const bool started = start_installer(file, &error);
    SetEnvironmentVariableW(L"SORVANE_INSTALLER_RECORD", nullptr);
    ASSERT_TRUE(started) << error;
    EXPECT_TRUE(file.sealed());  // still held after the start

    ASSERT_TRUE(test::wait_for_file(record));
    const auto lines = lines_of(test::read_file(record));
    ASSERT_EQ(lines.size(), 3u);
    const std::string path = path_to_utf8(installer);
    // The command line is the quoted path and nothing else.
    std::string command = lines[0];
    while (!command.empty() && command.back() == ' ') command.pop_back();
    EXPECT_EQ(command, "\"" + path + "\"");
    // Started by this process, not by a command interpreter in between.
    EXPECT_EQ(lines[1], std::to_string(GetCurrentProcessId()));
    EXPECT_TRUE(fs::equivalent(path_from_utf8(lines[2]), installer)) << lines[2];
}

TEST(Win32InstallerStart, AFileThatCannotStartIsAnErrorAndNoBox) {
    test::ScratchDir dir("installer");
    InstallerFile file;
    seal_installer(file, dir.path() / "sorvane_update.exe", "MZ not a program");
    std::string error;
    EXPECT_FALSE(start_installer(file, &error));
    EXPECT_EQ(error.rfind("ShellExecuteExW: ", 0), 0u) << error;

    InstallerFile unsealed;
    error.clear();
    EXPECT_FALSE(start_installer(unsealed, &error));
    EXPECT_EQ(error, "安装包文件未打开");
}

}  // namespace
}  // namespace sorvane::platform
