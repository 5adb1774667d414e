// TreeBuilder: the Builder through which the XML reader fills a Document's
// tree (document.h's detail::Tree), one node per event.
#ifndef PLUMEX_INTERNAL_TREE_BUILDER_H
#define PLUMEX_INTERNAL_TREE_BUILDER_H
#include <plumex/document.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "file_input.h"

namespace plumex::internal {

using detail::KIND_ATTRIBUTE;
using detail::KIND_ELEMENT;
using detail::KIND_TEXT;
using detail::Node;
using detail::OFFSET_MASK;
using detail::Tree;

inline constexpr std::uint32_t NO_NODE = ~std::uint32_t{0};

// Offsets share 30 bits with the node kind: input and decoded strings
// together stay below this.
inline constexpr std::size_t MAX_TEXT = std::size_t{OFFSET_MASK};

struct TooLarge {};

// Appends nodes to a Tree in document order. Strings that live in the
// document's text are referred to where they are; strings from entity
// replacement texts, and text runs joined across markup, are kept in
// the tree's extras.
class TreeBuilder {
public:
    /// BUILDS: the reader decodes in place and tells of every node.
    static constexpr bool BUILDS = true;

    explicit TreeBuilder(Tree& tree) : tree_(tree) {}

    // While an element is open its node holds its parent's index: the open
    // elements are a chain through the nodes, top_ the innermost.
    void start_element(const char* name, std::size_t length, bool here) {
        last_text_ = NO_NODE;
        ++elements_;
        const std::uint32_t element = push(KIND_ELEMENT | offset(name, length, here), top_);
        top_ = element;
    }

    // An element ends: its node holds the index past its subtree.
    void end_element() {
        last_text_ = NO_NODE;
        Node& element = node(top_);
        top_ = element.second;
        element.second = count_;
    }

    void attribute(const char* name, std::size_t name_length, bool name_here, const char* value,
                   std::size_t value_length, bool value_here) {
        const std::uint32_t name_offset = offset(name, name_length, name_here);
        push(KIND_ATTRIBUTE | name_offset, offset(value, value_length, value_here));
    }

    // Text runs that meet (around a comment, an entity, a CDATA section)
    // become one node, copied to the extras once.
    void text(const char* data, std::size_t length, bool here) {
        if (last_text_ != NO_NODE && last_text_ + 1 == count_) {
            Node& last = node(last_text_);
            const std::uint32_t at = last.first & OFFSET_MASK;
            if (at < tree_.input_size) {
                const char* previous = tree_.input.get() + at;
                last.first = KIND_TEXT | keep(previous, std::strlen(previous));
            }
            tree_.extras.pop_back();  // its zero byte
            tree_.extras.append(data, length);
            tree_.extras.push_back('\0');
            check_size();
            return;
        }
        last_text_ = push(KIND_TEXT | offset(data, length, here), 0);
    }

    std::uint32_t count() const { return count_; }
    std::size_t elements() const { return elements_; }

private:
    Node& node(std::uint32_t index) {
        const auto [block, at] = Tree::block_of(index);
        return tree_.blocks[block][at];
    }

    std::uint32_t push(std::uint32_t first, std::uint32_t second) {
        if (next_ == block_end_) {
            if (count_ >= OFFSET_MASK) throw TooLarge{};
            const std::uint32_t nodes =
                Tree::block_size(static_cast<std::uint32_t>(tree_.blocks.size()));
            tree_.blocks.emplace_back(static_cast<Node*>(take_memory(nodes * sizeof(Node))));
            next_ = tree_.blocks.back().get();
            block_end_ = next_ + nodes;
        }
        *next_++ = Node{first, second};
        return count_++;
    }

    std::uint32_t offset(const char* data, std::size_t length, bool here) {
        if (here) return static_cast<std::uint32_t>(data - tree_.input.get());
        return keep(data, length);
    }

    std::uint32_t keep(const char* data, std::size_t length) {
        const std::size_t at = tree_.input_size + tree_.extras.size();
        tree_.extras.append(data, length);
        tree_.extras.push_back('\0');
        check_size();
        return static_cast<std::uint32_t>(at);
    }

    void check_size() const {
        if (tree_.input_size + tree_.extras.size() > MAX_TEXT) throw TooLarge{};
    }

    Tree& tree_;
    Node* next_ = nullptr;
    Node* block_end_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t last_text_ = NO_NODE;
    std::uint32_t top_ = NO_NODE;
    std::size_t elements_ = 0;
};

}  // namespace plumex::internal

#endif  // PLUMEX_INTERNAL_TREE_BUILDER_H
