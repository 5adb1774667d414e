// Test helpers: byte arrays from text, and an inspection of a node tree that
// checks the map's invariants (order, stored hashes and key lengths, heights
// and balance) and measures its depth.
#ifndef TRELM_TESTS_TREE_SHAPE_H
#define TRELM_TESTS_TREE_SHAPE_H
#include <trelm/lib.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelm_test {

using ByteArray = std::vector<std::uint8_t>;

inline ByteArray bytes(std::string_view text) {
    return ByteArray(text.begin(), text.end());
}

inline std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::uint32_t hash_of(std::string_view key) {
    return trelm::calc_key_hash(
        std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), key.size());
}

/// The map's order: by hash, then by key bytes.
inline bool hash_order_less(std::string_view a, std::string_view b) {
    std::uint32_t ha = hash_of(a);
    std::uint32_t hb = hash_of(b);
    if (ha != hb) return ha < hb;
    return a < b;
}

/// sort_in_map_order: sorts `items` by the map's order of `key_of(item)`,
/// hashing each key once.
template <class Item, class KeyOf>
void sort_in_map_order(std::vector<Item>& items, KeyOf key_of) {
    std::vector<std::pair<std::uint32_t, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(hash_of(key_of(items[i])), i);
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return std::string_view(key_of(items[a.second])) <
               std::string_view(key_of(items[b.second]));
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& [hash, index] : order) sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

inline void sort_in_map_order(std::vector<std::string>& keys) {
    sort_in_map_order(keys, [](const std::string& key) -> const std::string& { return key; });
}

struct Shape {
    std::string problem;  // empty when every invariant holds
    std::uint64_t count = 0;
    std::uint32_t depth = 0;
};

inline std::uint32_t stored_height(const std::shared_ptr<trelm::Node>& node) {
    return node ? node->height : 0;
}

/// inspect: walks the tree under `root` without recursion.
inline Shape inspect(const std::shared_ptr<trelm::Node>& root) {
    Shape shape;
    // Per node: stored hash, key length, height and balance; depth.
    std::vector<std::pair<const trelm::Node*, std::uint32_t>> stack;
    if (root) stack.emplace_back(root.get(), 1);
    while (!stack.empty() && shape.problem.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        ++shape.count;
        shape.depth = std::max(shape.depth, depth);
        std::span<const std::uint8_t> key = node->key();
        if (key.size() != node->key_len) shape.problem = "key length differs from key bytes";
        if (node->key_hash != trelm::calc_key_hash(key, key.size())) {
            shape.problem = "stored hash differs from the key's hash";
        }
        std::uint32_t left = stored_height(node->child_left);
        std::uint32_t right = stored_height(node->child_right);
        if (node->height != 1 + std::max(left, right)) shape.problem = "stale height";
        if (left > right + 1 || right > left + 1) shape.problem = "unbalanced node";
        if (node->child_left) stack.emplace_back(node->child_left.get(), depth + 1);
        if (node->child_right) stack.emplace_back(node->child_right.get(), depth + 1);
    }
    if (!shape.problem.empty() || !root) return shape;

    // In-order: strictly ascending (hash, key bytes).
    std::vector<const trelm::Node*> path;
    const trelm::Node* at = root.get();
    const trelm::Node* previous = nullptr;
    while (at != nullptr || !path.empty()) {
        while (at != nullptr) {
            path.push_back(at);
            at = at->child_left.get();
        }
        at = path.back();
        path.pop_back();
        if (previous != nullptr) {
            auto before = std::pair(previous->key_hash, previous->key());
            auto key = at->key();
            bool ascending =
                previous->key_hash < at->key_hash ||
                (previous->key_hash == at->key_hash &&
                 std::lexicographical_compare(before.second.begin(), before.second.end(),
                                              key.begin(), key.end()));
            if (!ascending) {
                shape.problem = "entries out of order";
                return shape;
            }
        }
        previous = at;
        at = at->child_right.get();
    }
    return shape;
}

/// The greatest depth a balanced tree of `count` nodes may have.
inline std::uint32_t balanced_depth_bound(std::uint64_t count) {
    return static_cast<std::uint32_t>(1.4405 * std::log2(static_cast<double>(count) + 2.0));
}

}  // namespace trelm_test

#endif  // TRELM_TESTS_TREE_SHAPE_H
