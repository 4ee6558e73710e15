// Windows side of the installer file: written through one handle that denies
// writing and deleting by others, then held open read-only, verified through
// the system's trust verification and started through the shell, which asks
// for the elevation an installer's manifest requires. Uses only the Windows
// API. Links wintrust, crypt32, shell32 and ole32.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Order matters: these need windows.h first.
#include <objbase.h>
#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <string>

#include "platform/installer.h"
#include "platform/win32_installer_start.h"
#include "platform/win32_text.h"

namespace sorvane::platform {

namespace {

using win32::error_text;
using win32::narrow;
using win32::wide;

HANDLE handle_of(long long native) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(native)); }
long long native_of(HANDLE h) { return static_cast<long long>(reinterpret_cast<INT_PTR>(h)); }

bool fail(std::string* error, const std::string& what, DWORD code) {
    if (error) *error = what + ": " + error_text(code);
    return false;
}

// Opens `path` itself (a link is opened as the link, never followed).
HANDLE open_no_follow(const std::wstring& path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The simple display name of the certificate that signed the file whose
// trust state is `state`; empty when it cannot be read.
std::wstring signer_name(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (!provider) return std::wstring();
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain) return std::wstring();
    PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
    if (!cert) return std::wstring();
    const DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring name(n, L'\0');
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
    name.resize(n - 1);
    return name;
}

}  // namespace

InstallerFile::~InstallerFile() { close(); }

void InstallerFile::close() {
    if (native_ != -1) CloseHandle(handle_of(native_));
    native_ = -1;
    sealed_ = false;
}

bool InstallerFile::create(const std::string& path, std::string* error) {
    close();
    path_ = path;
    const std::wstring wpath = wide(path);
    // DeleteFileW removes a planted link itself; CREATE_NEW then refuses
    // anything that appears in its place before the file is made.
    if (!DeleteFileW(wpath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return fail(error, "无法删除旧的安装包 " + path, GetLastError());
    }
    HANDLE h = open_no_follow(wpath, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE) return fail(error, "无法创建安装包文件 " + path, GetLastError());
    native_ = native_of(h);
    return true;
}

bool InstallerFile::write(const char* data, std::size_t size, std::string* error) {
    if (native_ == -1 || sealed_) {
        if (error) *error = "安装包文件未打开";
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
        if (!WriteFile(handle_of(native_), data + done, chunk, &written, nullptr) || written == 0) {
            return fail(error, "写入安装包失败", GetLastError());
        }
        done += written;
    }
    return true;
}

bool InstallerFile::seal(std::string* error) {
    if (native_ == -1) {
        if (error) *error = "安装包文件未打开";
        return false;
    }
    HANDLE writer = handle_of(native_);
    BY_HANDLE_FILE_INFORMATION written{};
    if (!FlushFileBuffers(writer) || !GetFileInformationByHandle(writer, &written)) {
        const DWORD code = GetLastError();
        close();
        return fail(error, "写入安装包失败", code);
    }
    // A handle with write access would keep the file from being started, so
    // the writer is swapped for a read-only handle that still denies writing
    // and deleting, and that must reach the very file that was written. The
    // signature check reads through it, so content changed in between fails.
    close();
    HANDLE reader = open_no_follow(wide(path_), GENERIC_READ, OPEN_EXISTING);
    if (reader == INVALID_HANDLE_VALUE) return fail(error, "无法打开安装包 " + path_, GetLastError());
    BY_HANDLE_FILE_INFORMATION held{};
    if (!GetFileInformationByHandle(reader, &held) || (held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        GetFileType(reader) != FILE_TYPE_DISK || held.dwVolumeSerialNumber != written.dwVolumeSerialNumber ||
        held.nFileIndexHigh != written.nFileIndexHigh || held.nFileIndexLow != written.nFileIndexLow) {
        CloseHandle(reader);
        if (error) *error = "安装包文件已被替换: " + path_;
        return false;
    }
    native_ = native_of(reader);
    sealed_ = true;
    return true;
}

bool verify_installer(const InstallerFile& file, const std::string& publisher, std::string* error) {
    if (!file.sealed()) {
        if (error) *error = "安装包文件未打开";
        return false;
    }
    const std::wstring path = wide(file.path());
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    file_info.pcwszFilePath = path.c_str();
    file_info.hFile = handle_of(file.native());
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof(trust);
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file_info;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG verdict = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    const std::wstring signer = verdict == ERROR_SUCCESS ? signer_name(trust.hWVTStateData) : std::wstring();
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);

    if (verdict != ERROR_SUCCESS) return fail(error, "安装程序的数字签名无效", static_cast<DWORD>(verdict));
    if (publisher.empty() || signer != wide(publisher)) {
        if (error) *error = "安装程序的签名者不符: " + narrow(signer);
        return false;
    }
    return true;
}

namespace win32 {

SHELLEXECUTEINFOW installer_shell_start(const std::wstring& path) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Returns once the process exists (the program ends right after), with
    // its handle; failures come back as an error code, never as a box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    return info;
}

}  // namespace win32

bool start_installer(const InstallerFile& file, std::string* error) {
    if (!file.sealed()) {
        if (error) *error = "安装包文件未打开";
        return false;
    }
    // The held handle stays open until the process has started: the verified
    // file cannot be replaced in between. CreateProcessW cannot start an
    // image whose manifest requires administrator rights (and Windows gives
    // that requirement to an unmanifested file named like an installer); the
    // shell's start asks the user for the elevation instead.
    const std::wstring path = wide(file.path());
    SHELLEXECUTEINFOW info = win32::installer_shell_start(path);
    // The shell may hand the start to COM components; the thread joins an
    // apartment for it unless it is in one already.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const BOOL started = ShellExecuteExW(&info);
    const DWORD code = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started) return fail(error, "ShellExecuteExW", code);
    if (info.hProcess) CloseHandle(info.hProcess);
    return true;
}

}  // namespace sorvane::platform
