// Node operations of the tree map: the hash, key order, balanced insertion
// and removal by loops over a path of child slots, listing and release.
#include "btree.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace trelm {
namespace {

using Handle = std::shared_ptr<Node>;

// The hash is a multiply-then-add polynomial over the key bytes: cheap, and
// monotone in the last byte as long as the sum does not wrap.
constexpr std::uint32_t HASH_SEED = 2166136261u;
constexpr std::uint32_t HASH_MULTIPLIER = 16777619u;

// Slots of a path kept on the stack. A balanced tree of 2^40 nodes is less
// deep than this; deeper paths (only in trees put together by hand through
// the public fields) continue on the heap.
constexpr std::size_t INLINE_PATH_DEPTH = 64;

// compare_key: <0, 0 or >0 as (hash, key) orders before, with or after `node`.
int compare_key(std::uint32_t hash, std::span<const std::uint8_t> key, const Node& node) {
    if (hash != node.key_hash) return hash < node.key_hash ? -1 : 1;
    std::span<const std::uint8_t> other = node.key();
    std::size_t common = std::min(key.size(), other.size());
    if (common != 0) {
        int order = std::memcmp(key.data(), other.data(), common);
        if (order != 0) return order;
    }
    if (key.size() == other.size()) return 0;
    return key.size() < other.size() ? -1 : 1;
}

std::uint32_t height_of(const Handle& node) {
    return node ? node->height : 0;
}

void update_height(Node& node) {
    node.height = 1 + std::max(height_of(node.child_left), height_of(node.child_right));
}

// The slots (root handle or child handles) passed on the way down, so the way
// back up needs no parent links and no recursion.
class SlotPath {
public:
    void push(Handle* slot) {
        if (size_ < INLINE_PATH_DEPTH) {
            inline_[size_] = slot;
        } else {
            overflow_.push_back(slot);
        }
        ++size_;
    }
    Handle*& operator[](std::size_t index) {
        return index < INLINE_PATH_DEPTH ? inline_[index] : overflow_[index - INLINE_PATH_DEPTH];
    }
    std::size_t size() const { return size_; }

private:
    std::array<Handle*, INLINE_PATH_DEPTH> inline_;
    std::vector<Handle*> overflow_;
    std::size_t size_ = 0;
};

// rotate_right: the left child (pivot) takes the place of the node in `slot`
// (top); top becomes pivot's right child and adopts pivot's former right
// subtree as its left one. Order is kept; both heights are refreshed.
void rotate_right(Handle& slot) {
    Handle top = std::move(slot);
    Handle pivot = std::move(top->child_left);
    top->child_left = std::move(pivot->child_right);
    update_height(*top);
    pivot->child_right = std::move(top);
    update_height(*pivot);
    slot = std::move(pivot);
}

// rotate_left: the mirror image of rotate_right.
void rotate_left(Handle& slot) {
    Handle top = std::move(slot);
    Handle pivot = std::move(top->child_right);
    top->child_right = std::move(pivot->child_left);
    update_height(*top);
    pivot->child_left = std::move(top);
    update_height(*pivot);
    slot = std::move(pivot);
}

// rebalance: restores invariant 3 at the node in `slot`, whose children are
// balanced and differ in height by at most 2.
void rebalance(Handle& slot) {
    Node& node = *slot;
    std::uint32_t left = height_of(node.child_left);
    std::uint32_t right = height_of(node.child_right);
    if (left > right + 1) {
        const Node& heavy = *node.child_left;
        if (height_of(heavy.child_left) < height_of(heavy.child_right)) {
            rotate_left(node.child_left);
        }
        rotate_right(slot);
    } else if (right > left + 1) {
        const Node& heavy = *node.child_right;
        if (height_of(heavy.child_right) < height_of(heavy.child_left)) {
            rotate_right(node.child_right);
        }
        rotate_left(slot);
    } else {
        update_height(node);
    }
}

// rebalance_path: rebalances the nodes in path[0, end) from the deepest up,
// stopping once a subtree keeps the height it had: nothing above it changes.
void rebalance_path(SlotPath& path, std::size_t end) {
    for (std::size_t index = end; index-- > 0;) {
        Handle& slot = *path[index];
        std::uint32_t before = slot->height;
        rebalance(slot);
        if (slot->height == before) break;
    }
}

// A key span of at most `key_len` bytes of `key`.
std::span<const std::uint8_t> key_prefix(std::span<const std::uint8_t> key, std::uint64_t key_len) {
    return key.first(static_cast<std::size_t>(min_size(key_len, key.size())));
}

}  // namespace

