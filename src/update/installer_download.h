#pragma once

// The installer download on a worker thread of its own: a GET of the
// offered address into a fresh sorvane_update.exe, then the signature check.
// The outcome goes to callbacks that run on the worker thread. The worker
// holds everything it uses, so whoever started it never waits for it: a
// cancelled download ends on its own (a stalled read within 100 ms, a
// signature check when the check returns) and hands nothing over.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "update/update_options.h"

namespace sorvane::platform {
class InstallerFile;
}

namespace sorvane::update {

inline constexpr const char* kInstallerName = "sorvane_update.exe";
inline constexpr const char* kDownloadUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
inline constexpr std::size_t kDownloadBlock = 8192;

// The bar's value after `received` of `total` bytes: the smaller of 100 and
// received * 100 / total, rounded down; none when the total is unknown (0).
std::optional<int> download_percent(std::uint64_t received, std::uint64_t total);

// The integer value of a Content-Length header, 0 when it is absent; throws
// std::runtime_error for a value that is not a number.
std::uint64_t content_length_value(const std::optional<std::string>& header);

// Where the installer goes: `installer_dir` of the options, else the user's
// temporary folder, joined with sorvane_update.exe.
std::string installer_path(const UpdateOptions& options);

struct DownloadCallbacks {
    std::function<void(int percent)> progress;  // only when the total is known, on each change
    // The download ended and the signature check passed: the file, held open.
    std::function<void(std::shared_ptr<platform::InstallerFile> file)> verified;
    std::function<void(const std::string& error)> failed;
};

class InstallerDownload {
public:
    // Starts at once. No callback starts once cancel() has been called.
    InstallerDownload(UpdateOptions options, std::string url, std::string destination, DownloadCallbacks callbacks);
    // Cancels; returns at once.
    ~InstallerDownload();
    InstallerDownload(const InstallerDownload&) = delete;
    InstallerDownload& operator=(const InstallerDownload&) = delete;

    void cancel() { cancelled_->store(true); }

    // Workers of the process not yet ended, cancelled ones included; a
    // worker counts itself out once it has released all it held.
    static int workers_running();

private:
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace sorvane::update
