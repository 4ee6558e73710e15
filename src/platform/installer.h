#pragma once

// The downloaded installer: written into a fresh file, then held open until
// it is started, so the file that was checked is the file that runs. POSIX
// implementation in posix_installer.cpp, Windows one in win32_installer.cpp.

#include <cstddef>
#include <string>

namespace sorvane::platform {

class InstallerFile {
public:
    InstallerFile() = default;
    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    // Creates `path` afresh for writing: whatever is there is removed first
    // (a link itself, never its target), then a new regular file is created
    // that no link can redirect. Others may read it but neither write nor
    // delete it while it is held (on Windows; POSIX has no such lock).
    bool create(const std::string& path, std::string* error);
    bool write(const char* data, std::size_t size, std::string* error);
    // Ends the writing: the data goes to disk and the file stays open for
    // reading only, still the same file, until it is started or dropped.
    bool seal(std::string* error);
    void close();

    const std::string& path() const { return path_; }
    bool sealed() const { return sealed_; }
    // The open file: a HANDLE on Windows, a descriptor elsewhere.
    long long native() const { return native_; }

private:
    std::string path_;
    long long native_ = -1;
    bool sealed_ = false;
};

// Checks the sealed file's code signature and that its signer is
// `publisher`. POSIX has no such check: it always refuses there.
bool verify_installer(const InstallerFile& file, const std::string& publisher, std::string* error);

// Starts the sealed, verified file as a new process of its own, while the
// file is still held: on Windows through the shell, which asks for the
// administrator rights an installer's manifest requires; the file itself, no
// command interpreter, no parameters. Returns once the process has started,
// without waiting for it. POSIX refuses: installers are not started there.
bool start_installer(const InstallerFile& file, std::string* error);

}  // namespace sorvane::platform
