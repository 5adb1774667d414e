// Map operations of the tree map, on top of the node operations.
#include "lib.h"

#include <utility>

namespace trelm {

BTree BTree::new_btree() {
    return BTree{};
}

void BTree::add_entry(std::vector<std::uint8_t> key, std::uint64_t key_len,
                      std::vector<std::uint8_t> value, std::uint64_t value_len) {
    // insert_node returns false when the key existed and only its value was replaced. Either way
    // the map is up to date, so the result is dropped.
    detail::insert_node(node, Node::new_node(std::move(key), key_len, std::move(value), value_len));
}

std::optional<Value> BTree::find_entry(std::span<const std::uint8_t> key,
                                       std::uint64_t key_len) const {
    // The key is cut the same way new_node cuts keys: "abcdef" with key_len 3 hashes and compares
    // as "abc".
    std::span<const std::uint8_t> bytes = key.first(min_size(key_len, key.size()));
    const Node* found = detail::find_node(node.get(), calc_key_hash(bytes, bytes.size()), bytes);
    if (found == nullptr) return std::nullopt;
    return found->value;
}

void BTree::remove_entry(std::span<const std::uint8_t> key, std::uint64_t key_len) {
    std::span<const std::uint8_t> bytes = key.first(min_size(key_len, key.size()));
    detail::remove_node(node, calc_key_hash(bytes, bytes.size()), bytes);
}

EntryList BTree::list_entries() const {
    EntryList list;
    // An empty map has no root, so its listing keeps len and cap at 0.
    if (node) node->list_node_entries(list);
    return list;
}

std::uint64_t BTree::get_entry_count() const {
    return node ? node->get_node_count() : 0;
}

void BTree::free_tree() {
    node.reset();
}

}  // namespace trelm