std::uint64_t min_size(std::uint64_t a, std::uint64_t b) {
    return a < b ? a : b;
}

std::uint32_t calc_key_hash(std::span<const std::uint8_t> key, std::uint64_t key_len) {
    std::uint32_t hash = HASH_SEED;
    for (std::uint8_t byte : key_prefix(key, key_len)) hash = hash * HASH_MULTIPLIER + byte;
    return hash;
}

Node::~Node() {
    // Loop invariant: every handle in `pending` is detached from this node's
    // subtree; a node released here has already given its children to `pending`,
    // so its own destructor finds none and the nesting stays one level deep.
    std::vector<Handle> pending;
    auto take = [&pending](Handle& child) {
        if (child) pending.push_back(std::move(child));
    };
    take(child_left);
    take(child_right);
    while (!pending.empty()) {
        Handle node = std::move(pending.back());
        pending.pop_back();
        if (node.use_count() == 1) {
            // The last other owner let go with a releasing decrement; order
            // its last reads of the children before the moves below.
            std::atomic_thread_fence(std::memory_order_acquire);
            take(node->child_left);
            take(node->child_right);
        }
    }
}

std::span<const std::uint8_t> Node::key() const {
    if (key_len <= INLINE_KEY_SIZE) return {p_key.data(), static_cast<std::size_t>(key_len)};
    return {long_key.data(), static_cast<std::size_t>(min_size(key_len, long_key.size()))};
}

std::shared_ptr<Node> Node::new_node(std::vector<std::uint8_t> key, std::uint64_t key_len,
                                     std::vector<std::uint8_t> value, std::uint64_t value_len) {
    auto node = std::make_shared<Node>();
    std::size_t length = static_cast<std::size_t>(min_size(key_len, key.size()));
    node->key_len = length;
    node->key_hash = calc_key_hash(key, length);
    std::copy_n(key.begin(), std::min(length, INLINE_KEY_SIZE), node->p_key.begin());
    if (length > INLINE_KEY_SIZE) {
        key.resize(length);
        node->long_key = std::move(key);
    }
    value.resize(static_cast<std::size_t>(min_size(value_len, value.size())));
    node->value.len = value.size();
    node->value.value = std::move(value);
    return node;
}

void Node::add_node(std::shared_ptr<Node> n_node) {
    // Loop invariant: each handle in `pending` is a node detached from its
    // parent; taking its children before inserting it leaves it childless.
    std::vector<Handle> pending;
    if (n_node) pending.push_back(std::move(n_node));
    while (!pending.empty()) {
        Handle node = std::move(pending.back());
        pending.pop_back();
        if (node->child_left) pending.push_back(std::move(node->child_left));
        if (node->child_right) pending.push_back(std::move(node->child_right));
        node->height = 1;
        int order = compare_key(node->key_hash, node->key(), *this);
        if (order == 0) {
            value = std::move(node->value);
            continue;
        }
        detail::insert_node(order < 0 ? child_left : child_right, std::move(node));
        update_height(*this);
    }
}

std::optional<Value> Node::find_value(std::uint32_t key_hash, std::vector<std::uint8_t> key,
                                      std::uint64_t key_len) const {
    const Node* found = detail::find_node(this, key_hash, key_prefix(key, key_len));
    if (found == nullptr) return std::nullopt;
    return found->value;
}

std::shared_ptr<Node> Node::delete_node(std::shared_ptr<Node>& root, std::uint32_t key_hash,
                                        std::vector<std::uint8_t> key, std::uint64_t key_len) {
    return detail::remove_node(root, key_hash, key_prefix(key, key_len));
}

