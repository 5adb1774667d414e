// The tree's public operations: empty and one-node trees, duplicates,
// to_array lengths, erase of nodes that are not in the tree, moves.
#include <gtest/gtest.h>
#include <lorvan.h>
#include <testing/test_names.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "tree_testing.h"

namespace {

using lorvan::Color;
using lorvan::Lorvan;
using lorvan::NodeHandle;
using lorvan_test::is_sound;
using lorvan_test::make_tree;

// Every query on an empty tree answers null or an empty array rather than failing.
TEST(LorvanTree, NewTreeIsEmpty) {
    Lorvan tree = Lorvan::new_lorvan();
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(tree.lorvan_min(), nullptr);
    EXPECT_EQ(tree.lorvan_max(), nullptr);
    EXPECT_EQ(tree.lorvan_find(0), nullptr);
    EXPECT_TRUE(tree.to_array(10).empty());
    EXPECT_TRUE(is_sound(tree));
}

TEST(LorvanTree, OneNodeIsABlackRootWithoutLinks) {
    Lorvan tree;
    NodeHandle node = tree.lorvan_insert(7);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(tree.root, node);
    EXPECT_EQ(node->key, 7);
    EXPECT_EQ(node->color, Color::Black);
    EXPECT_EQ(node->left, nullptr);
    EXPECT_EQ(node->right, nullptr);
    EXPECT_EQ(node->parent, nullptr);
    // Two owners: the caller's handle and the tree's root link.
    EXPECT_EQ(node.use_count(), 2u);  // the caller and the tree
    EXPECT_EQ(tree.lorvan_min(), node);
    EXPECT_EQ(tree.lorvan_max(), node);
    EXPECT_EQ(tree.lorvan_find(7), node);
    EXPECT_EQ(tree.lorvan_find(8), nullptr);
}

// After the last node goes, the handle still owns the node with its key intact, and the tree no
// longer holds it.
TEST(LorvanTree, ErasingTheOnlyNodeLeavesTheCallersHandleUsable) {
    Lorvan tree;
    NodeHandle node = tree.lorvan_insert(128);
    EXPECT_TRUE(tree.erase(node));
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(node->key, 128);
    EXPECT_EQ(node->parent, nullptr);
    EXPECT_EQ(node.use_count(), 1u);
    EXPECT_TRUE(is_sound(tree));
}

TEST(LorvanTree, DuplicatesAreKeptAndErasedOneAtATime) {
    // Three equal keys; to_array lists all of them, so duplicates are stored rather than merged.
    Lorvan tree = make_tree({24, 10, 24, 30, 24});
    EXPECT_EQ(tree.to_array(5), (std::vector<std::int32_t>{10, 24, 24, 24, 30}));
    for (std::vector<std::int32_t> left :
         {std::vector<std::int32_t>{10, 24, 24, 30}, {10, 24, 30}, {10, 30}}) {
        // Which of the equal nodes find returns is not fixed; each pass only requires that some 24
        // goes and the others stay.
        NodeHandle found = tree.lorvan_find(24);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->key, 24);
        EXPECT_TRUE(tree.erase(found));
        EXPECT_EQ(tree.to_array(10), left);
        EXPECT_TRUE(is_sound(tree));
    }
    EXPECT_EQ(tree.lorvan_find(24), nullptr);
}

TEST(LorvanTree, ExtremeKeysAndNegativesSort) {
    constexpr std::int32_t LOWEST = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t HIGHEST = std::numeric_limits<std::int32_t>::max();
    // The two extremes sit at opposite ends, each inserted twice, with -1, 0 and 1 between, so
    // signed order and duplicates are checked at the range's edges.
    Lorvan tree = make_tree({0, HIGHEST, -1, LOWEST, 1, HIGHEST, LOWEST});
    EXPECT_EQ(tree.to_array(7),
              (std::vector<std::int32_t>{LOWEST, LOWEST, -1, 0, 1, HIGHEST, HIGHEST}));
    EXPECT_EQ(tree.lorvan_min()->key, LOWEST);
    EXPECT_EQ(tree.lorvan_max()->key, HIGHEST);
}

