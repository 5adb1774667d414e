// trelm/btree.h: the nodes of the tree map and their building-block operations.
//
// Every entry of a map lives in one `Node`; a node has at most two children
// and is owned through `std::shared_ptr` handles, whose reference counts are
// atomic, so nodes may be shared and released across threads.
//
// Invariants of every tree the map builds (checked by the tests):
//   1. Order: a node's left subtree holds only smaller entries, its right
//      subtree only larger ones. Entries are ordered by `key_hash`, then by
//      the key bytes (byte-wise, a key before any longer key it begins).
//   2. Each key occurs once.
//   3. Balance: `height` is 1 + the larger height of the two children (an
//      absent child has height 0), and the heights of the two children
//      differ by at most 1. A tree of n nodes is therefore at most
//      1.44 log2(n + 2) deep, whatever order its keys arrive in.
// No operation recurses: walks use loops with explicit cursors or stacks.
#if __cplusplus < 202002L
#error "trelm/btree.h needs C++20 or later: compile with -std=c++20"
#elif !defined(TRELM_SRC_BTREE_H)
#define TRELM_SRC_BTREE_H
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace trelm {

/// Number of key bytes a node holds inline; longer keys live in `Node::long_key`.
inline constexpr std::size_t INLINE_KEY_SIZE = 10;

/// An owned value: its bytes and their number.
struct Value {
    std::vector<std::uint8_t> value;  ///< the value's bytes
    std::uint64_t len = 0;            ///< the value's length in bytes

    friend bool operator==(const Value&, const Value&) = default;
};

/// An owned key: its bytes and their number.
struct BTreeKey {
    std::vector<std::uint8_t> key;  ///< the key's bytes
    std::uint64_t len = 0;          ///< the key's length in bytes

    friend bool operator==(const BTreeKey&, const BTreeKey&) = default;
};

/// One listed entry: an owned copy of a key and of its value.
struct Entry {
    BTreeKey key;
    Value value;

    friend bool operator==(const Entry&, const Entry&) = default;
};

/// The result of a listing: `len` entries in `entries`; `cap` is the
/// capacity reserved for them.
struct EntryList {
    std::vector<Entry> entries;
    std::uint64_t len = 0;
    std::uint64_t cap = 0;
};

/// min_size: the smaller of `a` and `b`.
std::uint64_t min_size(std::uint64_t a, std::uint64_t b);

/// calc_key_hash: the 32-bit hash of the first `key_len` bytes of `key`
/// (of all of them when `key_len` exceeds its size). Keys that differ only
/// in their last byte hash in the order of that byte unless the sum wraps
/// around, so "entry_1" to "entry_5" rank in ascending order.
std::uint32_t calc_key_hash(std::span<const std::uint8_t> key, std::uint64_t key_len);

/// One entry of a map and the root of a subtree.
struct Node {
    std::uint32_t key_hash = 0;                         ///< calc_key_hash of the key
    std::array<std::uint8_t, INLINE_KEY_SIZE> p_key{};  ///< the key, or its first bytes
    std::uint64_t key_len = 0;                          ///< the key's length in bytes
    Value value;                                        ///< the entry's value
    std::shared_ptr<Node> child_left;                   ///< smaller entries
    std::shared_ptr<Node> child_right;                  ///< larger entries
    /// The whole key when it is longer than `p_key`; empty otherwise.
    std::vector<std::uint8_t> long_key;
    /// Height of this subtree (a node without children has height 1).
    std::uint32_t height = 1;

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    /// Releases the subtrees that no other handle holds, with a loop rather
    /// than one nested destructor call per level.
    ~Node();

    /// key: the key's bytes, wherever they are kept.
    std::span<const std::uint8_t> key() const;

    /// new_node: a node without children holding `key` → `value`, its
    /// `key_hash` set by calc_key_hash. Takes both buffers over. A length
    /// larger than its buffer is cut to the buffer's size; a smaller one
    /// keeps only that many leading bytes.
    static std::shared_ptr<Node> new_node(std::vector<std::uint8_t> key, std::uint64_t key_len,
                                          std::vector<std::uint8_t> value, std::uint64_t value_len);

    /// add_node: places the entry of `n_node` in this node's subtree; when
    /// the key is already there, its value is replaced instead. Children that
    /// `n_node` carries are added the same way, one node at a time. Every
    /// subtree below this node stays balanced; this node itself cannot move,
    /// so a map inserts through its root handle instead (BTree::add_entry).
    void add_node(std::shared_ptr<Node> n_node);

    /// find_value: a copy of the value stored under `key` in this subtree,
    /// searched by `key_hash`; absent when no entry has that key.
    std::optional<Value> find_value(std::uint32_t key_hash, std::vector<std::uint8_t> key,
                                    std::uint64_t key_len) const;

    /// delete_node: removes the entry of `key` from the subtree under `root`,
    /// rebalancing it (`root` may change or become absent). Returns the
    /// removed node, detached from the tree; absent when the key is not there
    /// (the subtree is then unchanged).
    static std::shared_ptr<Node> delete_node(std::shared_ptr<Node>& root, std::uint32_t key_hash,
                                             std::vector<std::uint8_t> key, std::uint64_t key_len);

    /// list_node_entries: appends owned copies of this subtree's entries to
    /// `list` in ascending order, keeping `len` and `cap` up to date.
    void list_node_entries(EntryList& list) const;

    /// get_node_count: the number of nodes in this subtree.
    std::uint64_t get_node_count() const;

    /// free_node: releases this node's subtrees; the node keeps its entry.
    void free_node();
};

namespace detail {

/// Inserts the single node `node` (without children) into the tree under
/// `root`, keeping it balanced. Returns false when the key was already
/// there, whose value then takes `node`'s value.
bool insert_node(std::shared_ptr<Node>& root, std::shared_ptr<Node> node);

/// The node holding `key` under `root`, or null.
const Node* find_node(const Node* root, std::uint32_t key_hash, std::span<const std::uint8_t> key);

/// Removes the node holding `key` from the tree under `root`, keeping it
/// balanced; returns it detached, or null when absent.
std::shared_ptr<Node> remove_node(std::shared_ptr<Node>& root, std::uint32_t key_hash,
                                  std::span<const std::uint8_t> key);

}  // namespace detail
}  // namespace trelm

#endif  // TRELM_SRC_BTREE_H
