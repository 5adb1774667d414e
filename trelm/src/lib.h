// trelm: a map from byte-string keys to byte-string values, kept in a
// balanced binary tree of nodes ordered by key hash, then key bytes.
//
// Keys and values are plain byte sequences: text, the bytes of integers or
// of records, zero bytes included. Keys of any length are stored whole;
// each key is held once. No operation prints, throws on its own account or
// stops the program; a missing entry is an absent result.
//
// Threads: the map has no lock. Operations on a mutable map need exclusive
// access; read-only ones (find_entry, list_entries, get_entry_count) may run
// together. Node handles carry atomic reference counts.
#if __cplusplus < 202002L
#error "trelm/lib.h needs C++20 or later: compile with -std=c++20"
#elif !defined(TRELM_SRC_LIB_H)
#define TRELM_SRC_LIB_H
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "btree.h"

namespace trelm {

/// A tree map. Move-only: two maps never share their nodes by accident.
struct BTree {
    /// Root of the node tree; absent while the map is empty.
    std::shared_ptr<Node> node;

    BTree() = default;
    BTree(BTree&&) noexcept = default;
    BTree& operator=(BTree&&) noexcept = default;
    BTree(const BTree&) = delete;
    BTree& operator=(const BTree&) = delete;
    ~BTree() = default;

    /// new_btree: a new, empty map.
    static BTree new_btree();

    /// add_entry: stores `key` → `value`, taking both buffers over. A key
    /// already present keeps its node and gets the new value. A length
    /// larger than its buffer is cut to the buffer's size.
    void add_entry(std::vector<std::uint8_t> key, std::uint64_t key_len,
                   std::vector<std::uint8_t> value, std::uint64_t value_len);

    /// find_entry: a copy of the value stored under the first `key_len`
    /// bytes of `key`; absent when no entry has that key.
    std::optional<Value> find_entry(std::span<const std::uint8_t> key, std::uint64_t key_len) const;

    /// remove_entry: removes the entry with that key; an absent key changes
    /// nothing. A handle to the removed node that a caller still holds keeps
    /// it alive.
    void remove_entry(std::span<const std::uint8_t> key, std::uint64_t key_len);

    /// list_entries: owned copies of every entry once, ascending by key
    /// hash, then key bytes.
    EntryList list_entries() const;

    /// get_entry_count: the number of entries (a walk over the tree).
    std::uint64_t get_entry_count() const;

    /// free_tree: releases all nodes; the map is empty afterwards.
    void free_tree();
};

}  // namespace trelm

#endif  // TRELM_SRC_LIB_H
