#include "ui/window_icon.h"

#include <filesystem>
#include <system_error>

#include <QIcon>
#include <QWidget>

#include "core/paths.h"
#include "ui/guard.h"
#include "ui/qt_text.h"

namespace sorvane {

void set_window_icon(QWidget* window, const std::string& program_dir) {
    guarded("设置图标", [&] {
        if (program_dir.empty()) return;
        const std::filesystem::path icon = path_from_utf8(program_dir) / "icon.ico";
        std::error_code ec;
        if (!std::filesystem::exists(icon, ec)) return;
        QIcon qicon(qs(path_to_utf8(icon)));
        if (!qicon.isNull()) window->setWindowIcon(qicon);
    });
}

}  // namespace sorvane