// n is 64-bit so that the largest request can be tried; expected_length is min(n, 7) for the
// seven-key tree below.
struct ToArrayCase {
    std::uint64_t n;
    std::size_t expected_length;
};

void PrintTo(const ToArrayCase& test, std::ostream* out) {
    *out << "n=" << test.n;
}

class LorvanToArray : public testing::TestWithParam<ToArrayCase> {};

TEST_P(LorvanToArray, GivesTheFirstNKeysOrAllWhenFewer) {
    const std::vector<std::int32_t> sorted{-5, 0, 3, 3, 8, 12, 40};
    Lorvan tree = make_tree({12, 3, -5, 40, 3, 0, 8});
    // std::equal compares only the keys returned, as a prefix of sorted: n=4 must give -5, 0, 3,
    // 3.
    std::vector<std::int32_t> keys = tree.to_array(GetParam().n);
    ASSERT_EQ(keys.size(), GetParam().expected_length);
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), sorted.begin()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LorvanToArray,
                         testing::Values(ToArrayCase{0, 0}, ToArrayCase{1, 1}, ToArrayCase{4, 4},
                                         ToArrayCase{7, 7}, ToArrayCase{8, 7}, ToArrayCase{1000, 7},
                                         ToArrayCase{std::numeric_limits<std::uint64_t>::max(), 7}),
                         testkit::PrintedName());

TEST(LorvanTree, SubtreeToArrayStaysInsideTheSubtreeAndAppends) {
    // Seven keys inserted in this order give a full balanced tree: 1 and 3 sit under 2.
    Lorvan tree = make_tree({4, 2, 6, 1, 3, 5, 7});  // 4 at the root, 2 and 6 below
    NodeHandle left = tree.lorvan_find(2);
    ASSERT_EQ(tree.root->left, left);
    std::vector<std::int32_t> keys{99};
    std::uint64_t count = 0;
    // Output is appended after what keys already holds (the 99), and count carries the running
    // total, so one call may continue another.
    EXPECT_TRUE(tree.subtree_to_array(left, keys, 10, count));
    EXPECT_EQ(keys, (std::vector<std::int32_t>{99, 1, 2, 3}));
    EXPECT_EQ(count, 3u);
    // A count already at n writes nothing.
    EXPECT_TRUE(tree.subtree_to_array(tree.root, keys, 3, count));
    // The root's whole tree is walked with n equal to count, and count stays 3.
    EXPECT_EQ(count, 3u);
    // A null subtree is not an error: it returns true and appends nothing.
    EXPECT_TRUE(tree.subtree_to_array(nullptr, keys, 10, count));
    EXPECT_EQ(keys.size(), 4u);
}

TEST(LorvanTree, TreesFilledSideBySideDoNotMix) {
    Lorvan first;
    Lorvan second;
    for (std::int32_t key = 0; key < 100; ++key) {
        // Interleaving inserts into two trees checks that neither sees the other's keys.
        first.lorvan_insert(key * 2);
        second.lorvan_insert(key * 2 + 1);
    }
    std::vector<std::int32_t> evens = first.to_array(1000);
    std::vector<std::int32_t> odds = second.to_array(1000);
    ASSERT_EQ(evens.size(), 100u);
    ASSERT_EQ(odds.size(), 100u);
    for (std::int32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(evens[i], i * 2);
        EXPECT_EQ(odds[i], i * 2 + 1);
    }
}

// Nodes that are not in the tree must not be unlinked from it.
struct ForeignNodeCase {
    const char* name;
    // pick gets both trees so a case can take its node from either one.
    NodeHandle (*pick)(Lorvan& tree, Lorvan& other);
};

constexpr std::array FOREIGN_NODES{
    ForeignNodeCase{"absent", [](Lorvan&, Lorvan&) { return NodeHandle(); }},
    ForeignNodeCase{"lone node", [](Lorvan&, Lorvan&) { return NodeHandle::make(5); }},
    ForeignNodeCase{"other tree's root", [](Lorvan&, Lorvan& other) { return other.root; }},
    ForeignNodeCase{"other tree's leaf", [](Lorvan&, Lorvan& other) { return other.lorvan_min(); }},
    ForeignNodeCase{"already erased",
                    [](Lorvan& tree, Lorvan&) {
                        // The node is erased before the test erases it again, so the test's erase
                        // is the second one.
                        NodeHandle node = tree.lorvan_find(3);
                        tree.erase(node);
                        return node;
                    }},
};

