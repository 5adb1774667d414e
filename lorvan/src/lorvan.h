// lorvan: a red-black tree of signed 32-bit keys, duplicates included.
//
// The tree's nodes link to their children and to their parent, and callers
// reach them through shared, reference-counted handles (`NodeHandle`): a handle
// keeps its node alive, also after the node has left the tree, and every field
// of a node can be read and changed through any handle to it. There is no
// sentinel: a missing child, a missing parent and the root of an empty tree
// are all absent handles, and an absent node counts as black.
//
// A tree, its nodes and the handles to them belong to one thread at a time;
// reference counts are plain integers. Nothing here throws, prints or stops
// the program: a node that cannot be allocated is reported as an absent
// handle, a missing key as an absent result.
#if __cplusplus < 201703L
#error "lorvan.h needs C++17 or later: compile with -std=c++17"
#elif !defined(LORVAN_SRC_LORVAN_H)
#define LORVAN_SRC_LORVAN_H
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace lorvan {

/// Color: the colour of a node, one byte.
enum class Color : std::uint8_t {
    Red = 0,
    Black = 1,
};

struct Node;

/// NodeHandle: a shared, reference-counted handle to a `Node`, or absent.
///
/// Copying a handle shares the node; the node is released when its last
/// handle goes away. Releasing never recurses, however long a chain of nodes
/// the last handle held. Handles are compared by the node they point to.
/// The count is 32 bits wide: at most 2^32 - 1 handles (32 GiB of them) may
/// share one node at a time.
class NodeHandle {
public:
    /// An absent handle.
    NodeHandle() noexcept = default;
    /// An absent handle.
    NodeHandle(std::nullptr_t) noexcept {}  // NOLINT: implicit on purpose, like a smart pointer

    NodeHandle(const NodeHandle& other) noexcept;
    NodeHandle(NodeHandle&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    NodeHandle& operator=(const NodeHandle& other) noexcept;
    NodeHandle& operator=(NodeHandle&& other) noexcept;
    ~NodeHandle();

    /// make: a handle to a new red node with `key` and no links; absent when
    /// memory runs out.
    static NodeHandle make(std::int32_t key) noexcept;

    /// reset: drops this handle's share of its node; the handle becomes absent.
    void reset() noexcept;

    /// get: the node, or null for an absent handle.
    Node* get() const noexcept { return node_; }
    /// The node; the handle must be present.
    Node& operator*() const noexcept { return *node_; }
    /// The node; the handle must be present.
    Node* operator->() const noexcept { return node_; }
    /// True when the handle is present.
    explicit operator bool() const noexcept { return node_ != nullptr; }

    /// use_count: how many handles share this node (0 for an absent handle).
    std::size_t use_count() const noexcept;

    friend bool operator==(const NodeHandle& a, const NodeHandle& b) noexcept {
        return a.node_ == b.node_;
    }
    friend bool operator==(const NodeHandle& a, std::nullptr_t) noexcept {
        return a.node_ == nullptr;
    }

private:
    friend class Lorvan;

    /// share: a further handle to a node that some handle already holds.
    static NodeHandle share(Node* node) noexcept;
    /// destroy: frees `dying`, whose count reached zero, and every node that
    /// its links were the last holders of.
    static void destroy(Node* dying) noexcept;

    Node* node_ = nullptr;
};

/// Node: one key of a tree with its colour and its links.
///
/// `left` holds keys not larger than `key`, `right` keys not smaller. The
/// parent link is a full handle like the child links, so a parent and its
/// children hold each other; the tree breaks these cycles when it lets its
/// nodes go. Nodes are made only by `NodeHandle::make` and `Lorvan::lorvan_insert`.
struct Node {
private:
    friend class NodeHandle;
    friend class Lorvan;

    /// Handles that share this node. It comes first so that it shares a
    /// cache line with the key and the child links, which every search reads.
    std::uint32_t references_;

public:
    std::int32_t key;
    Color color;
    NodeHandle left;
    NodeHandle right;
    NodeHandle parent;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

private:
    explicit Node(std::int32_t new_key) noexcept
        : references_(0), key(new_key), color(Color::Red) {}
    ~Node() = default;
};

/// Lorvan: a red-black tree of signed 32-bit keys that keeps duplicates.
///
/// Every `lorvan_insert` and every `erase` leaves the red-black properties
/// (stated in lorvan.cpp) holding, so the height stays below 2*log2(n + 1).
/// The tree owns its nodes; dropping the tree releases every node that no
/// caller still holds, and clears the links of those a caller does hold.
/// Trees move but do not copy (a copy would share the nodes).
class Lorvan {
public:
    /// The root node; absent while the tree is empty. Changing it, or any
    /// node's fields, by hand voids the guarantees of the operations below.
    NodeHandle root;

    /// An empty tree.
    Lorvan() noexcept = default;
    Lorvan(Lorvan&& other) noexcept;
    Lorvan& operator=(Lorvan&& other) noexcept;
    Lorvan(const Lorvan&) = delete;
    Lorvan& operator=(const Lorvan&) = delete;
    ~Lorvan();

    /// new_lorvan: an empty tree (`root` absent).
    static Lorvan new_lorvan() noexcept { return Lorvan(); }

    /// lorvan_insert: adds a new node with `key`, after any equal keys, and
    /// returns a handle to it. Absent, with the tree unchanged, only when
    /// memory for the node runs out.
    NodeHandle lorvan_insert(std::int32_t key) noexcept;

    /// lorvan_find: a node whose key equals `key` (the first met on the way
    /// down when there are several); absent when there is none.
    NodeHandle lorvan_find(std::int32_t key) const noexcept;

    /// lorvan_min: the node with the smallest key; absent for an empty tree.
    NodeHandle lorvan_min() const noexcept;
    /// lorvan_max: the node with the largest key; absent for an empty tree.
    NodeHandle lorvan_max() const noexcept;

    /// erase: removes the node `p` from the tree and clears its links, so a
    /// handle the caller keeps holds a lone node. Returns true when `p` was
    /// removed; false, with the tree unchanged, when `p` is absent or is no
    /// node of this tree (already erased, or another tree's).
    bool erase(NodeHandle p) noexcept;

    /// to_array: the first `n` keys in ascending order, equal keys side by
    /// side; all keys when the tree holds fewer than `n`. Shorter than that
    /// only when memory for the array runs out.
    std::vector<std::int32_t> to_array(std::uint64_t n) const noexcept;

    /// delete_lorvan: takes the tree over and releases all its nodes, as
    /// dropping it would.
    void delete_lorvan() && noexcept;

    /// size: the number of keys in the tree.
    std::size_t size() const noexcept { return size_; }

    /// Violation: a broken red-black property or link, and the key of the
    /// node where it shows.
    struct Violation {
        const char* what;
        std::int32_t key;
    };

    /// find_violation: the first broken red-black property or link in the
    /// tree (a colour that is neither red nor black, a red root, a red node
    /// with a red child, unequal black heights, a parent link that does not
    /// lead back, keys out of order, a height or node count that does not
    /// fit); absent when the tree is sound. Walks the whole tree without
    /// allocating: meant for tests and debugging.
    std::optional<Violation> find_violation() const noexcept;

    // Building blocks of insertion and removal. They keep the links
    // consistent; only the complete operations above keep the colours right.
    // Each does nothing when the node it works on is absent or no node of
    // this tree.

    /// left_rotate: turns `x` into the left child of its right child; nothing
    /// happens when `x` has no right child.
    void left_rotate(const NodeHandle& x) noexcept;
    /// right_rotate: turns `x` into the right child of its left child; nothing
    /// happens when `x` has no left child.
    void right_rotate(const NodeHandle& x) noexcept;
    /// transplant: puts the subtree `v` (may be absent) in the place of the
    /// subtree `u`; `u` keeps its own links.
    void transplant(const NodeHandle& u, const NodeHandle& v) noexcept;
    /// lorvan_insert_fixup: restores the red-black properties after the red
    /// node `z` was linked in as a leaf.
    void lorvan_insert_fixup(const NodeHandle& z) noexcept;
    /// delete_fixup: restores the red-black properties after a black node
    /// was removed and `x` took its place. When `x` is absent its place is
    /// told by `x_parent`, the parent of that place (absent for the root).
    void delete_fixup(const NodeHandle& x, const NodeHandle& x_parent = nullptr) noexcept;
    /// subtree_to_array: appends the keys under `curr` in ascending order to
    /// `arr` while `count` is below `n`, adding one to `count` per key.
    /// Returns false when memory for `arr` runs out.
    bool subtree_to_array(const NodeHandle& curr, std::vector<std::int32_t>& arr, std::uint64_t n,
                          std::uint64_t& count) const noexcept;
    /// free_node: releases the subtree under `node`: clears the links of
    /// every node in it, so that nodes no caller holds are freed.
    static void free_node(NodeHandle node) noexcept;

private:
    // The unchecked work behind the building blocks: these trust that their
    // nodes belong to this tree and have the children they move.

    /// contains: whether `node` is a node of this tree.
    bool contains(const Node* node) const noexcept;
    /// slot_of: the link that holds `node`: the root or its parent's child link.
    NodeHandle& slot_of(const Node* node) noexcept;
    /// replace_subtree: puts `v` in the place of `u` and returns the handle
    /// that held `u` there.
    NodeHandle replace_subtree(Node* u, NodeHandle v) noexcept;
    /// raise_right_child: the right child of `x` takes its place, with `x` as
    /// its left child (the work of left_rotate).
    void raise_right_child(Node* x) noexcept;
    /// raise_left_child: the left child of `x` takes its place, with `x` as
    /// its right child (the work of right_rotate).
    void raise_left_child(Node* x) noexcept;
    /// raise_child: the child of `x` on the `Down` side takes its place, with
    /// `x` as its child on the `Up` side; both rotations are this one.
    template <NodeHandle Node::* Down, NodeHandle Node::* Up>
    void raise_child(Node* x) noexcept;
    /// restore_after_insert: recolours and rotates upwards from the new red
    /// leaf `z` until the red-black properties hold again.
    void restore_after_insert(Node* z) noexcept;
    /// restore_after_erase: pays back the black node missing on every path
    /// through the place of `x`, whose parent is `x_parent`.
    void restore_after_erase(Node* x, Node* x_parent) noexcept;

    std::size_t size_ = 0;
};

// The reference counting is inline: it runs on every link change.

inline NodeHandle::NodeHandle(const NodeHandle& other) noexcept : node_(other.node_) {
    if (node_ != nullptr) ++node_->references_;
}

inline NodeHandle& NodeHandle::operator=(const NodeHandle& other) noexcept {
    NodeHandle copy(other);
    return *this = std::move(copy);
}

inline NodeHandle& NodeHandle::operator=(NodeHandle&& other) noexcept {
    if (this != &other) {
        Node* old = node_;
        node_ = other.node_;
        other.node_ = nullptr;
        if (old != nullptr && --old->references_ == 0) destroy(old);
    }
    return *this;
}

inline NodeHandle::~NodeHandle() {
    if (node_ != nullptr && --node_->references_ == 0) destroy(node_);
}

inline void NodeHandle::reset() noexcept {
    Node* old = node_;
    node_ = nullptr;
    if (old != nullptr && --old->references_ == 0) destroy(old);
}

inline std::size_t NodeHandle::use_count() const noexcept {
    return node_ == nullptr ? 0 : node_->references_;
}

inline NodeHandle NodeHandle::share(Node* node) noexcept {
    NodeHandle handle;
    handle.node_ = node;
    if (node != nullptr) ++node->references_;
    return handle;
}

}  // namespace lorvan

#endif  // LORVAN_SRC_LORVAN_H
