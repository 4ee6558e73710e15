#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/ordered_table.h"

namespace sorvane {
namespace {

TEST(OrderedTableTest, KeepsInsertionOrderAndPlaceOnReplace) {
    OrderedTable<int> t;
    t.set("b", 1);
    t.set("a", 2);
    t.set("c", 3);
    t.set("a", 20);  // replaced in place
    EXPECT_EQ(t.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*t.find("a"), 20);
    EXPECT_TRUE(t.erase("b"));
    EXPECT_FALSE(t.erase("b"));
    t.set("b", 4);  // a removed key comes back at the end
    EXPECT_EQ(t.keys(), (std::vector<std::string>{"a", "c", "b"}));
    OrderedTable<int> copy = t;
    copy.set("a", 0);
    EXPECT_EQ(*t.find("a"), 20);
    EXPECT_EQ(copy.keys(), t.keys());
    EXPECT_EQ(t.find("zz"), nullptr);
}

TEST(OrderedTableTest, AssignTakesItemsInOrderAndIndexesThem) {
    OrderedTable<int> t;
    t.set("old", 9);
    OrderedTable<int>::container items;
    for (const auto& [key, value] : std::vector<std::pair<std::string, int>>{{"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}}) {
        items.emplace_back(key, value);
    }
    t.assign(std::move(items));
    // As set() one after the other on an empty table: a repeated key keeps
    // its first place and takes the later value.
    EXPECT_EQ(t.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*t.find("b"), 3);
    EXPECT_EQ(t.find("old"), nullptr);
    EXPECT_TRUE(t.erase("a"));
    t.set("a", 5);
    EXPECT_EQ(t.keys(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(t.size(), 3u);
}

// Thousands of random adds, replacements, erasures and lookups against a plain
// list of pairs: the index must find every key that is in the table and no
// other, through its growth and through erasures in the middle of a run of
// neighbouring keys, and the order must stay the insertion order.
TEST(OrderedTableTest, MatchesAPlainListThroughRandomChanges) {
    using Model = std::vector<std::pair<std::string, int>>;
    const auto model_find = [](Model& model, const std::string& key) {
        return std::find_if(model.begin(), model.end(), [&](const auto& kv) { return kv.first == key; });
    };
    const auto same = [](const OrderedTable<int>& table, const Model& model) {
        if (table.size() != model.size()) return false;
        auto it = table.begin();
        for (const auto& kv : model) {
            if (it->first != kv.first || it->second != kv.second) return false;
            ++it;
        }
        return true;
    };
    // Small pools keep the index small, so that runs of neighbouring keys
    // often wrap around its end; the large one takes it through its growth.
    for (const unsigned pool : {10u, 40u, 600u}) {
        SCOPED_TRACE("pool " + std::to_string(pool));
        std::mt19937 random(19);
        OrderedTable<int> table;
        Model model;
        for (int step = 0; step < 20000; ++step) {
            // Half of the steps add or replace and a quarter erase: about two
            // thirds of the pool is in the table at a time.
            const std::string key = "k" + std::to_string(random() % pool);
            const int value = static_cast<int>(random() % 1000);
            switch (random() % 4) {
                case 0:
                case 1: {
                    table.set(key, value);
                    auto at = model_find(model, key);
                    if (at == model.end()) {
                        model.emplace_back(key, value);
                    } else {
                        at->second = value;
                    }
                    break;
                }
                case 2: {
                    auto at = model_find(model, key);
                    ASSERT_EQ(table.erase(key), at != model.end()) << key;
                    if (at != model.end()) model.erase(at);
                    break;
                }
                default: {
                    auto at = model_find(model, key);
                    const int* found = table.find(key);
                    ASSERT_EQ(found != nullptr, at != model.end()) << key;
                    if (found) {
                        ASSERT_EQ(*found, at->second) << key;
                    }
                    ASSERT_EQ(table.contains(key), at != model.end()) << key;
                }
            }
            if (step % 1000 == 0) {
                ASSERT_TRUE(same(table, model)) << "step " << step;
            }
        }
        ASSERT_TRUE(same(table, model));
        for (const auto& [key, value] : model) {
            ASSERT_NE(table.find(key), nullptr) << key;
            EXPECT_EQ(*table.find(key), value);
        }

        // A copy, a moved table and one refilled by assign each find every key
        // on their own; the moved-from table is empty and still usable.
        OrderedTable<int> copy = table;
        OrderedTable<int> moved = std::move(table);
        OrderedTable<int> refilled;
        OrderedTable<int>::container items(copy.begin(), copy.end());
        refilled.assign(std::move(items));
        for (const OrderedTable<int>* t : {&copy, &moved, &refilled}) {
            ASSERT_TRUE(same(*t, model));
            for (const auto& [key, value] : model) ASSERT_NE(t->find(key), nullptr) << key;
            EXPECT_EQ(t->find("absent"), nullptr);
        }
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.find(model.front().first), nullptr);
        table.set("again", 1);
        EXPECT_EQ(*table.find("again"), 1);
        moved = std::move(refilled);
        EXPECT_TRUE(same(moved, model));
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(moved.find(model.front().first), nullptr);
    }
}

}  // namespace
}  // namespace sorvane
