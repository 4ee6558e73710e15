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

}  // namespace
}  // namespace sorvane
