// "保存": applies the dialog's values to the window and the engines in a
// fixed order, lets the BitTorrent engine save its files, then writes the
// settings file itself. Nothing is undone when a later step fails.
#include <filesystem>
#include <system_error>

#include <QListWidget>

#include "core/best_effort.h"
#include "core/paths.h"
#include "core/rate_limit.h"
#include "core/text.h"
#include "tarvel/gui/settings/settings_dialog.h"
#include "tarvel/gui/settings/settings_rules.h"
#include "torrent_store/torrent_store.h"

namespace sorvane {

namespace {

std::vector<std::string> list_lines(const QListWidget& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i) lines.push_back(list.item(i)->text().toStdString());
    return lines;
}

}  // namespace

bool apply_and_save_settings(const SettingsHost& host, QWidget* dialog) {
    SettingsVariables& vars = *host.vars;
    const auto engine = host.downloader();
    const auto http = host.http_downloader();

    // 1. The download folder, when the text names an existing folder.
    const std::string new_dir = trim(vars.settings_download_dir);
    std::error_code ec;
    if (!new_dir.empty() && std::filesystem::is_directory(path_from_utf8(new_dir), ec)) {
        host.set_download_dir(new_dir);
        if (engine) engine->set_download_dir(new_dir);
        host.update_status("下载目录已更新: " + new_dir, "");
        host.update_dir_label();
    }

    // 2. The limits: the speed page's texts when it was shown, else the
    // window's limits as they were when the dialog opened. A text that is not
    // a whole number leaves every limit as it is.
    const bool speed_shown = vars._speed_download_var.has_value();
    const std::string dl_str =
        speed_shown ? vars._speed_download_var.value_or("") : vars.settings_download_limit;
    const std::string ul_str = speed_shown ? vars._speed_upload_var.value_or("") : vars.settings_upload_limit;
    const auto download_kb = settings::parse_limit(dl_str);
    const auto upload_kb = settings::parse_limit(ul_str);
    if (download_kb && upload_kb) {
        if (engine) engine->set_speed_limit(*download_kb, *upload_kb);
        if (http) http->set_speed_limit(*download_kb, *upload_kb);
        *host.current_download_limit = *download_kb;
        *host.current_upload_limit = *upload_kb;
    }

    // 3. Seeding.
    const bool enable_seeding = vars.settings_enable_seeding;
    const int new_seeding_duration = enable_seeding ? -1 : 0;

    // 4. The tracker list: the page's lines while it is shown, else the
    // engine's list unchanged.
    const Json current = engine ? engine->private_trackers() : Json::array();
    const Json trackers = vars.settings_trackers_listbox
                              ? settings::lines_to_trackers(list_lines(*vars.settings_trackers_listbox), current)
                              : current;

    // 5. The BitTorrent engine, which saves its own files.
    if (engine) {
        best_effort("a failed seeding step ends silently and Save goes on", [&] {
            engine->set_seeding_config(new_seeding_duration);
            if (!enable_seeding) {
                // A status query applies the engine's stop-seeding rule to
                // every complete task that still seeds.
                for (const std::string& id : engine->download_ids()) engine->get_download_status(id);
            }
        });
        engine->set_private_trackers(trackers);
        engine->save_private_trackers(trackers);
        engine->save_settings();
    }

    // 6. The settings file, written by the same writer as the engine's.
    store::SettingsFields fields;
    fields.download_rate_limit = kb_to_bytes(*host.current_download_limit);
    fields.upload_rate_limit = kb_to_bytes(*host.current_upload_limit);
    fields.auto_seeding_duration = new_seeding_duration;
    fields.download_dir = host.download_dir();
    fields.private_trackers = trackers;
    std::string error;
    if (!store::write_settings_file(host.program_dir, fields, &error)) {
        host.message_box(dialog, BoxKind::error, "保存失败",
                         "设置保存失败:\n" + error + "\n\n请以管理员身份运行程序。");
        return false;
    }

    // 7.
    host.update_status("设置已保存", host.color("success"));
    return true;
}

}  // namespace sorvane
