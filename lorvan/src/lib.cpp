// Nodes and their shared handles: making a node and freeing the ones whose
// last handle went away.
#include <new>

#include "lorvan.h"

namespace lorvan {

// The count and the key share the first eight bytes, so a node takes no more
// room than the links and key need.
static_assert(sizeof(Node) == 40);

NodeHandle NodeHandle::make(std::int32_t key) noexcept {
    return share(new (std::nothrow) Node(key));
}

// Freeing a node drops its three links, which may free further nodes, and
// so on down (or up) a chain as long as the caller built. Instead of
// recursing, the nodes waiting to be freed form a stack threaded through
// their parent links: a node joins it only after its own parent link has
// been dropped, which frees that slot to hold the next waiting node.
//
// Loop invariant: every node on the stack has a count of zero, is reached
// from no handle, and still owns its left and right links.
void NodeHandle::destroy(Node* dying) noexcept {
    Node* waiting = nullptr;
    auto push = [&waiting](Node* node) {
        // Drop the parent link first; a parent freed by it joins the stack
        // too, so this walks up a chain of dying parents without recursing.
        while (node != nullptr) {
            Node* parent = node->parent.node_;
            node->parent.node_ = waiting;
            waiting = node;
            node = (parent != nullptr && --parent->references_ == 0) ? parent : nullptr;
        }
    };
    push(dying);
    while (waiting != nullptr) {
        Node* node = waiting;
        waiting = node->parent.node_;
        node->parent.node_ = nullptr;
        for (NodeHandle* link : {&node->left, &node->right}) {
            Node* child = link->node_;
            link->node_ = nullptr;
            if (child != nullptr && --child->references_ == 0) push(child);
        }
        delete node;
    }
}

}  // namespace lorvan
