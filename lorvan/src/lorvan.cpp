// The red-black tree.
//
// Red-black properties, which hold between any two public operations:
//
//  1) Every node is red or black.
//  2) The root is black.
//  3) Every absent child counts as black (there is no sentinel node).
//  4) Both children of a red node are black: no red node has a red parent.
//  5) Every path from a node down to an absent child passes the same number
//     of black nodes (the node's black height).
//
// Together they keep the longest path from the root at most twice the
// shortest, so the height stays below 2 * log2(n + 1).
//
// Links: every present child's `parent` is the node that holds it, and the
// root's `parent` is absent. Keys in a node's left subtree are not larger
// than its key, keys in its right subtree not smaller; an insertion goes to
// the right of equal keys, so equal keys keep their insertion order.
//
// The algorithms work on raw node pointers and touch handles only where a
// link changes: the tree's links hold the nodes alive meanwhile. Handles are
// moved rather than copied where a link merely changes place, so the counts
// change only where a node gains or loses a holder; insertion and rotation,
// which run on every insert, rewrite the links as plain pointers and move
// just the counts that change.
#include "lorvan.h"

#include <algorithm>
#include <cassert>

namespace lorvan {
namespace {

// No tree that fits in memory is taller: the height of a tree of n nodes is
// below 2 * log2(n + 1), and n fits in 64 bits.
constexpr std::size_t MAX_HEIGHT = 2 * 64;

bool is_red(const Node* node) {
    return node != nullptr && node->color == Color::Red;
}

// Property 3: an absent node counts as black.
bool is_black(const Node* node) {
    return !is_red(node);
}

// The links to a node's children, indexed by "goes right".
constexpr NodeHandle Node::* CHILD_LINK[2] = {&Node::left, &Node::right};

Node* leftmost(Node* node) {
    while (node->left) node = node->left.get();
    return node;
}

Node* rightmost(Node* node) {
    while (node->right) node = node->right.get();
    return node;
}

}  // namespace

Lorvan::Lorvan(Lorvan&& other) noexcept
    : root(std::move(other.root)), size_(std::exchange(other.size_, 0)) {}

Lorvan& Lorvan::operator=(Lorvan&& other) noexcept {
    if (this != &other) {
        free_node(std::move(root));
        root = std::move(other.root);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// Parents and children hold each other, so the nodes would never be freed
// without clearing their links first.
Lorvan::~Lorvan() {
    free_node(std::move(root));
}

void Lorvan::delete_lorvan() && noexcept {
    free_node(std::move(root));
    size_ = 0;
}

// Releases the subtree without recursing and without a stack: while the
// current node has a left child, rotate that child up (so the left spine
// shrinks by one); once it has none, clear its links and go on with its
// right child.
//
// Loop invariant: `current` holds the part of the subtree not yet cleared,
// and the only stale links into it are `current`'s own parent link and the
// parent links of nodes whose parent is already cleared.
void Lorvan::free_node(NodeHandle node) noexcept {
    NodeHandle current = std::move(node);
    while (current) {
        current->parent.reset();
        if (current->left) {
            NodeHandle left = std::move(current->left);
            current->left = std::move(left->right);
            left->right = std::move(current);
            current = std::move(left);
        } else {
            current = std::move(current->right);
        }
    }
}

NodeHandle Lorvan::lorvan_insert(std::int32_t key) noexcept {
    // Both links are read before the comparison picks one, so a node whose
    // key and links lie in two cache lines costs one wait for both lines
    // rather than one after the other. The pick itself may be a branch or a
    // conditional move: with the links already loaded, both cost the same.
    Node* parent = nullptr;
    bool went_right = false;
    for (Node* node = root.node_; node != nullptr;) {
        parent = node;
        Node* left = node->left.node_;
        Node* right = node->right.node_;
        went_right = key >= node->key;
        node = went_right ? right : left;
    }
    NodeHandle z = NodeHandle::make(key);
    if (!z) return z;
    // The new node gains two holders (its parent's link and the handle
    // returned) and its parent one; both links were absent before.
    Node* added = z.node_;
    NodeHandle* slot = &root;
    if (parent != nullptr) {
        added->parent.node_ = parent;
        ++parent->references_;
        slot = went_right ? &parent->right : &parent->left;
    }
    slot->node_ = added;
    ++added->references_;
    ++size_;
    restore_after_insert(added);
    return z;
}

NodeHandle Lorvan::lorvan_find(std::int32_t key) const noexcept {
    Node* node = root.get();
    // Equal keys are rare on the way down, so only the direction is chosen
    // without a branch.
    while (node != nullptr && node->key != key) {
        node = (node->*CHILD_LINK[key > node->key]).get();
    }
    return NodeHandle::share(node);
}

NodeHandle Lorvan::lorvan_min() const noexcept {
    return root ? NodeHandle::share(leftmost(root.get())) : NodeHandle();
}

NodeHandle Lorvan::lorvan_max() const noexcept {
    return root ? NodeHandle::share(rightmost(root.get())) : NodeHandle();
}

// A node belongs to this tree when its parent links lead up to the root.
// The walk costs no more than the descent that found the node.
bool Lorvan::contains(const Node* node) const noexcept {
    for (std::size_t steps = 0; node != nullptr && steps <= MAX_HEIGHT; ++steps) {
        if (!node->parent) return node == root.get();
        node = node->parent.get();
    }
    return false;
}

// The link that holds `node`: the root, or the parent's left or right child.
NodeHandle& Lorvan::slot_of(const Node* node) noexcept {
    Node* parent = node->parent.get();
    if (parent == nullptr) return root;
    return parent->left.get() == node ? parent->left : parent->right;
}

// Puts `v` in the place of `u` and returns the handle that held `u` there.
NodeHandle Lorvan::replace_subtree(Node* u, NodeHandle v) noexcept {
    NodeHandle& slot = slot_of(u);
    NodeHandle u_handle = std::move(slot);
    if (v) v->parent = u->parent;
    slot = std::move(v);
    return u_handle;
}

void Lorvan::transplant(const NodeHandle& u, const NodeHandle& v) noexcept {
    if (!contains(u.get())) return;
    replace_subtree(u.get(), v);
}

// A rotation rewires six links among x, its child y, y's inner child b and
// x's parent, yet every node keeps its number of holders except when b is
// absent: then x loses the parent link of b and y gains x's parent link.
// So the links change as plain pointers, and at most two counts move; the
// counts never reach zero here, since both nodes stay linked.
template <NodeHandle Node::* Down, NodeHandle Node::* Up>
void Lorvan::raise_child(Node* x) noexcept {
    Node* y = (x->*Down).node_;
    assert(y != nullptr && "a rotation needs a child on the side it raises");
    Node* inner = (y->*Up).node_;
    Node* above = x->parent.node_;
    (x->*Down).node_ = inner;
    if (inner != nullptr) inner->parent.node_ = x;
    y->parent.node_ = above;
    slot_of(x).node_ = y;  // x's parent link still names `above`
    (y->*Up).node_ = x;
    x->parent.node_ = y;
    if (inner == nullptr) {
        ++y->references_;
        --x->references_;
    }
}

void Lorvan::raise_right_child(Node* x) noexcept {
    raise_child<&Node::right, &Node::left>(x);
}

void Lorvan::raise_left_child(Node* x) noexcept {
    raise_child<&Node::left, &Node::right>(x);
}

void Lorvan::left_rotate(const NodeHandle& x) noexcept {
    if (contains(x.get()) && x->right) raise_right_child(x.get());
}

void Lorvan::right_rotate(const NodeHandle& x) noexcept {
    if (contains(x.get()) && x->left) raise_left_child(x.get());
}

void Lorvan::lorvan_insert_fixup(const NodeHandle& z) noexcept {
    if (contains(z.get())) restore_after_insert(z.get());
}

// Loop invariant: z is red, and the only property that may be broken is 4,
// between z and its parent (or 2, when z is the root).
void Lorvan::restore_after_insert(Node* z) noexcept {
    while (is_red(z->parent.get())) {
        assert(is_red(z) && "loop invariant: z is red");
        Node* parent = z->parent.get();
        // A red parent is not the root (2), so the grandparent is present.
        Node* grandparent = parent->parent.get();
        assert(grandparent != nullptr && "a red node is never the root");
        if (parent == grandparent->left.get()) {
            Node* uncle = grandparent->right.get();
            if (is_red(uncle)) {
                // Push the grandparent's blackness down one level; 4 may now
                // break between the grandparent and its parent.
                parent->color = Color::Black;
                uncle->color = Color::Black;
                grandparent->color = Color::Red;
                z = grandparent;
                continue;
            }
            if (z == parent->right.get()) {
                // Turn the zig-zag into a straight line on the left.
                z = parent;
                raise_right_child(z);
                parent = z->parent.get();
            }
            parent->color = Color::Black;
            grandparent->color = Color::Red;
            raise_left_child(grandparent);
        } else {
            Node* uncle = grandparent->left.get();
            if (is_red(uncle)) {
                parent->color = Color::Black;
                uncle->color = Color::Black;
                grandparent->color = Color::Red;
                z = grandparent;
                continue;
            }
            if (z == parent->left.get()) {
                z = parent;
                raise_left_child(z);
                parent = z->parent.get();
            }
            parent->color = Color::Black;
            grandparent->color = Color::Red;
            raise_right_child(grandparent);
        }
        // z's parent is black now, which ends the loop.
    }
    root->color = Color::Black;
}

bool Lorvan::erase(NodeHandle p) noexcept {
    Node* z = p.get();
    if (!contains(z)) return false;

    // x is the node that moves into the place left by the removed node (may
    // be absent); x_parent is the parent of that place.
    Node* x = nullptr;
    Node* x_parent = nullptr;
    Color removed_color = z->color;
    if (!z->left) {
        x = z->right.get();
        x_parent = z->parent.get();
        replace_subtree(z, std::move(z->right));
    } else if (!z->right) {
        x = z->left.get();
        x_parent = z->parent.get();
        replace_subtree(z, std::move(z->left));
    } else {
        // Two children: z's successor y, which has no left child, leaves its
        // own place and takes z's place and colour.
        Node* y = leftmost(z->right.get());
        removed_color = y->color;
        x = y->right.get();
        NodeHandle y_handle;
        if (y->parent.get() == z) {
            x_parent = y;
            y_handle = std::move(z->right);
        } else {
            x_parent = y->parent.get();
            y_handle = replace_subtree(y, std::move(y->right));
            y->right = std::move(z->right);
            y->right->parent = y_handle;
        }
        replace_subtree(z, std::move(y_handle));
        y->left = std::move(z->left);
        y->left->parent = NodeHandle::share(y);
        y->color = z->color;
    }
    // The removed node keeps no links, so a handle the caller holds keeps no
    // part of the tree alive.
    z->parent.reset();
    z->left.reset();
    z->right.reset();
    --size_;
    assert((size_ == 0) == !root && "an empty tree has no root");

    // Removing a red node changes no black height.
    if (removed_color == Color::Black) restore_after_erase(x, x_parent);
    return true;
}

void Lorvan::delete_fixup(const NodeHandle& x, const NodeHandle& x_parent) noexcept {
    Node* parent = x ? x->parent.get() : x_parent.get();
    if (x ? !contains(x.get()) : (parent != nullptr && !contains(parent))) return;
    restore_after_erase(x.get(), parent);
}

// Loop invariant: every path through x's place (x may be absent) has one
// black node fewer than property 5 asks, x is black, and every other
// property holds. x_parent is the parent of x's place; it is absent exactly
// when x's place is the root, where one black node fewer on every path
// breaks nothing.
void Lorvan::restore_after_erase(Node* x, Node* x_parent) noexcept {
    while (x_parent != nullptr && is_black(x)) {
        assert((x == nullptr || x->parent.get() == x_parent) && "x_parent is x's parent");
        assert((x == x_parent->left.get() || x == x_parent->right.get()) &&
               "x's place is a child of x_parent");
        if (x == x_parent->left.get()) {
            // x's side is short of a black node, so the sibling's side has
            // at least one (5): the sibling is present.
            Node* w = x_parent->right.get();
            assert(w != nullptr && "the sibling of a short side is present");
            if (w == nullptr) break;
            if (is_red(w)) {
                // Make the sibling black, keeping x's parent above x.
                w->color = Color::Black;
                x_parent->color = Color::Red;
                raise_right_child(x_parent);
                w = x_parent->right.get();
            }
            if (is_black(w->left.get()) && is_black(w->right.get())) {
                // Take one black from the sibling's side too and move the
                // shortage up to the parent.
                w->color = Color::Red;
                x = x_parent;
                x_parent = x->parent.get();
            } else {
                if (is_black(w->right.get())) {
                    w->left->color = Color::Black;
                    w->color = Color::Red;
                    raise_left_child(w);
                    w = x_parent->right.get();
                }
                // The sibling's red far child pays for the missing black.
                w->color = x_parent->color;
                x_parent->color = Color::Black;
                w->right->color = Color::Black;
                raise_right_child(x_parent);
                x = root.get();
                x_parent = nullptr;
            }
        } else {
            Node* w = x_parent->left.get();
            assert(w != nullptr && "the sibling of a short side is present");
            if (w == nullptr) break;
            if (is_red(w)) {
                w->color = Color::Black;
                x_parent->color = Color::Red;
                raise_left_child(x_parent);
                w = x_parent->left.get();
            }
            if (is_black(w->right.get()) && is_black(w->left.get())) {
                w->color = Color::Red;
                x = x_parent;
                x_parent = x->parent.get();
            } else {
                if (is_black(w->left.get())) {
                    w->right->color = Color::Black;
                    w->color = Color::Red;
                    raise_right_child(w);
                    w = x_parent->left.get();
                }
                w->color = x_parent->color;
                x_parent->color = Color::Black;
                w->left->color = Color::Black;
                raise_left_child(x_parent);
                x = root.get();
                x_parent = nullptr;
            }
        }
    }
    // A red x absorbs the missing black; a black root loses nothing.
    if (x != nullptr) x->color = Color::Black;
}

std::vector<std::int32_t> Lorvan::to_array(std::uint64_t n) const noexcept {
    std::vector<std::int32_t> arr;
    try {
        arr.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, size_)));
    } catch (...) {
        return arr;
    }
    std::uint64_t count = 0;
    subtree_to_array(root, arr, n, count);
    return arr;
}

