#pragma once

// Windows tests that need a second process run their own test program again
// as that process: one test case (a gtest filter) with a role given in the
// environment. Include after <windows.h>.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane::test {

inline std::wstring own_program() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return buffer;
}

// The role the environment gives this process, if any.
inline std::optional<std::wstring> child_role(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    if (n == 0 || n >= 32768) return std::nullopt;
    return std::wstring(buffer, n);
}

struct Child {
    HANDLE process = nullptr;
    ~Child() {
        if (process) {
            TerminateProcess(process, 9);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }
    // Waits up to `ms` for the end; the exit status, or -1 when still running.
    long wait(DWORD ms = 60000) {
        if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        return static_cast<long>(code);
    }
    void kill() {
        TerminateProcess(process, 9);
        WaitForSingleObject(process, 60000);
    }
};

// Starts `program` (by default this test program) with `arguments`, and with
// `environment` set on top of this process's own. Standard output goes to
// `output` when given.
inline bool start_child(Child& child, const std::wstring& arguments,
                        const std::vector<std::pair<std::wstring, std::wstring>>& environment,
                        const std::wstring& program = own_program(), const std::filesystem::path& output = {}) {
    for (const auto& [key, value] : environment) SetEnvironmentVariableW(key.c_str(), value.c_str());
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        out = CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION info{};
    const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE,
                                   0, nullptr, nullptr, &startup, &info);
    for (const auto& entry : environment) SetEnvironmentVariableW(entry.first.c_str(), nullptr);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!ok) return false;
    CloseHandle(info.hThread);
    child.process = info.hProcess;
    return true;
}

// Waits up to a minute for `file` to appear (a child's "ready").
inline bool wait_for_file(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (!std::filesystem::exists(file, ec)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace sorvane::test
