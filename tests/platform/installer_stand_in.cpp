// Stands in for a downloaded installer in the Windows tests: records how it
// was started (its command line, its parent process and its own image) in
// the file that SORVANE_INSTALLER_RECORD names, one line each, in UTF-8.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "platform/win32_text.h"

namespace {

using sorvane::platform::win32::narrow;

DWORD parent_process() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

}  // namespace

int wmain() {
    wchar_t record[32768];
    const DWORD n = GetEnvironmentVariableW(L"SORVANE_INSTALLER_RECORD", record, 32768);
    if (n == 0 || n >= 32768) return 2;
    std::wstring image(32768, L'\0');
    image.resize(GetModuleFileNameW(nullptr, image.data(), static_cast<DWORD>(image.size())));
    const std::string text = narrow(GetCommandLineW()) + "\n" + std::to_string(parent_process()) + "\n" + narrow(image) + "\n";
    // Written beside the record and moved into place: the test never reads half of it.
    const std::wstring staging = std::wstring(record, n) + L".tmp";
    HANDLE out = CreateFileW(staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);
    return MoveFileExW(staging.c_str(), std::wstring(record, n).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
