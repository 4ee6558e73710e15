/*
 * Supplies the settings fixed at build time and picks the installer's check and start, where a
 * function set in the options takes precedence over the platform's.
 */
#include "update/update_options.h"

#include "platform/installer.h"

namespace sorvane::update {

UpdateOptions builtin_update_options() {
    UpdateOptions options;
    options.api_base_url = SORVANE_UPDATE_BASE_URL;
    options.probe_site_url = SORVANE_UPDATE_PROBE_URL;
    options.publisher = SORVANE_UPDATE_PUBLISHER;
    return options;
}

InstallerStep installer_verifier(const UpdateOptions& options) {
    if (options.verify_installer) return options.verify_installer;
    // Copied so that the returned function does not depend on `options`, which may be gone when
    // the check runs.
    const std::string publisher = options.publisher;
    return [publisher](const platform::InstallerFile& file, std::string* error) {
        return platform::verify_installer(file, publisher, error);
    };
}

InstallerStep installer_starter(const UpdateOptions& options) {
    if (options.start_installer) return options.start_installer;
    return [](const platform::InstallerFile& file, std::string* error) { return platform::start_installer(file, error); };
}

}  // namespace sorvane::update
