// Releasing nodes: a dropped tree frees every node no caller holds and
// leaves the held ones without links (LeakSanitizer sees the rest), and no
// release recurses, however long the chain.
#include <gtest/gtest.h>
#include <lorvan.h>

#include <cstdint>
#include <vector>

#include "tree_testing.h"

namespace {

using lorvan::Lorvan;
using lorvan::NodeHandle;

void expect_lone(const NodeHandle& node) {
    EXPECT_EQ(node.use_count(), 1u) << "key " << node->key;
    EXPECT_EQ(node->left, nullptr) << "key " << node->key;
    EXPECT_EQ(node->right, nullptr) << "key " << node->key;
    EXPECT_EQ(node->parent, nullptr) << "key " << node->key;
}

// Which of the inserted nodes the caller keeps a handle to.
struct HeldCase {
    const char* name;
    bool (*keep)(std::int32_t key);
};

TEST(LorvanRelease, DroppedTreeLetsGoOfEveryNode) {
    const HeldCase cases[] = {
        {"every node", [](std::int32_t) { return true; }},
        {"every seventh node", [](std::int32_t key) { return key % 7 == 0; }},
        {"no node", [](std::int32_t) { return false; }},
    };
    for (const HeldCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<NodeHandle> held;
        {
            Lorvan tree;
            for (std::int32_t key = 0; key < 1000; ++key) {
                NodeHandle node = tree.lorvan_insert((key * 37) % 1000);
                if (test.keep(node->key)) held.push_back(node);
            }
        }
        for (const NodeHandle& node : held) expect_lone(node);
    }
}

TEST(LorvanRelease, ErasedNodesKeepNoPartOfTheTree) {
    std::vector<NodeHandle> erased;
    {
        Lorvan tree;
        std::vector<NodeHandle> nodes;
        for (std::int32_t key = 0; key < 200; ++key) nodes.push_back(tree.lorvan_insert(key % 50));
        for (std::size_t i = 0; i < nodes.size(); i += 3) {
            ASSERT_TRUE(tree.erase(nodes[i]));
            erased.push_back(nodes[i]);
        }
        nodes.clear();
        for (const NodeHandle& node : erased) expect_lone(node);
        EXPECT_TRUE(lorvan_test::is_sound(tree));
    }
    for (const NodeHandle& node : erased) expect_lone(node);
}

TEST(LorvanRelease, FreeNodeClearsASubtreeAndItsRoot) {
    Lorvan tree = lorvan_test::make_tree({4, 2, 6, 1, 3, 5, 7});
    NodeHandle left = tree.root->left;
    NodeHandle leaf = tree.lorvan_find(1);
    tree.root->left.reset();  // detach the subtree first, as a caller would
    Lorvan::free_node(left);
    expect_lone(leaf);
    EXPECT_EQ(left->left, nullptr);
    EXPECT_EQ(left->parent, nullptr);
    EXPECT_EQ(lorvan_test::shape(tree.root), "(. 4 (5 6 7))");
}

// A million nodes linked by hand into one chain: releasing it recursively
// would overflow the stack.
constexpr int CHAIN_LENGTH = 1'000'000;

TEST(LorvanRelease, DroppingALongChainDoesNotRecurse) {
    NodeHandle head = NodeHandle::make(0);
    NodeHandle tail = head;
    for (int i = 1; i < CHAIN_LENGTH; ++i) {
        NodeHandle next = NodeHandle::make(i);
        ASSERT_NE(next, nullptr);
        tail->left = next;
        tail = std::move(next);
    }
    tail.reset();
    head.reset();  // the whole chain goes here
    SUCCEED();
}

TEST(LorvanRelease, DroppingALongChainOfParentLinksDoesNotRecurse) {
    NodeHandle tail = NodeHandle::make(0);
    for (int i = 1; i < CHAIN_LENGTH; ++i) {
        NodeHandle next = NodeHandle::make(i);
        ASSERT_NE(next, nullptr);
        next->parent = std::move(tail);
        tail = std::move(next);
    }
    tail.reset();  // each node held only by its child's parent link
    SUCCEED();
}

TEST(LorvanRelease, FreeingALongChainWithParentLinksDoesNotRecurse) {
    NodeHandle head = NodeHandle::make(0);
    NodeHandle tail = head;
    for (int i = 1; i < CHAIN_LENGTH; ++i) {
        NodeHandle next = NodeHandle::make(i);
        ASSERT_NE(next, nullptr);
        next->parent = tail;
        tail->right = next;
        tail = std::move(next);
    }
    Lorvan::free_node(head);
    expect_lone(tail);
    expect_lone(head);
}

}  // namespace
