#pragma once

// What the update check and the installer download reach: the service's
// address, the probe's public site, the trusted certificates, the time-outs,
// and the installer's signature check and start. The program takes the
// built-in values; tests point every address at loopback.

#include <chrono>
#include <functional>
#include <string>

namespace sorvane::platform {
class InstallerFile;
}

namespace sorvane::update {

// Checks or starts the sealed installer; false with `error` set refuses.
using InstallerStep = std::function<bool(const platform::InstallerFile& file, std::string* error)>;

struct UpdateOptions {
    // The update service: scheme, host and optional path, no trailing "/".
    // Only https is accepted, here and for every redirect.
    std::string api_base_url;
    // The public site the reachability probe tries when the service does not answer.
    std::string probe_site_url;
    // PEM file with the certificates to trust; empty: the system's store.
    std::string ca_file;
    // The signer name the installer's signature must carry.
    std::string publisher;

    // Each probe request and the update request as a whole: connecting,
    // waiting and reading together end within it, however slowly the other
    // side sends.
    std::chrono::milliseconds probe_timeout{3000};
    std::chrono::milliseconds check_timeout{10000};
    std::chrono::milliseconds download_connect_timeout{15000};
    // Longest wait for the next piece of the installer.
    std::chrono::milliseconds download_read_timeout{30000};
    // Between two network probes while there is no network.
    std::chrono::milliseconds retry_interval{30000};

    // Where sorvane_update.exe is written. Empty: the user's temporary folder.
    std::string installer_dir;

    // The signature check. Empty: the system's check against `publisher`
    // (which refuses on systems without one).
    InstallerStep verify_installer;
    // The start of the verified installer. Empty: the system's process start
    // (which refuses on systems without a signature check).
    InstallerStep start_installer;
};

// The built-in values, fixed when the program is built (CMake cache settings
// SORVANE_UPDATE_BASE_URL, SORVANE_UPDATE_PROBE_URL, SORVANE_UPDATE_PUBLISHER).
UpdateOptions builtin_update_options();

// The steps actually used: the option's, else the system's.
InstallerStep installer_verifier(const UpdateOptions& options);
InstallerStep installer_starter(const UpdateOptions& options);

}  // namespace sorvane::update