TEST(LorvanTree, EraseRefusesNodesOfNoOrAnotherTree) {
    for (const ForeignNodeCase& test : FOREIGN_NODES) {
        SCOPED_TRACE(test.name);
        // Fresh trees for each case, so one case's damage cannot leak into the next.
        Lorvan tree = make_tree({5, 3, 8, 1, 4});
        Lorvan other = make_tree({5, 3, 8, 1, 4});
        NodeHandle node = test.pick(tree, other);
        std::vector<std::int32_t> before = tree.to_array(100);
        std::vector<std::int32_t> other_before = other.to_array(100);
        EXPECT_FALSE(tree.erase(node));
        EXPECT_EQ(tree.to_array(100), before);
        EXPECT_EQ(other.to_array(100), other_before);
        EXPECT_TRUE(is_sound(tree));
        EXPECT_TRUE(is_sound(other));
    }
}

TEST(LorvanTree, MovingATreeMovesItsNodes) {
    Lorvan source = make_tree({3, 1, 2});
    NodeHandle held = source.lorvan_find(2);
    Lorvan moved(std::move(source));
    EXPECT_EQ(source.root, nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(moved.size(), 3u);
    // Inserting 3, 1, 2 puts 2 at the root, and the root is the very node the caller holds, so the
    // nodes moved and were not copied.
    EXPECT_EQ(moved.root, held);

    Lorvan target = make_tree({10, 20});
    NodeHandle old_node = target.lorvan_find(10);
    target = std::move(moved);
    EXPECT_EQ(target.to_array(10), (std::vector<std::int32_t>{1, 2, 3}));
    // Assigning over target dropped its old tree, so the caller's handle is the node's only owner.
    EXPECT_EQ(old_node.use_count(), 1u);  // the replaced tree let its nodes go
    // held now belongs to target, so target may erase it.
    EXPECT_TRUE(target.erase(held));
    EXPECT_TRUE(is_sound(target));
}

TEST(LorvanTree, DeleteLorvanReleasesEveryNode) {
    Lorvan tree = make_tree({5, 3, 8, 1, 4, 7, 9});
    NodeHandle inner = tree.lorvan_find(3);
    // Called on an rvalue, delete_lorvan leaves the tree empty and cuts every link of the nodes it
    // held.
    std::move(tree).delete_lorvan();
    EXPECT_EQ(tree.root, nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(inner.use_count(), 1u);
    EXPECT_EQ(inner->left, nullptr);
    EXPECT_EQ(inner->right, nullptr);
    EXPECT_EQ(inner->parent, nullptr);
}

TEST(LorvanTree, InsertionOrdersKeepTheTreeSound) {
    struct Order {
        const char* name;
        std::int32_t (*key)(std::int32_t i);
    };
    // Ascending and descending keys are the classic worst cases for an unbalanced tree; all equal
    // gives 2000 copies of 42; zig-zag gives 0, -1, 2, -3, ...; sawtooth cycles through 0 to 16.
    constexpr std::array ORDERS{
        Order{"ascending", [](std::int32_t i) { return i; }},
        Order{"descending", [](std::int32_t i) { return -i; }},
        Order{"all equal", [](std::int32_t) { return 42; }},
        Order{"zig-zag", [](std::int32_t i) { return i % 2 == 0 ? i : -i; }},
        Order{"sawtooth", [](std::int32_t i) { return i % 17; }},
    };
    for (const Order& order : ORDERS) {
        SCOPED_TRACE(order.name);
        Lorvan tree;
        std::vector<std::int32_t> expected;
        for (std::int32_t i = 0; i < 2000; ++i) {
            ASSERT_NE(tree.lorvan_insert(order.key(i)), nullptr);
            expected.push_back(order.key(i));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(is_sound(tree));
        // Asking for exactly the number of keys inserted must return them all, sorted.
        EXPECT_EQ(tree.to_array(expected.size()), expected);
    }
}

}  // namespace
