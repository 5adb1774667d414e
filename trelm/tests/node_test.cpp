// The node operations the map is built from, and trees that callers put
// together by hand through the public fields.
#include <gtest/gtest.h>

#include <string>

#include "tree_shape.h"

namespace {

using trelm::Node;
using trelm_test::ByteArray;
using trelm_test::bytes;
using trelm_test::inspect;
using trelm_test::text;

// Passes key.size() as the length, so every byte of the view counts, embedded zero bytes included.
std::shared_ptr<Node> node_of(std::string_view key, std::string_view value) {
    return Node::new_node(bytes(key), key.size(), bytes(value), value.size());
}

std::uint32_t hash_of(std::string_view key) {
    return trelm::calc_key_hash(bytes(key), key.size());
}

TEST(NodeTest, MinSize) {
    EXPECT_EQ(trelm::min_size(3, 5), 3u);
    EXPECT_EQ(trelm::min_size(5, 3), 3u);
    // Zero and the largest 64-bit value cover both ends of the range; equal inputs give that same
    // value back.
    EXPECT_EQ(trelm::min_size(0, UINT64_MAX), 0u);
    EXPECT_EQ(trelm::min_size(UINT64_MAX, UINT64_MAX), UINT64_MAX);
}

TEST(NodeTest, HashReadsOnlyTheGivenLength) {
    EXPECT_EQ(trelm::calc_key_hash(bytes("abcdef"), 3), hash_of("abc"));
    // A length past the end of the three bytes still hashes as "abc", so the span's size bounds
    // what is read.
    EXPECT_EQ(trelm::calc_key_hash(bytes("abc"), 1000), hash_of("abc"));
    EXPECT_NE(hash_of("ab"), hash_of("ba"));
    // A single zero byte must not hash like the empty key, so the length counts and a zero byte
    // does not end the key.
    EXPECT_NE(hash_of(std::string_view("\0", 1)), hash_of(""));
}

TEST(NodeTest, NewNodeHoldsTheEntry) {
    std::shared_ptr<Node> short_node = node_of("entry_1", "value_1");
    EXPECT_EQ(short_node->key_hash, hash_of("entry_1"));
    EXPECT_EQ(short_node->key_len, 7u);
    EXPECT_EQ(text(ByteArray(short_node->key().begin(), short_node->key().end())), "entry_1");
    // Index 6 is the last byte of "entry_1", held inline in p_key.
    EXPECT_EQ(short_node->p_key[6], '1');
    EXPECT_TRUE(short_node->long_key.empty());
    EXPECT_EQ(short_node->value.len, 7u);
    EXPECT_EQ(short_node->child_left, nullptr);
    EXPECT_EQ(short_node->child_right, nullptr);

    std::shared_ptr<Node> long_node = node_of("a key of 22 bytes long", "v");
    EXPECT_EQ(long_node->key_len, 22u);
    EXPECT_EQ(long_node->key().size(), 22u);
    // Index 9 of "a key of 22 bytes long" is the '2' of "22".
    EXPECT_EQ(long_node->p_key[9], '2');  // the first bytes are kept inline too
    EXPECT_EQ(long_node->key_hash, hash_of("a key of 22 bytes long"));
}

TEST(NodeTest, AddNodeFindValueAndCount) {
    std::shared_ptr<Node> root = node_of("m", "root");
    // The root already holds "m", so the final "m" replaces its value: the count stays 7 (m plus
    // a, b, c, x, y, z).
    for (std::string key : {"a", "b", "c", "x", "y", "z", "m"}) {
        root->add_node(node_of(key, key + "!"));
    }
    EXPECT_EQ(root->get_node_count(), 7u);
    EXPECT_EQ(text(root->value.value), "m!");  // re-added key: value replaced
    for (std::string key : {"a", "b", "c", "x", "y", "z", "m"}) {
        // The third argument is the key length: 1 for each of these keys.
        std::optional<trelm::Value> found = root->find_value(hash_of(key), bytes(key), 1);
        ASSERT_TRUE(found.has_value()) << key;
        EXPECT_EQ(text(found->value), key + "!");
    }
    EXPECT_FALSE(root->find_value(hash_of("q"), bytes("q"), 1).has_value());
    // The right hash with other bytes, or other bytes with the right hash, find nothing.
    EXPECT_FALSE(root->find_value(hash_of("a"), bytes("b"), 1).has_value());
}

TEST(NodeTest, AddNodeTakesTheChildrenItCarries) {
    std::shared_ptr<Node> carried = node_of("k1", "1");
    carried->child_left = node_of("k2", "2");
    carried->child_right = node_of("k3", "3");
    std::shared_ptr<Node> root = node_of("k0", "0");
    // The children hung on `carried` join the tree too, giving 4 nodes, and carried's own child
    // links are cleared.
    root->add_node(carried);
    EXPECT_EQ(root->get_node_count(), 4u);
    EXPECT_EQ(carried->child_left, nullptr);
    for (std::string key : {"k0", "k1", "k2", "k3"}) {
        EXPECT_TRUE(root->find_value(hash_of(key), bytes(key), 2).has_value()) << key;
    }
}

TEST(NodeTest, DeleteNodeReturnsTheDetachedNode) {
    std::shared_ptr<Node> root;
    for (int i = 0; i < 20; ++i) {
        // insert_node takes the root by reference, so it starts the tree from null and may replace
        // the root as it rebalances.
        trelm::detail::insert_node(root, node_of("n" + std::to_string(i), std::to_string(i)));
    }
    // delete_node can also change the root; it returns the unlinked node with both child links
    // cleared.
    std::shared_ptr<Node> removed = Node::delete_node(root, hash_of("n7"), bytes("n7"), 2);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(text(removed->value.value), "7");
    EXPECT_EQ(removed->child_left, nullptr);
    EXPECT_EQ(removed->child_right, nullptr);
    EXPECT_EQ(root->get_node_count(), 19u);
    EXPECT_TRUE(inspect(root).problem.empty());

    // A key no longer present returns null and leaves the count at 19.
    EXPECT_EQ(Node::delete_node(root, hash_of("n7"), bytes("n7"), 2), nullptr);
    EXPECT_EQ(root->get_node_count(), 19u);

    for (int i = 0; i < 20; ++i) {
        std::string key = "n" + std::to_string(i);
        // "n7" is already gone and simply returns null here; once all 20 keys are gone the root is
        // null.
        Node::delete_node(root, hash_of(key), bytes(key), key.size());
    }
    EXPECT_EQ(root, nullptr);
}

TEST(NodeTest, ListAppendsInOrderAndFreeNodeDropsSubtrees) {
    std::shared_ptr<Node> root;
    for (std::string key : {"d", "b", "f", "a", "c", "e", "g"}) {
        trelm::detail::insert_node(root, node_of(key, key));
    }
    trelm::EntryList list;
    // A placeholder entry in front: len becomes 1 + 7 = 8.
    list.entries.push_back(trelm::Entry{});  // appending keeps what is there
    root->list_node_entries(list);
    ASSERT_EQ(list.len, 8u);
    EXPECT_EQ(list.cap, list.entries.capacity());
    // Starting at 2 skips the placeholder at index 0 and compares entries 1 to 7 pairwise in map
    // order.
    for (std::size_t i = 2; i < list.entries.size(); ++i) {
        EXPECT_TRUE(trelm_test::hash_order_less(text(list.entries[i - 1].key.key),
                                                text(list.entries[i].key.key)));
    }
    // Only the subtrees go: the root stays as a lone node of height 1.
    root->free_node();
    EXPECT_EQ(root->get_node_count(), 1u);
    EXPECT_EQ(root->height, 1u);
}

// A chain 200 000 nodes deep, built by hand, is walked, searched, changed
// and released without recursion (a recursive release would overflow the stack).
TEST(NodeTest, HandBuiltChainIsHandledWithoutRecursion) {
    constexpr int DEPTH = 200'000;
    trelm::BTree map = trelm::BTree::new_btree();
    std::vector<std::string> keys;
    for (int i = 0; i < DEPTH; ++i) keys.push_back("c" + std::to_string(i));
    // In map order each key is greater than the one before, so hanging each node on the right of
    // the last gives a valid search tree that is a single deep chain.
    trelm_test::sort_in_map_order(keys);
    Node* tail = nullptr;
    for (const std::string& key : keys) {
        std::shared_ptr<Node> node = node_of(key, "v");
        // The raw pointer is taken before the move, which leaves `node` empty.
        Node* raw = node.get();
        if (tail == nullptr) {
            map.node = std::move(node);
        } else {
            tail->child_right = std::move(node);
        }
        tail = raw;
    }
    EXPECT_EQ(map.get_entry_count(), static_cast<std::uint64_t>(DEPTH));
    EXPECT_EQ(map.list_entries().len, static_cast<std::uint64_t>(DEPTH));
    EXPECT_TRUE(map.find_entry(bytes(keys.back()), keys.back().size()).has_value());
    // The key removed is the last, deepest node of the chain.
    map.remove_entry(bytes(keys.back()), keys.back().size());
    EXPECT_FALSE(map.find_entry(bytes(keys.back()), keys.back().size()).has_value());
    map.add_entry(bytes("new"), 3, bytes("v"), 1);
    EXPECT_TRUE(map.find_entry(bytes("new"), 3).has_value());
    // free_tree releases the whole chain and leaves the map's node null.
    map.free_tree();
    EXPECT_EQ(map.node, nullptr);
}

}  // namespace
