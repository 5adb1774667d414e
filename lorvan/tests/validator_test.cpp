// The validator that the other tests lean on: each kind of damage to a
// sound tree is reported as the property it breaks, and a damaged tree
// never makes the walk loop.
#include <gtest/gtest.h>
#include <lorvan.h>

#include <array>
#include <string_view>

#include "tree_testing.h"

namespace {

using lorvan::Color;
using lorvan::Lorvan;
using lorvan::NodeHandle;
using lorvan_test::make_tree;

struct DamageCase {
    const char* name;
    void (*damage)(Lorvan& tree);  // works on the tree (1 2 3): 2 black, 1 and 3 red
    std::string_view reported;
};

constexpr std::array DAMAGE_CASES{
    DamageCase{"red root", [](Lorvan& tree) { tree.root->color = Color::Red; },
               "the root is not black (2)"},
    DamageCase{"colour out of range",
               [](Lorvan& tree) { tree.root->left->color = static_cast<Color>(7); },
               "a node is neither red nor black (1)"},
    DamageCase{"red child of a red node",
               [](Lorvan& tree) {
                   NodeHandle leaf = NodeHandle::make(4);  // red, under the red 3
                   leaf->parent = tree.root->right;
                   tree.root->right->right = leaf;
               },
               "a red node has a red child (4)"},
    DamageCase{"unequal black heights", [](Lorvan& tree) { tree.root->left->color = Color::Black; },
               "paths pass unequal numbers of black nodes (5)"},
    DamageCase{"parent link elsewhere",
               [](Lorvan& tree) { tree.root->left->parent = tree.root->right; },
               "a child's parent link does not lead back"},
    DamageCase{"child linked back to the root",
               [](Lorvan& tree) { tree.root->left->left = tree.root; },
               "a child's parent link does not lead back"},
    DamageCase{"root with a parent", [](Lorvan& tree) { tree.root->parent = NodeHandle::make(0); },
               "the root has a parent"},
    DamageCase{"keys out of order", [](Lorvan& tree) { tree.root->left->key = 5; },
               "keys are out of order"},
    DamageCase{"node unlinked by hand", [](Lorvan& tree) { tree.root->left.reset(); },
               "the node count differs from the tree's size"},
    DamageCase{"node linked in by hand",
               [](Lorvan& tree) {
                   // A red leaf under 1, with 1 and 3 black: every property
                   // holds, but the tree counts one node fewer.
                   tree.root->left->color = Color::Black;
                   tree.root->right->color = Color::Black;
                   NodeHandle leaf = NodeHandle::make(0);
                   leaf->parent = tree.root->left;
                   tree.root->left->left = leaf;
               },
               "the node count differs from the tree's size"},
};

TEST(LorvanValidator, ReportsEachKindOfDamage) {
    for (const DamageCase& test : DAMAGE_CASES) {
        SCOPED_TRACE(test.name);
        Lorvan tree = make_tree({2, 1, 3});
        ASSERT_FALSE(tree.find_violation().has_value());
        test.damage(tree);
        auto violation = tree.find_violation();
        ASSERT_TRUE(violation.has_value());
        EXPECT_EQ(violation->what, test.reported);
        // Damaged links may hold cycles the tree's release cannot see.
        Lorvan::free_node(tree.root);
    }
}

}  // namespace
