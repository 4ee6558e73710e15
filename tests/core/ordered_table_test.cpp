#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sorvane
