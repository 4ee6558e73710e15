#pragma once

#include <array>
#include <memory>
#include <string>

#include <QString>

#include "core/download_status.h"
#include "core/format.h"
#include "core/ordered_table.h"

namespace sorvane {

// The six texts of one task-list row, in column order: name, state word,
// peers, progress, size, speed. `state` is the task's raw state, which the
// filters test (not the word shown).
struct TaskRow {
    std::array<QString, 6> cells;
    std::string state;
};

// The routing rule: an id beginning with "http_" belongs to the HTTP engine,
// every other id to the BitTorrent engine.
bool is_http_id(const std::string& id);

// Display words of the task states.
const QString* status_word(const std::string& state);

// The row of one task. An id beginning with "http_" is an HTTP task, every
// other id a BitTorrent task. Never throws for odd records: absent or
// mistyped keys count as 0 or the empty text.
TaskRow build_task_row(const std::string& download_id, const DownloadStatus& status, Formatter format_size,
                       Formatter format_speed);

// Task-list filters: "all", "downloading" (neither paused nor completed),
// "completed" (paused or completed). An unknown filter shows everything.
bool filter_shows(const std::string& filter, const std::string& state);

// What the collector publishes: every task of both engines with its prepared
// row and the two totals in bytes per second. Never changed once published.
struct TaskSnapshot {
    DownloadTable data;
    OrderedTable<TaskRow> display;
    double total_dl = 0;
    double total_ul = 0;
};

// One collector pass over the two engines' tables (BitTorrent first).
std::shared_ptr<const TaskSnapshot> build_snapshot(DownloadTable bt, DownloadTable http, Formatter format_size,
                                                   Formatter format_speed);

}  // namespace sorvane
