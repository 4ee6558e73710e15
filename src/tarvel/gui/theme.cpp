#include "tarvel/gui/theme.h"

#include "core/geometry.h"

namespace sorvane {

const std::map<std::string, std::string>& window_palette() {
    static const std::map<std::string, std::string> palette{
        {"bg", "#e8edf3"},      {"surface", "#f5f6f8"}, {"primary", "#5a5ae0"}, {"accent", "#e0910a"},
        {"text", "#1c2738"},    {"text_secondary", "#5a6680"}, {"border", "#d4dae2"}, {"success", "#0cb07b"},
        {"warning", "#e0910a"}, {"error", "#e33c3c"},
    };
    return palette;
}

QFont make_font(const QString& family, int points, bool bold) {
    QFont f(family);
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

std::pair<long long, long long> main_window_offset(int screen_width, int screen_height) {
    return {centre_offset(screen_width, 880), centre_offset(screen_height, 560)};
}

std::string main_window_geometry(int screen_width, int screen_height) {
    const auto [x, y] = main_window_offset(screen_width, screen_height);
    return "880x560+" + std::to_string(x) + "+" + std::to_string(y);
}

}  // namespace sorvane