void Node::list_node_entries(EntryList& list) const {
    // In-order walk with an explicit stack of nodes whose left subtree is
    // being listed and that are themselves still to come.
    std::vector<const Node*> stack;
    const Node* at = this;
    while (at != nullptr || !stack.empty()) {
        while (at != nullptr) {
            stack.push_back(at);
            at = at->child_left.get();
        }
        at = stack.back();
        stack.pop_back();
        std::span<const std::uint8_t> key = at->key();
        list.entries.push_back(Entry{BTreeKey{{key.begin(), key.end()}, key.size()}, at->value});
        at = at->child_right.get();
    }
    list.len = list.entries.size();
    list.cap = list.entries.capacity();
}

std::uint64_t Node::get_node_count() const {
    std::uint64_t count = 0;
    std::vector<const Node*> stack{this};
    while (!stack.empty()) {
        const Node* at = stack.back();
        stack.pop_back();
        ++count;
        if (at->child_left) stack.push_back(at->child_left.get());
        if (at->child_right) stack.push_back(at->child_right.get());
    }
    return count;
}

void Node::free_node() {
    Handle left = std::move(child_left);
    Handle right = std::move(child_right);
    height = 1;
}

namespace detail {

bool insert_node(std::shared_ptr<Node>& root, std::shared_ptr<Node> node) {
    // The side is picked by a branch on purpose. A node's hash and its child
    // links lie in different cache lines; on a predicted branch the processor
    // follows the link as soon as the links' line arrives and checks the hash
    // meanwhile, which pays more than the mispredictions cost. Picking the
    // side by a conditional move waits for both lines at every level and
    // measured slower.
    SlotPath path;
    Handle* slot = &root;
    std::span<const std::uint8_t> key = node->key();
    while (*slot) {
        Node& at = **slot;
        int order = compare_key(node->key_hash, key, at);
        if (order == 0) {
            at.value = std::move(node->value);
            return false;
        }
        path.push(slot);
        slot = order < 0 ? &at.child_left : &at.child_right;
    }
    *slot = std::move(node);
    rebalance_path(path, path.size());
    return true;
}

const Node* find_node(const Node* root, std::uint32_t key_hash, std::span<const std::uint8_t> key) {
    const Node* at = root;
    while (at != nullptr) {
        int order = compare_key(key_hash, key, *at);
        if (order == 0) return at;
        at = order < 0 ? at->child_left.get() : at->child_right.get();
    }
    return nullptr;
}

std::shared_ptr<Node> remove_node(std::shared_ptr<Node>& root, std::uint32_t key_hash,
                                  std::span<const std::uint8_t> key) {
    SlotPath path;
    Handle* slot = &root;
    while (*slot) {
        int order = compare_key(key_hash, key, **slot);
        if (order == 0) break;
        path.push(slot);
        slot = order < 0 ? &(*slot)->child_left : &(*slot)->child_right;
    }
    if (!*slot) return nullptr;

    // The target leaves its slot by a move: copying the handle out and
    // dropping the slot's would cost two atomic count changes for nothing.
    Handle target = std::move(*slot);
    std::size_t target_index = path.size();
    path.push(slot);
    if (!target->child_left || !target->child_right) {
        // At most one child: it takes the target's place.
        *slot = target->child_left ? std::move(target->child_left) : std::move(target->child_right);
        path[target_index] = nullptr;
        rebalance_path(path, target_index);
    } else {
        // Two children: the smallest node of the right subtree (the successor)
        // leaves its place to its right child and takes the target's place.
        path.push(&target->child_right);
        while ((*path[path.size() - 1])->child_left) {
            path.push(&(*path[path.size() - 1])->child_left);
        }
        std::size_t successor_index = path.size() - 1;
        Handle& successor_slot = *path[successor_index];
        Handle successor = std::move(successor_slot);
        successor_slot = std::move(successor->child_right);
        successor->child_left = std::move(target->child_left);
        successor->child_right = std::move(target->child_right);
        successor->height = target->height;
        *slot = std::move(successor);
        // The slot below the target belonged to the target; it is now the
        // successor's.
        path[target_index + 1] = &(*slot)->child_right;
        rebalance_path(path, successor_index);
    }
    target->child_left.reset();
    target->child_right.reset();
    target->height = 1;
    return target;
}

}  // namespace detail
}  // namespace trelm
