// The task list's model: which rows a refresh shows, in which order, and
// that rows are updated in place.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QPersistentModelIndex>
#include <gtest/gtest.h>

#include "core/format.h"
#include "tarvel/gui/task_list_model.h"

namespace sorvane {
namespace {

// One task of a snapshot: its id, its state and its name.
struct Task {
    std::string id;
    std::string status = "downloading";
    std::string name = "x";
};

// Sorts the tasks into the two engines' tables by id and lets build_snapshot() merge them. The
// order between the engines is therefore lost: http_1_1, b, a comes out as b, a, http_1_1.
std::shared_ptr<const TaskSnapshot> snapshot(const std::vector<Task>& tasks) {
    DownloadTable bt;
    DownloadTable http;
    for (const Task& t : tasks) {
        // rfind() with position 0 can match only at the start, so this is a prefix test. HTTP
        // records carry the name under filename, BitTorrent ones under name.
        const bool is_http = t.id.rfind("http_", 0) == 0;
        (is_http ? http : bt).set(t.id, {{is_http ? "filename" : "name", t.name}, {"status", t.status}});
    }
    return build_snapshot(bt, http, &format_size, &format_speed);
}

TEST(TaskListModel, WhichRowsARefreshShowsAndInWhichOrder) {
    // One refresh and its settings. The steps of a case run on the same model, so a later step
    // meets the rows that earlier ones left.
    struct Step {
        std::vector<Task> tasks;
        std::string filter = "all";
        std::unordered_set<std::string> hidden{};
        std::vector<std::string> removed{};  // remove_ids after the refresh
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> shown;
    };
    // A row that was hidden or filtered out counts as new when it returns: with a hidden first and
    // then shown again, the list reads b, a. The completed filter also takes paused tasks.
    const std::vector<Case> cases{
        {"rows come in the snapshot's order, BitTorrent first", {{{{"http_1_1"}, {"b"}, {"a"}}}}, {"b", "a", "http_1_1"}},
        {"a refresh keeps the rows' order and appends new ones", {{{{"a"}, {"b"}}}, {{{"c"}, {"b"}, {"a"}}}},
         {"a", "b", "c"}},
        {"rows no longer in the snapshot leave", {{{{"a"}, {"b"}, {"c"}}}, {{{"a"}, {"c"}}}}, {"a", "c"}},
        {"the downloading filter", {{{{"a"}, {"b", "paused"}, {"c", "completed"}}, "downloading"}}, {"a"}},
        {"the completed filter", {{{{"a"}, {"b", "paused"}, {"c", "completed"}}, "completed"}}, {"b", "c"}},
        {"a filter change drops the rows it hides", {{{{"a"}, {"b", "paused"}}}, {{{"a"}, {"b", "paused"}}, "completed"}},
         {"b"}},
        {"hidden ids stay out", {{{{"a"}, {"b"}, {"c"}}, "all", {"b", "zzz"}}}, {"a", "c"}},
        {"hidden rows come back once no longer hidden", {{{{"a"}, {"b"}}, "all", {"a"}}, {{{"a"}, {"b"}}}},
         {"b", "a"}},
        {"remove_ids takes rows out and skips ids not shown", {{{{"a"}, {"b"}, {"c"}}, "all", {}, {"b", "zzz"}}},
         {"a", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskListModel model;
        for (const Step& step : c.steps) {
            // An empty hidden set is passed as null, so the cases cover both forms of the
            // argument.
            model.apply(*snapshot(step.tasks), step.filter, step.hidden.empty() ? nullptr : &step.hidden);
            if (!step.removed.empty()) model.remove_ids(step.removed);
        }
        EXPECT_EQ(model.ids(), c.shown);
        ASSERT_EQ(model.rowCount(), static_cast<int>(c.shown.size()));
        // Row to id, id to row and the id role must agree on every row, since a removal or an
        // append shifts positions.
        for (int r = 0; r < model.rowCount(); ++r) {
            EXPECT_EQ(model.id_at(r), c.shown[static_cast<std::size_t>(r)]);
            EXPECT_EQ(model.row_of(model.id_at(r)), r);
            EXPECT_EQ(model.index(r, 0).data(TaskListModel::kIdRole).toString().toStdString(), model.id_at(r));
        }
        EXPECT_EQ(model.row_of("zzz"), -1);
    }
}

TEST(TaskListModel, ARefreshUpdatesRowsInPlace) {
    TaskListModel model;
    model.apply(*snapshot({{"a", "downloading", "old"}, {"b"}}), "all");
    // A persistent index follows its row only if the model announces its changes properly. It
    // stands in here for a view's selection.
    const QPersistentModelIndex b(model.index(1, 0));
    model.apply(*snapshot({{"a", "paused", "new"}, {"b"}, {"c"}}), "all");
    EXPECT_EQ(model.cells_at(0)[0].toStdString(), "new");
    EXPECT_EQ(model.cells_at(0)[1], *status_word("paused"));
    // The view's hold on a row (its selection) survives the refresh.
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(b.row(), 1);
    model.remove_ids({"a"});
    // With a gone, b moves up from row 1 to row 0, and the index held since the first refresh must
    // move with it.
    EXPECT_EQ(b.row(), 0);
    EXPECT_EQ(model.columnCount(), 6);
}

}  // namespace
}  // namespace sorvane
