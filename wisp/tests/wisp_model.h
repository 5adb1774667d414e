// A plain model of the trie: a map of edges, a free-id stack and the next new
// id. The differential test and the fuzz target run it beside a real trie.
#ifndef WISP_TESTS_WISP_MODEL_H
#define WISP_TESTS_WISP_MODEL_H

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "wisp_checker.h"

namespace wisp_test {

/// What the trie should do, written as plainly as possible.
class Model {
public:
    /// untouched is the errno a walk leaves alone in the caller's setting.
    Model(int32_t max_nodes, int untouched) : max_nodes_(max_nodes), untouched_(untouched) {}

    /// Result and errno of a walk; edge_allocation_fails plays an exhausted heap.
    std::pair<int32_t, int> walk(int32_t parent, int32_t symbol, bool create,
                                 bool edge_allocation_fails) {
        auto found = edges_.find({parent, symbol});
        if (found != edges_.end()) return {found->second, untouched_};
        if (!create) return {-1, untouched_};
        if (free_ids_.empty() && next_id_ >= max_nodes_) return {-1, ENOMEM};
        if (edge_allocation_fails) return {-1, ENOMEM};
        int32_t child;
        if (!free_ids_.empty()) {
            child = free_ids_.back();
            free_ids_.pop_back();
        } else {
            child = next_id_++;
        }
        edges_[{parent, symbol}] = child;
        return {child, untouched_};
    }

    void del(int32_t parent, int32_t symbol) {
        auto found = edges_.find({parent, symbol});
        if (found == edges_.end()) return;
        free_ids_.push_back(found->second);
        edges_.erase(found);
    }

    const wisp_test::Edges& edges() const { return edges_; }
    const std::vector<int32_t>& free_ids() const { return free_ids_; }
    int32_t next_id() const { return next_id_; }

private:
    int32_t max_nodes_;
    int untouched_;
    int32_t next_id_ = 1;
    wisp_test::Edges edges_;
    std::vector<int32_t> free_ids_;
};

}  // namespace wisp_test

#endif  // WISP_TESTS_WISP_MODEL_H
