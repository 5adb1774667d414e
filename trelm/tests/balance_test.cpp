// Adverse insertion orders keep the tree balanced: its depth stays within
// the bound of a balanced tree instead of growing with the number of entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tree_shape.h"

namespace {

using trelm_test::bytes;

constexpr int ENTRIES = 1'000'000;

std::vector<std::string> numbered_keys(int count) {
    std::vector<std::string> keys;
    keys.reserve(count);
    for (int i = 0; i < count; ++i) keys.push_back("k" + std::to_string(i));
    return keys;
}

void expect_balanced(const trelm::BTree& map, std::uint64_t count) {
    trelm_test::Shape shape = trelm_test::inspect(map.node);
    EXPECT_EQ(shape.problem, "");
    EXPECT_EQ(shape.count, count);
    EXPECT_LE(shape.depth, trelm_test::balanced_depth_bound(count));
}

// Each key arrives larger than all before it: an unbalanced tree ordered by
// hash would become a list a million nodes deep.
TEST(BalanceTest, MillionEntriesInHashOrder) {
    std::vector<std::string> keys = numbered_keys(ENTRIES);
    trelm_test::sort_in_map_order(keys);
    trelm::BTree map = trelm::BTree::new_btree();
    for (const std::string& key : keys) map.add_entry(bytes(key), key.size(), bytes("v"), 1);
    expect_balanced(map, ENTRIES);

    // Removing the smallest fifth, smallest first, keeps it balanced too.
    for (int i = 0; i < ENTRIES / 5; ++i) {
        map.remove_entry(bytes(keys[i]), keys[i].size());
    }
    expect_balanced(map, ENTRIES - ENTRIES / 5);
    EXPECT_FALSE(map.find_entry(bytes(keys[0]), keys[0].size()).has_value());
    EXPECT_TRUE(map.find_entry(bytes(keys.back()), keys.back().size()).has_value());
}

TEST(BalanceTest, DescendingHashOrder) {
    std::vector<std::string> keys = numbered_keys(ENTRIES / 10);
    trelm_test::sort_in_map_order(keys);
    std::reverse(keys.begin(), keys.end());
    trelm::BTree map = trelm::BTree::new_btree();
    for (const std::string& key : keys) map.add_entry(bytes(key), key.size(), bytes("v"), 1);
    expect_balanced(map, keys.size());
    for (std::size_t i = 0; i < keys.size(); i += 2)
        map.remove_entry(bytes(keys[i]), keys[i].size());
    expect_balanced(map, keys.size() / 2);
}

}  // namespace
