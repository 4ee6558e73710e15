/*
 * Converts strings between UTF-8 and UTF-16 through the Win32 conversion calls, and turns system
 * error codes into UTF-8 messages by fetching the wide text and passing it through the same
 * conversion.
 */
#pragma once

// UTF-8 <-> UTF-16 and error texts for the Windows implementation files.
// Include after <windows.h>.

#include <string>

namespace sorvane::platform::win32 {

inline std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    // With no output buffer the call only returns the length needed; the second call fills a
    // string of exactly that size. An explicit byte count means no terminator is counted: "é" is 2
    // bytes in and n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The system's text for an error code, without the trailing line break.
inline std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system store a new buffer's address in `buffer`,
    // hence the cast and the LocalFree below.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? narrow(std::wstring(buffer, n)) : "Windows 错误 " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace sorvane::platform::win32
