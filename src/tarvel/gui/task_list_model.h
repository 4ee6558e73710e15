#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "tarvel/gui/task_row.h"

namespace sorvane {

// The rows of the task list, keyed by download id (the item id of a row).
// A refresh updates rows in place, appends new ones at the end and removes
// those no longer shown, so rows keep their order and the view its selection.
class TaskListModel : public QAbstractTableModel {
public:
    static constexpr int kIdRole = Qt::UserRole + 1;

    explicit TaskListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Shows the snapshot's tasks that the filter lets through, except the
    // ids in `hidden` (when given).
    void apply(const TaskSnapshot& snapshot, const std::string& filter,
               const std::unordered_set<std::string>* hidden = nullptr);

    // Takes the rows of these ids out at once; ids not shown are skipped.
    void remove_ids(const std::vector<std::string>& download_ids);

    // Row of an id, -1 when not shown.
    int row_of(const std::string& download_id) const;
    const std::string& id_at(int row) const { return rows_[static_cast<std::size_t>(row)].id; }
    const std::array<QString, 6>& cells_at(int row) const { return rows_[static_cast<std::size_t>(row)].cells; }
    std::vector<std::string> ids() const;

private:
    struct Row {
        std::string id;
        std::array<QString, 6> cells;
        std::uint64_t seen = 0;
    };
    void remove_unseen();
    void remove_where(const std::function<bool(const Row&)>& doomed);
    void reindex();

    std::vector<Row> rows_;
    std::unordered_map<std::string, int> index_;
    std::uint64_t generation_ = 0;
    QStringList headers_;
};

}  // namespace sorvane
