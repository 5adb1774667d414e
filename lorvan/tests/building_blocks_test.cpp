// The building blocks on their own: rotations and transplant rewire the
// links as drawn, the fix-ups repair a tree that one step broke.
#include <gtest/gtest.h>
#include <lorvan.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "tree_testing.h"

namespace {

using lorvan::Color;
using lorvan::Lorvan;
using lorvan::NodeHandle;
using lorvan_test::is_sound;
using lorvan_test::links_consistent;
using lorvan_test::make_tree;
using lorvan_test::shape;

// Inserting 4 2 6 1 3 5 7 gives the full tree (((1 2 3) 4 (5 6 7))).
constexpr std::string_view FULL_TREE = "((1 2 3) 4 (5 6 7))";

enum class Step { LEFT_ROTATE, RIGHT_ROTATE, TRANSPLANT_ABSENT, TRANSPLANT_RIGHT_CHILD };

struct RewireCase {
    const char* name;
    Step step;
    std::int32_t at;  // the key of the node the step works on
    std::string_view expected;
};

constexpr std::array REWIRE_CASES{
    RewireCase{"left rotation at the root", Step::LEFT_ROTATE, 4, "(((1 2 3) 4 5) 6 7)"},
    RewireCase{"right rotation at the root", Step::RIGHT_ROTATE, 4, "(1 2 (3 4 (5 6 7)))"},
    RewireCase{"left rotation of a left child", Step::LEFT_ROTATE, 2, "(((1 2 .) 3 .) 4 (5 6 7))"},
    RewireCase{"right rotation of a left child", Step::RIGHT_ROTATE, 2,
               "((. 1 (. 2 3)) 4 (5 6 7))"},
    RewireCase{"left rotation of a right child", Step::LEFT_ROTATE, 6, "((1 2 3) 4 ((5 6 .) 7 .))"},
    RewireCase{"right rotation of a right child", Step::RIGHT_ROTATE, 6,
               "((1 2 3) 4 (. 5 (. 6 7)))"},
    RewireCase{"left rotation without a right child", Step::LEFT_ROTATE, 1, FULL_TREE},
    RewireCase{"right rotation without a left child", Step::RIGHT_ROTATE, 7, FULL_TREE},
    RewireCase{"transplant of nothing over a subtree", Step::TRANSPLANT_ABSENT, 2, "(. 4 (5 6 7))"},
    RewireCase{"transplant of the root's right subtree over the root", Step::TRANSPLANT_RIGHT_CHILD,
               4, "(5 6 7)"},
};

TEST(LorvanBuildingBlocks, RewireLinksAsDrawn) {
    for (const RewireCase& test : REWIRE_CASES) {
        SCOPED_TRACE(test.name);
        Lorvan tree = make_tree({4, 2, 6, 1, 3, 5, 7});
        ASSERT_EQ(shape(tree.root), FULL_TREE);
        NodeHandle node = tree.lorvan_find(test.at);
        ASSERT_NE(node, nullptr);
        switch (test.step) {
            case Step::LEFT_ROTATE:
                tree.left_rotate(node);
                break;
            case Step::RIGHT_ROTATE:
                tree.right_rotate(node);
                break;
            case Step::TRANSPLANT_ABSENT:
                tree.transplant(node, nullptr);
                break;
            case Step::TRANSPLANT_RIGHT_CHILD:
                tree.transplant(node, node->right);
                break;
        }
        EXPECT_EQ(shape(tree.root), test.expected);
        EXPECT_TRUE(links_consistent(tree));
        // A transplanted-out node keeps its links, cycles included; they
        // are the caller's to release (its right child is back in the tree).
        if (test.step == Step::TRANSPLANT_RIGHT_CHILD) node->right.reset();
        if (test.step == Step::TRANSPLANT_ABSENT || test.step == Step::TRANSPLANT_RIGHT_CHILD) {
            Lorvan::free_node(node);
        }
    }
}

// A building block handed another tree's node must not graft that node
// into its own tree.
TEST(LorvanBuildingBlocks, IgnoreNodesOfAnotherTree) {
    Lorvan tree = make_tree({4, 2, 6, 1, 3, 5, 7});
    Lorvan other = make_tree({20, 10, 30});
    NodeHandle foreign = other.root;
    NodeHandle lone = NodeHandle::make(8);
    tree.left_rotate(foreign);
    tree.right_rotate(foreign);
    tree.transplant(foreign, lone);
    tree.lorvan_insert_fixup(foreign);
    tree.delete_fixup(foreign);
    tree.delete_fixup(nullptr, foreign);
    tree.left_rotate(nullptr);
    tree.transplant(nullptr, lone);
    EXPECT_EQ(shape(tree.root), FULL_TREE);
    EXPECT_EQ(shape(other.root), "(10 20 30)");
    EXPECT_TRUE(is_sound(tree));
    EXPECT_TRUE(is_sound(other));
    EXPECT_EQ(lone->parent, nullptr);
}

TEST(LorvanBuildingBlocks, RotationsUndoEachOther) {
    Lorvan tree = make_tree({4, 2, 6, 1, 3, 5, 7});
    NodeHandle root = tree.root;
    tree.left_rotate(root);
    NodeHandle new_root = tree.root;
    tree.right_rotate(new_root);
    EXPECT_EQ(tree.root, root);
    EXPECT_EQ(shape(tree.root), FULL_TREE);
    EXPECT_TRUE(is_sound(tree));
}

// After a step done by hand the tree holds one node more or fewer than it
// counts; every other property must hold, so the count is the only report.
constexpr std::string_view COUNT_ONLY = "the node count differs from the tree's size";

TEST(LorvanBuildingBlocks, InsertFixupRepairsARedLeafUnderARedParent) {
    Lorvan tree = make_tree({2, 1, 3});  // a black root with two red children
    NodeHandle parent = tree.lorvan_find(3);
    NodeHandle leaf = NodeHandle::make(4);
    leaf->parent = parent;
    parent->right = leaf;
    ASSERT_TRUE(tree.find_violation().has_value());
    tree.lorvan_insert_fixup(leaf);
    auto violation = tree.find_violation();
    ASSERT_TRUE(violation.has_value());
    EXPECT_EQ(violation->what, COUNT_ONLY);
    EXPECT_EQ(shape(tree.root), "(1 2 (. 3 4))");
    EXPECT_EQ(leaf->color, Color::Red);
    EXPECT_EQ(parent->color, Color::Black);
}

// Unlinking the black leaf 1 from (1 2 (. 3 4)) leaves no node in its place:
// the fix-up needs the parent of that place to find the sibling.
TEST(LorvanBuildingBlocks, DeleteFixupWorksFromAnAbsentNodeGivenItsParent) {
    Lorvan tree = make_tree({2, 1, 3, 4});
    ASSERT_EQ(shape(tree.root), "(1 2 (. 3 4))");
    NodeHandle parent = tree.root;
    NodeHandle leaf = tree.lorvan_find(1);
    ASSERT_EQ(leaf->color, Color::Black);
    tree.transplant(leaf, nullptr);

    tree.delete_fixup(nullptr);  // without the parent the place is taken for the root
    auto unrepaired = tree.find_violation();
    ASSERT_TRUE(unrepaired.has_value());
    EXPECT_NE(unrepaired->what, COUNT_ONLY);

    tree.delete_fixup(nullptr, parent);
    auto violation = tree.find_violation();
    ASSERT_TRUE(violation.has_value());
    EXPECT_EQ(violation->what, COUNT_ONLY);
    EXPECT_EQ(shape(tree.root), "(2 3 4)");
}

}  // namespace
