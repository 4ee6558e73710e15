// Windows implementation of the process-level platform services. Uses only
// the Windows API. Links kernel32, user32, shell32, imm32.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Order matters: these need windows.h first.
#include <imm.h>
#include <shellapi.h>

#include <string>
#include <algorithm>
#include <vector>

#include "platform/app.h"
#include "platform/win32_text.h"

namespace sorvane::platform {

namespace {

using win32::error_text;
using win32::narrow;
using win32::wide;

double filetime_to_unix(const FILETIME& ft) {
    const unsigned long long ticks =
        (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | static_cast<unsigned long long>(ft.dwLowDateTime);
    return static_cast<double>(ticks) / 10000000.0 - 11644473600.0;
}

// Kernel32 functions that older systems lack, looked up at run time.
template <typename Fn>
Fn kernel32_function(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

}  // namespace

InstanceLock acquire_instance_lock(const std::string& name) {
    // The handle stays open for the life of the process; the system closes it
    // when the process ends. Null security attributes: not inherited.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
        // The handle opens the holder's mutex: closed, so the mutex goes away
        // with its holder and a later copy can take it.
        if (mutex) CloseHandle(mutex);
        return InstanceLock::already_running;
    }
    return mutex ? InstanceLock::acquired : InstanceLock::unavailable;
}

double process_start_wall() {
    FILETIME creation{}, exit_time{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user)) return 0.0;
    return filetime_to_unix(creation);
}

double wall_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return filetime_to_unix(now);
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_s(&out, &t);
    return out;
}

void show_notice_box(const std::string& title, const std::string& text) {
    // MB_SYSTEMMODAL | MB_ICONINFORMATION | MB_OK
    MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), 0x1040);
}

void disable_ime(bool all_threads) { ImmDisableIME(all_threads ? static_cast<DWORD>(-1) : 0); }

void restrict_library_search() {
    // The working directory leaves the search order; then only the system
    // folders, the program's folder and the folders added below are searched.
    SetDllDirectoryW(L"");
    using SetDefaultFn = BOOL(WINAPI*)(DWORD);
    if (auto set_default = kernel32_function<SetDefaultFn>("SetDefaultDllDirectories")) {
        set_default(0x00001000 /* LOAD_LIBRARY_SEARCH_DEFAULT_DIRS */);
    }
}

bool add_library_folder(const std::string& folder) {
    using AddFn = void*(WINAPI*)(PCWSTR);
    auto add = kernel32_function<AddFn>("AddDllDirectory");
    if (!add) return false;
    return add(wide(folder).c_str()) != nullptr;
}

char path_list_separator() { return ';'; }

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring key = wide(name);
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    value.resize(got);
    return narrow(value);
}

bool set_env(const std::string& name, const std::string& value) {
    return SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) != 0;
}

bool shell_open(const std::string& target, std::string* error) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return true;
    if (error) *error = "无法打开 " + target + ": " + error_text(static_cast<DWORD>(result));
    return false;
}

bool append_private_file(const std::string& file, std::string_view data) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link planted in place of the file is
    // opened itself, never followed; it is then not a regular file and nothing
    // is written. The file inherits the temporary folder's access list, which
    // is the user's own.
    HANDLE h = CreateFileW(wide(file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
        if (!WriteFile(h, data.data() + done, chunk, &written, nullptr) || written == 0) {
            ok = false;
            break;
        }
        done += written;
    }
    CloseHandle(h);
    return ok;
}

}  // namespace sorvane::platform
