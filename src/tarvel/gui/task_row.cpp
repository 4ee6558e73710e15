#include "tarvel/gui/task_row.h"

#include "core/text.h"
#include "ui/qt_text.h"

namespace sorvane {

namespace {

constexpr std::size_t kMaxNameChars = 35;
constexpr std::size_t kMaxStateChars = 10;

}  // namespace

bool is_http_id(const std::string& id) { return starts_with(id, "http_"); }

// The pointers lead to function-local statics and stay valid for the rest of the run; null tells
// the caller that the state has no word of its own.
const QString* status_word(const std::string& state) {
    static const QString downloading = QStringLiteral("下载中");
    static const QString metadata = QStringLiteral("获取元数据");
    static const QString completed = QStringLiteral("已完成");
    static const QString paused = QStringLiteral("已暂停");
    static const QString seeding = QStringLiteral("做种中");
    static const QString error = QStringLiteral("错误");
    if (state == "downloading") return &downloading;
    if (state == "downloading_metadata") return &metadata;
    if (state == "completed") return &completed;
    if (state == "paused") return &paused;
    if (state == "seeding") return &seeding;
    if (state == "error") return &error;
    return nullptr;
}

TaskRow build_task_row(const std::string& download_id, const DownloadStatus& status, Formatter format_size,
                       Formatter format_speed) {
    const bool http = is_http_id(download_id);
    TaskRow row;

    const std::string name = cut_text(js_text(status, http ? "filename" : "name"), kMaxNameChars, kMaxNameChars, "...");
    row.cells[0] = qs(name);

    row.state = js_text(status, "status", "downloading");
    if (const QString* word = status_word(row.state)) {
        row.cells[1] = *word;
    } else if (utf8_length(row.state) <= kMaxStateChars) {
        row.cells[1] = qs(row.state);
    } else {
        row.cells[1] = QStringLiteral("加载失败");
    }

    if (http) {
        row.cells[2] = QStringLiteral("HTTP");
    } else {
        const std::int64_t peers = js_int(status, "num_peers");
        row.cells[2] = peers != 0 ? QString::number(peers) + QStringLiteral("个") : QStringLiteral("-");
    }

    row.cells[3] = QString::fromStdString(fixed_decimals(js_number(status, "progress"), 1) + "%");

    row.cells[4] = qs(format_size(js_number(status, http ? "total_size" : "size")));
    row.cells[5] = qs(format_speed(js_number(status, http ? "speed" : "download_rate")));
    return row;
}

bool filter_shows(const std::string& filter, const std::string& state) {
    // The two filters are exact opposites, so each task is under one of them; "seeding" and
    // "error" therefore count as "downloading".
    const bool inactive = state == "paused" || state == "completed";
    if (filter == "downloading") return !inactive;
    if (filter == "completed") return inactive;
    return true;
}

// Both tables are taken by value so their records can be moved into the snapshot. It is filled
// here while still private to the caller's thread and handed out as const.
std::shared_ptr<const TaskSnapshot> build_snapshot(DownloadTable bt, DownloadTable http, Formatter format_size,
                                                   Formatter format_speed) {
    auto snap = std::make_shared<TaskSnapshot>();
    snap->data = std::move(bt);
    for (auto& [id, status] : http) snap->data.set(id, std::move(status));
    for (const auto& [id, status] : snap->data) {
        snap->display.set(id, build_task_row(id, status, format_size, format_speed));
        if (is_http_id(id)) {
            // Totals add up the raw numbers, not the formatted texts. HTTP tasks count for
            // download only: a torrent at 100 down and 20 up plus an HTTP task at 50 gives 150 and
            // 20.
            snap->total_dl += js_number(status, "speed");
        } else {
            snap->total_dl += js_number(status, "download_rate");
            snap->total_ul += js_number(status, "upload_rate");
        }
    }
    return snap;
}

}  // namespace sorvane
