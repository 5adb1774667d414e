// Nodes and their shared handles: making a node and freeing the ones whose
// last handle went away.
#include <new>

#include "lorvan.h"

namespace lorvan {

NodeHandle NodeHandle::make(std::int32_t key) noexcept {
    return share(new (std::nothrow) Node(key));
}

// Freeing a node drops its three links, which may free further nodes, and
// so on down a chain as long as the caller built. Instead of recursing, the
// nodes waiting to be freed form a list threaded through their count field,
// which no handle reads any more once it is zero.
//
// Loop invariant: every node on the list has a count of zero and is reached
// from no handle, so nothing else can touch it while it waits.
void NodeHandle::destroy(Node* dying) noexcept {
    dying->next_dying_ = nullptr;
    while (dying != nullptr) {
        Node* node = dying;
        dying = node->next_dying_;
        for (NodeHandle* link : {&node->left, &node->right, &node->parent}) {
            Node* target = link->node_;
            link->node_ = nullptr;
            if (target != nullptr && --target->references_ == 0) {
                target->next_dying_ = dying;
                dying = target;
            }
        }
        delete node;
    }
}

}  // namespace lorvan
