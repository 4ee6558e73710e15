#pragma once

#include <optional>
#include <string>

#include <QPointer>

class QLineEdit;
class QListWidget;

namespace sorvane {

// The dialog-level fields that the pages and Save share. The window holds
// them; each opening of the dialog makes them anew, and they keep their
// values across page switches and after the dialog has closed.
struct SettingsVariables {
    // The speed page's two texts: none until the page is shown in this dialog.
    std::optional<std::string> _speed_download_var;
    std::optional<std::string> _speed_upload_var;
    std::string settings_download_dir;
    std::string settings_download_limit = "0";  // KB/s text, for a dialog whose speed page was never shown
    std::string settings_upload_limit = "0";
    bool settings_enable_seeding = true;
    // The tracker page's list and entry: null until the page is shown, and
    // again once the page has been torn down.
    QPointer<QListWidget> settings_trackers_listbox;
    QPointer<QLineEdit> settings_tracker_entry;
};

}  // namespace sorvane
