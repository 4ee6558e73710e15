/*
 * Holds the task list as a flat six-column table and turns each new snapshot into the smallest
 * practical set of model signals. Two structures are kept in step: rows_ has the rows in display
 * order, index_ maps an id to its row number. A refresh goes through apply(), which updates known
 * rows, drops those it did not meet and appends the new ones; direct deletion goes through
 * remove_ids(). Both removal paths end in remove_where(), which rebuilds index_ whenever rows went
 * away.
 */
#include "tarvel/gui/task_list_model.h"

#include <algorithm>
#include <climits>

namespace sorvane {

namespace {
// Above this many separate runs of removed rows, one reset is cheaper than
// one removal signal per run.
constexpr std::size_t kMaxRemovalRuns = 32;
}  // namespace

TaskListModel::TaskListModel(QObject* parent)
    : QAbstractTableModel(parent),
      headers_({QStringLiteral("文件名"), QStringLiteral("状态"), QStringLiteral("P2P连接数"), QStringLiteral("进度"),
                QStringLiteral("大小"), QStringLiteral("速度")}) {}

int TaskListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell is asked for children; a flat table has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TaskListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant TaskListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return row.cells[static_cast<std::size_t>(index.column())];
        case Qt::TextAlignmentRole:
            return index.column() == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
        case kIdRole:
            return QString::fromStdString(row.id);
        default:
            return {};
    }
}

QVariant TaskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size()) return {};
    if (role == Qt::DisplayRole) return headers_[section];
    if (role == Qt::TextAlignmentRole)
        return section == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
    return {};
}

int TaskListModel::row_of(const std::string& download_id) const {
    auto it = index_.find(download_id);
    return it == index_.end() ? -1 : it->second;
}

std::vector<std::string> TaskListModel::ids() const {
    std::vector<std::string> out;
    out.reserve(rows_.size());
    for (const Row& r : rows_) out.push_back(r.id);
    return out;
}

// Works in a fixed order: update in place, remove, append. With rows A, B, C and a snapshot
// showing A, C, D, the first two steps leave A, C and the last one puts D in row 2. An existing
// row keeps its place even if the snapshot orders the tasks differently.
void TaskListModel::apply(const TaskSnapshot& snapshot, const std::string& filter,
                          const std::unordered_set<std::string>* hidden) {
    // Each pass has its own number. Rows met below are stamped with it, so an older stamp marks a
    // row that has left the snapshot, is filtered out or is hidden.
    const std::uint64_t gen = ++generation_;
    int first_changed = INT_MAX;
    int last_changed = -1;
    std::vector<const std::pair<std::string, TaskRow>*> appended;

    for (const auto& entry : snapshot.display) {
        if (!filter_shows(filter, entry.second.state)) continue;
        if (hidden && hidden->count(entry.first)) continue;
        auto it = index_.find(entry.first);
        if (it == index_.end()) {
            // Only a pointer into the snapshot is stored, valid because the snapshot outlives this
            // call. Adding the row has to wait until the removals have settled the row numbers.
            appended.push_back(&entry);
            continue;
        }
        Row& row = rows_[static_cast<std::size_t>(it->second)];
        row.seen = gen;
        if (row.cells != entry.second.cells) {
            row.cells = entry.second.cells;
            first_changed = std::min(first_changed, it->second);
            last_changed = std::max(last_changed, it->second);
        }
    }
    // One signal covers the span from the first to the last changed row: changes in rows 2 and 5
    // announce 2 to 5. It must precede the removal, since these are the row numbers from before
    // it.
    if (last_changed >= 0) emit dataChanged(index(first_changed, 0), index(last_changed, 5));

    remove_unseen();

    if (!appended.empty()) {
        // Taken after the removal, so it is the final position of the first new row. With 4 rows
        // left, two new tasks are indexed as 4 and 5.
        const int first = static_cast<int>(rows_.size());
        std::vector<Row> fresh;
        fresh.reserve(appended.size());
        for (const auto* entry : appended) {
            index_.emplace(entry->first, first + static_cast<int>(fresh.size()));
            fresh.push_back({entry->first, entry->second.cells, gen});
        }
        if (!fresh.empty()) {
            // Qt expects the first and last new row, both inclusive, to be announced before the
            // container changes.
            beginInsertRows(QModelIndex(), first, first + static_cast<int>(fresh.size()) - 1);
            std::move(fresh.begin(), fresh.end(), std::back_inserter(rows_));
            endInsertRows();
        }
    }
}

void TaskListModel::remove_unseen() {
    const std::uint64_t gen = generation_;
    remove_where([gen](const Row& r) { return r.seen != gen; });
}

void TaskListModel::remove_ids(const std::vector<std::string>& download_ids) {
    // Flags by row number, so an id given twice counts once. If no id is shown, the model is left
    // untouched and sends no signal.
    std::vector<char> gone(rows_.size(), 0);
    bool any = false;
    for (const auto& id : download_ids) {
        auto it = index_.find(id);
        if (it == index_.end()) continue;
        gone[static_cast<std::size_t>(it->second)] = 1;
        any = true;
    }
    if (!any) return;
    const Row* first = rows_.data();
    // The row number is recovered from the address. This holds because remove_where() tests all
    // rows where they lie before it moves any.
    remove_where([&gone, first](const Row& r) { return gone[static_cast<std::size_t>(&r - first)] != 0; });
}

void TaskListModel::remove_where(const std::function<bool(const Row&)>& doomed) {
    // Decide first: the rows move while they are erased.
    std::vector<char> marks(rows_.size(), 0);
    for (std::size_t i = 0; i < rows_.size(); ++i) marks[i] = doomed(rows_[i]) ? 1 : 0;
    // Runs of rows to remove, [begin, end).
    std::vector<std::pair<int, int>> runs;
    // Adjacent marked rows grow the last run: marks 0 1 1 0 1 give [1,3) and [4,5).
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        if (!marks[static_cast<std::size_t>(i)]) continue;
        if (!runs.empty() && runs.back().second == i) {
            runs.back().second = i + 1;
        } else {
            runs.emplace_back(i, i + 1);
        }
    }
    if (runs.empty()) return;

    if (runs.size() > kMaxRemovalRuns) {
        // A reset makes attached views forget their selection, which update_downloads() restores
        // by id. The index is rebuilt before endResetModel() so that views reading the model again
        // find matching row numbers.
        beginResetModel();
        std::vector<Row> kept;
        kept.reserve(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (!marks[i]) kept.push_back(std::move(rows_[i]));
        rows_ = std::move(kept);
        reindex();
        endResetModel();
        return;
    }
    // From back to front, because erasing a run shifts only the rows behind it: with [1,3) and
    // [4,5), row 4 goes first and the numbers 1 and 2 stay right.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        beginRemoveRows(QModelIndex(), it->first, it->second - 1);
        rows_.erase(rows_.begin() + it->first, rows_.begin() + it->second);
        endRemoveRows();
    }
    // Until this line index_ holds the old row numbers, so code reached from the removal signals
    // must not rely on row_of().
    reindex();
}

void TaskListModel::reindex() {
    index_.clear();
    index_.reserve(rows_.size());
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) index_.emplace(rows_[static_cast<std::size_t>(i)].id, i);
}

}  // namespace sorvane
