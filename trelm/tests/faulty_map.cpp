// Faulty stand-ins for the map operations, linked into copies of trelmcheck
// to show that its checks catch a map that keeps nothing
// (TRELM_FAULT_FORGETFUL), a listing in the wrong order
// (TRELM_FAULT_REVERSED) and a map that tells no two keys apart, so that a
// lookup finds the value stored last under any key (TRELM_FAULT_KEY_BLIND).
// The node operations are the real ones.
#include <trelm/lib.h>

#include <algorithm>
#include <utility>

namespace trelm {

BTree BTree::new_btree() {
    return BTree{};
}

void BTree::add_entry(std::vector<std::uint8_t> key, std::uint64_t key_len,
                      std::vector<std::uint8_t> value, std::uint64_t value_len) {
#ifdef TRELM_FAULT_FORGETFUL
    (void)key, (void)key_len, (void)value, (void)value_len;
#elif defined(TRELM_FAULT_KEY_BLIND)
    if (node) {
        node->value = Node::new_node(std::move(key), key_len, std::move(value), value_len)->value;
    } else {
        node = Node::new_node(std::move(key), key_len, std::move(value), value_len);
    }
#else
    detail::insert_node(node, Node::new_node(std::move(key), key_len, std::move(value), value_len));
#endif
}

std::optional<Value> BTree::find_entry(std::span<const std::uint8_t> key,
                                       std::uint64_t key_len) const {
#ifdef TRELM_FAULT_KEY_BLIND
    (void)key, (void)key_len;
    if (!node) return std::nullopt;
    return node->value;
#else
    std::span<const std::uint8_t> bytes = key.first(min_size(key_len, key.size()));
    const Node* found = detail::find_node(node.get(), calc_key_hash(bytes, bytes.size()), bytes);
    if (found == nullptr) return std::nullopt;
    return found->value;
#endif
}

void BTree::remove_entry(std::span<const std::uint8_t> key, std::uint64_t key_len) {
#ifdef TRELM_FAULT_KEY_BLIND
    (void)key, (void)key_len;
    node.reset();
    return;
#endif
    std::span<const std::uint8_t> bytes = key.first(min_size(key_len, key.size()));
    detail::remove_node(node, calc_key_hash(bytes, bytes.size()), bytes);
}

EntryList BTree::list_entries() const {
    EntryList list;
    if (node) node->list_node_entries(list);
#ifdef TRELM_FAULT_REVERSED
    std::reverse(list.entries.begin(), list.entries.end());
#endif
    return list;
}

std::uint64_t BTree::get_entry_count() const {
    return node ? node->get_node_count() : 0;
}

void BTree::free_tree() {
    node.reset();
}

}  // namespace trelm