// An in-order walk along the parent links: no recursion and no stack.
bool Lorvan::subtree_to_array(const NodeHandle& curr, std::vector<std::int32_t>& arr,
                              std::uint64_t n, std::uint64_t& count) const noexcept {
    if (!curr || count >= n) return true;
    const Node* top = curr.get();
    const Node* node = leftmost(curr.get());
    try {
        // Loop invariant: every key before node's in curr's subtree is in arr.
        while (count < n) {
            arr.push_back(node->key);
            ++count;
            if (node->right) {
                node = leftmost(node->right.get());
                continue;
            }
            // Climb out of right subtrees; the first parent reached from its
            // left comes next. Climbing out of `top` ends the subtree.
            const Node* from = node;
            for (;;) {
                if (from == top) return true;
                const Node* up = from->parent.get();
                if (up == nullptr) return true;
                if (up->left.get() == from) break;
                from = up;
            }
            node = from->parent.get();
        }
    } catch (...) {
        return false;
    }
    return true;
}

std::optional<Lorvan::Violation> Lorvan::find_violation() const noexcept {
    if (!root) {
        if (size_ != 0) return Violation{"the node count differs from the tree's size", 0};
        return std::nullopt;
    }
    const Node* top = root.get();
    if (top->parent) return Violation{"the root has a parent", top->key};
    if (top->color != Color::Black) return Violation{"the root is not black (2)", top->key};

    // An in-order walk with a stack bounded by the largest height a sound
    // tree can have. A node is entered only through a child link whose
    // parent link leads back, so a broken tree cannot make the walk loop.
    struct Frame {
        const Node* node;
        std::size_t blacks;  // black nodes from the root down to node, node included
    };
    Frame stack[MAX_HEIGHT + 1];
    std::size_t depth = 0;
    std::size_t black_height = 0;  // of the first path to an absent child
    bool black_height_known = false;
    const Node* previous = nullptr;
    std::size_t count = 0;

    const Node* node = top;
    std::size_t blacks_above = 0;
    while (node != nullptr || depth > 0) {
        for (; node != nullptr; node = node->left.get()) {
            if (node->color != Color::Red && node->color != Color::Black) {
                return Violation{"a node is neither red nor black (1)", node->key};
            }
            for (const Node* child : {node->left.get(), node->right.get()}) {
                if (child == nullptr) continue;
                if (child->parent.get() != node) {
                    return Violation{"a child's parent link does not lead back", child->key};
                }
                if (is_red(node) && is_red(child)) {
                    return Violation{"a red node has a red child (4)", node->key};
                }
            }
            std::size_t blacks = blacks_above + (node->color == Color::Black ? 1 : 0);
            if (!node->left || !node->right) {
                if (!black_height_known) {
                    black_height = blacks;
                    black_height_known = true;
                } else if (blacks != black_height) {
                    return Violation{"paths pass unequal numbers of black nodes (5)", node->key};
                }
            }
            if (depth == MAX_HEIGHT + 1) return Violation{"the tree is too tall", node->key};
            stack[depth++] = Frame{node, blacks};
            blacks_above = blacks;
        }
        Frame frame = stack[--depth];
        if (previous != nullptr && frame.node->key < previous->key) {
            return Violation{"keys are out of order", frame.node->key};
        }
        previous = frame.node;
        if (++count > size_) {
            return Violation{"the node count differs from the tree's size", frame.node->key};
        }
        node = frame.node->right.get();
        blacks_above = frame.blacks;
    }
    if (count != size_) return Violation{"the node count differs from the tree's size", 0};
    return std::nullopt;
}

}  // namespace lorvan
