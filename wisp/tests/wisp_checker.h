// Reads a trie through its public record: checks the invariants listed in
// wisp.h and lists the edges, so that tests can compare a trie to a model.
#ifndef WISP_TESTS_WISP_CHECKER_H
#define WISP_TESTS_WISP_CHECKER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wisp.h"

namespace wisp_test {

using Key = std::pair<int32_t, int32_t>;  // (parent, symbol)
using Edges = std::map<Key, int32_t>;     // key -> child

inline size_t expected_chain(const wisp* trie, int32_t parent, int32_t symbol) {
    int64_t h = int64_t{parent} * trie->alphabet_size + symbol;
    return static_cast<size_t>(static_cast<uint64_t>(h) %
                               static_cast<uint64_t>(trie->bucket_count));
}

/// Every edge of the trie, by key.
inline Edges edges_of(const wisp* trie) {
    Edges edges;
    for (int32_t chain = 0; chain < trie->bucket_count; ++chain) {
        for (const wisp_edge* e = trie->buckets[chain]; e != nullptr; e = e->next) {
            edges[{e->parent, e->symbol}] = e->child;
        }
    }
    return edges;
}

/// The free-id stack, bottom first.
inline std::vector<int32_t> free_ids_of(const wisp* trie) {
    return std::vector<int32_t>(trie->free_ids, trie->free_top);
}

/// Empty when every invariant holds, else a description of the first broken one.
inline std::string violation(const wisp* trie) {
    int32_t possible_edges = trie->max_nodes - 1;
    if (trie->bucket_count != possible_edges + possible_edges / 3) return "bucket count";
    if (trie->next_id < 1 || trie->next_id > trie->max_nodes) return "next_id out of range";
    if (trie->free_top < trie->free_ids || trie->free_top - trie->free_ids > possible_edges) {
        return "free_top out of range";
    }

    std::set<Key> keys;
    std::set<int32_t> children;
    size_t edge_count = 0;
    for (int32_t chain = 0; chain < trie->bucket_count; ++chain) {
        for (const wisp_edge* e = trie->buckets[chain]; e != nullptr; e = e->next) {
            ++edge_count;
            if (expected_chain(trie, e->parent, e->symbol) != static_cast<size_t>(chain)) {
                return "5: edge in the wrong chain";
            }
            if (!keys.insert({e->parent, e->symbol}).second) return "1: duplicate key";
            if (e->child < 1 || e->child >= trie->next_id) return "2: child id out of range";
            if (!children.insert(e->child).second) return "2: child id shared";
        }
    }
    std::set<int32_t> stacked;
    for (const int32_t* id = trie->free_ids; id != trie->free_top; ++id) {
        if (*id < 1 || *id >= trie->next_id) return "4: stacked id out of range";
        if (children.count(*id) != 0) return "3: stacked id is a live child";
        if (!stacked.insert(*id).second) return "4: id stacked twice";
    }
    if (edge_count + stacked.size() != static_cast<size_t>(trie->next_id - 1)) {
        return "4: live edges + stacked ids != next_id - 1";
    }
    return {};
}

}  // namespace wisp_test

#endif  // WISP_TESTS_WISP_CHECKER_H
