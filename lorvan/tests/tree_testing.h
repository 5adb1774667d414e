// Helpers shared by the tree's tests: soundness as an assertion, and a
// compact picture of a tree's shape.
#ifndef LORVAN_TESTS_TREE_TESTING_H
#define LORVAN_TESTS_TREE_TESTING_H
#include <gtest/gtest.h>
#include <lorvan.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace lorvan_test {

/// is_sound: succeeds when the tree keeps every red-black property and link.
inline testing::AssertionResult is_sound(const lorvan::Lorvan& tree) {
    if (auto violation = tree.find_violation()) {
        return testing::AssertionFailure()
               << violation->what << " (at key " << violation->key << ")";
    }
    return testing::AssertionSuccess();
}

/// make_tree: a tree with `keys` inserted in order.
inline lorvan::Lorvan make_tree(std::initializer_list<std::int32_t> keys) {
    lorvan::Lorvan tree;
    for (std::int32_t key : keys) tree.lorvan_insert(key);
    return tree;
}

/// shape: the subtree under `node` written out, "." for an absent node, the
/// key for a leaf and "(left key right)" otherwise. Built with an explicit
/// stack of pending pieces.
inline std::string shape(const lorvan::NodeHandle& node) {
    std::string out;
    // A pending piece is either a node to write or a literal text.
    std::vector<std::pair<const lorvan::Node*, std::string>> pending{{node.get(), ""}};
    while (!pending.empty()) {
        auto [current, text] = std::move(pending.back());
        pending.pop_back();
        if (!text.empty()) {
            out += text;
            continue;
        }
        if (current == nullptr) {
            out += ".";
        } else if (!current->left && !current->right) {
            out += std::to_string(current->key);
        } else {
            pending.emplace_back(nullptr, ")");
            pending.emplace_back(current->right.get(), "");
            pending.emplace_back(nullptr, " " + std::to_string(current->key) + " ");
            pending.emplace_back(current->left.get(), "");
            pending.emplace_back(nullptr, "(");
        }
    }
    return out;
}

/// links_consistent: every child's parent link leads back to it and the
/// root has no parent; colours are not looked at.
inline bool links_consistent(const lorvan::Lorvan& tree) {
    if (tree.root && tree.root->parent) return false;
    std::vector<const lorvan::Node*> pending{tree.root.get()};
    while (!pending.empty()) {
        const lorvan::Node* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        for (const lorvan::Node* child : {node->left.get(), node->right.get()}) {
            if (child != nullptr && child->parent.get() != node) return false;
            pending.push_back(child);
        }
    }
    return true;
}

}  // namespace lorvan_test

#endif  // LORVAN_TESTS_TREE_TESTING_H
