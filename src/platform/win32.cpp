// Windows implementation of the platform layer. Uses only the Windows API.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace sorvane::platform {

namespace {

using win32::narrow;
using win32::wide;

std::string last_error_text() { return win32::error_text(GetLastError()); }

bool fail(std::string* error, const std::string& what, const std::filesystem::path& p) {
    if (error) *error = what + " " + narrow(p.wstring()) + ": " + last_error_text();
    return false;
}

}  // namespace

std::string exe_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) {
            buffer.resize(n);
            return narrow(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string exe_dir() { return program_folder(exe_path()); }

std::string program_folder(const std::string& exe) {
    // Never the working directory: without the program's own full path (a
    // drive letter and a separator, or a network share) there is none.
    const auto cut = exe.find_last_of("\\/");
    const bool full = exe.size() >= 3 && ((exe[1] == ':' && (exe[2] == '\\' || exe[2] == '/')) ||
                                          (exe[0] == '\\' && exe[1] == '\\'));
    if (!full || cut == std::string::npos) {
        throw std::runtime_error("无法确定程序所在的文件夹 (GetModuleFileNameW 失败)");
    }
    // A program in a drive's root folder keeps the separator.
    return cut == 2 ? exe.substr(0, 3) : exe.substr(0, cut);
}

std::string temp_dir() {
    // The answer is the folder's length; 0 is a failure, more than the buffer
    // holds asks for a larger one.
    std::wstring buffer(MAX_PATH + 2, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n >= buffer.size()) {
        buffer.assign(static_cast<std::size_t>(n) + 1, L'\0');
        n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (n == 0 || n >= buffer.size()) return std::string();
    buffer.resize(n);
    while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
    return narrow(buffer);
}

bool write_file_durable(const std::filesystem::path& file, std::string_view data, bool /*owner_only*/,
                        std::string* error) {
    HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(error, "无法写入", file);
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        if (!WriteFile(h, data.data() + done, chunk, &written, nullptr)) {
            fail(error, "写入失败", file);
            CloseHandle(h);
            return false;
        }
        done += written;
    }
    if (!FlushFileBuffers(h)) {
        fail(error, "刷新到磁盘失败", file);
        CloseHandle(h);
        return false;
    }
    CloseHandle(h);
    return true;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
    if (!MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(error, "重命名失败", to);
    }
    return true;
}

std::string path_compare_key(const std::string& path) {
    // The invariant upper case of each character, as the file system
    // compares names; same length, no linguistic rules.
    const std::wstring text = wide(path);
    if (text.empty()) return path;
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                                nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0) return path;
    std::wstring upper(static_cast<std::size_t>(n), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()), upper.data(),
                      n, nullptr, nullptr, 0) != n) {
        return path;
    }
    return narrow(upper);
}

void* load_library(const std::string& full_path, std::string* error) {
    // Dependencies are looked up in the library's own folder and the default
    // folders (the system folder and those added at start-up), never in the
    // working directory or along PATH.
    HMODULE h = LoadLibraryExW(wide(full_path).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!h && error) {
        // Some system texts name the file as an unfilled "%1" ("Bad EXE
        // format for %1."): the library's path goes in its place.
        std::string text = last_error_text();
        for (auto at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + full_path.size())) {
            text.replace(at, 2, full_path);
        }
        *error = text;
    }
    return reinterpret_cast<void*>(h);
}

void* library_symbol(void* library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

}  // namespace sorvane::platform
