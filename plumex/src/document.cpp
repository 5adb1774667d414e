// Document: the tree builder the reader drives, loading, and the element
// handles.
#include <plumex/document.h>

#include "file_input.h"
#include "xml_encoding.h"
#include "xml_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace plumex {

using detail::KIND_ATTRIBUTE;
using detail::KIND_ELEMENT;
using detail::KIND_MASK;
using detail::KIND_TEXT;
using detail::Node;
using detail::OFFSET_MASK;
using detail::Tree;

using internal::Bytes;
using internal::take_memory;

namespace {

constexpr std::uint32_t NO_NODE = ~std::uint32_t{0};

// Offsets share 30 bits with the node kind: input and decoded strings
// together stay below this.
constexpr std::size_t MAX_TEXT = std::size_t{OFFSET_MASK};

struct TooLarge {};

// Appends nodes to a Tree in document order. Strings that live in the
// document's text are referred to where they are; strings from entity
// replacement texts, and text runs joined across markup, are kept in
// the tree's extras.
class TreeBuilder {
public:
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

ParseError plain_error(ParseError::Kind kind, std::string message) {
    ParseError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
}

// The failure of reading a file, as the reader's error.
ParseError input_error(const internal::InputFailure& failure) {
    if (failure.kind == internal::InputFailure::Kind::CHANGED)
        return plain_error(ParseError::Kind::CHANGED_WHILE_READ,
                           "the file changed while being read");
    return plain_error(ParseError::Kind::READ_FAILED, std::strerror(failure.error));
}

ParseError too_large() {
    return plain_error(ParseError::Kind::LIMIT,
                       "the document is larger than the 1 GiB a Document holds");
}

// Makes `bytes` the tree's UTF-8 text: taken over as it is when it is
// UTF-8 already, converted otherwise.
std::expected<void, ParseError> take_text(Bytes& bytes, Tree& tree, const Limits& limits) {
    const std::string_view view(bytes.data.get(), bytes.size);
    const internal::Detection detection = internal::detect_encoding(view, true);
    if (detection.result == internal::Detection::Result::UNSUPPORTED)
        return std::unexpected(
            plain_error(ParseError::Kind::UNSUPPORTED_ENCODING, detection.message));
    if (detection.encoding == internal::Encoding::UTF8) {
        if (detection.skip)
            std::memmove(bytes.data.get(), bytes.data.get() + detection.skip,
                         bytes.size - detection.skip);
        tree.input = std::move(bytes.data);
        tree.input_size = bytes.size - detection.skip;
        return {};
    }
    std::string converted;
    internal::Converter converter(detection.encoding, detection.name);
    if (!converter.append(converted, view.substr(detection.skip), true)) {
        // Bytes that do not convert end the text: an error in the text
        // before them comes first, as the Checker reports it.
        internal::CheckOnly none;
        internal::Reader<internal::CheckOnly> reader(none, limits);
        char* begin = converted.data();
        if (reader.read(begin, begin + converted.size(), false) != internal::Outcome::FAILED)
            reader.fail_with(ParseError::Kind::NOT_WELL_FORMED,
                             reader.offset_in_piece(converted.size()), converter.error());
        return std::unexpected(reader.error());
    }
    bytes = Bytes();
    tree.input.reset(static_cast<char*>(take_memory(converted.size() + 1)));
    std::memcpy(tree.input.get(), converted.data(), converted.size());
    tree.input_size = converted.size();
    return {};
}

}  // namespace

struct DocumentAccess {
    // Parses the UTF-8 text already in `tree->input`.
    static std::expected<Document, ParseError> build(std::unique_ptr<Tree> tree,
                                                     const Limits& limits) {
        if (tree->input_size > MAX_TEXT) return std::unexpected(too_large());
        TreeBuilder builder(*tree);
        internal::Reader<TreeBuilder> reader(builder, limits);
        char* begin = tree->input.get();
        try {
            const internal::Outcome outcome = reader.read(begin, begin + tree->input_size, true);
            if (outcome != internal::Outcome::DONE) return std::unexpected(reader.error());
        } catch (const TooLarge&) {
            return std::unexpected(too_large());
        } catch (const std::bad_alloc&) {
            return std::unexpected(
                plain_error(ParseError::Kind::OUT_OF_MEMORY, "out of memory while parsing"));
        }
        tree->count = builder.count();
        Document document;
        document.tree_ = std::move(tree);
        document.elements_ = builder.elements();
        return document;
    }
};

std::expected<Document, ParseError> Document::parse(std::string_view text, const Limits& limits) {
    try {
        if (text.size() > MAX_TEXT) return std::unexpected(too_large());
        auto tree = std::make_unique<Tree>();
        Bytes bytes;
        bytes.reserve(text.size() + 1);
        std::memcpy(bytes.data.get(), text.data(), text.size());
        bytes.size = text.size();
        if (auto taken = take_text(bytes, *tree, limits); !taken)
            return std::unexpected(taken.error());
        return DocumentAccess::build(std::move(tree), limits);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            plain_error(ParseError::Kind::OUT_OF_MEMORY, "out of memory while parsing"));
    }
}

std::expected<Document, ParseError> Document::load(const std::string& path, const Limits& limits) {
    try {
        std::expected<internal::FileInput, internal::InputFailure> input =
            internal::FileInput::open(path);
        if (!input) return std::unexpected(input_error(input.error()));
        // No size limit here: a document in another encoding may shrink when
        // converted, so the limit is the converted text's, below.
        std::expected<internal::Bytes, internal::InputFailure> bytes =
            internal::read_whole(*input, std::numeric_limits<std::size_t>::max() / 2);
        if (!bytes) return std::unexpected(input_error(bytes.error()));
        auto tree = std::make_unique<Tree>();
        if (auto taken = take_text(*bytes, *tree, limits); !taken)
            return std::unexpected(taken.error());
        return DocumentAccess::build(std::move(tree), limits);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            plain_error(ParseError::Kind::OUT_OF_MEMORY, "out of memory while reading"));
    }
}

// ---- handles ----

namespace {
std::uint32_t kind(const Node& node) {
    return node.first & KIND_MASK;
}
}  // namespace

Attribute AttributeRange::iterator::operator*() const {
    const Node& node = tree_->node(index_);
    return {tree_->string_at(node.first), tree_->string_at(node.second)};
}

std::string_view Element::name() const {
    return tree_->string_at(tree_->node(index_).first);
}

std::uint32_t Element::first_content() const {
    std::uint32_t index = index_ + 1;
    const std::uint32_t end = tree_->node(index_).second;
    while (index < end && kind(tree_->node(index)) == KIND_ATTRIBUTE) ++index;
    return index;
}

AttributeRange Element::attributes() const {
    return AttributeRange(tree_, index_ + 1, first_content());
}

std::optional<std::string_view> Element::attribute(std::string_view name) const {
    for (const Attribute& attribute : attributes())
        if (attribute.name == name) return attribute.value;
    return std::nullopt;
}

ChildRange Element::children() const {
    return ChildRange(tree_, first_content(), tree_->node(index_).second);
}

ContentRange Element::content() const {
    return ContentRange(tree_, first_content(), tree_->node(index_).second);
}

std::string Element::text() const {
    std::string joined;
    for (const Content& item : content())
        if (item.is_text()) joined += item.text();
    return joined;
}

bool Element::has_children() const {
    return children().begin() != children().end();
}

Element Element::first_child() const {
    const ChildRange range = children();
    const auto first = range.begin();
    return first == range.end() ? Element() : *first;
}

ChildRange::iterator ChildRange::begin() const {
    std::uint32_t index = first_;
    while (index < end_ && kind(tree_->node(index)) != KIND_ELEMENT) ++index;
    return {tree_, index, end_};
}

ChildRange::iterator& ChildRange::iterator::operator++() {
    index_ = tree_->node(index_).second;
    while (index_ < end_ && kind(tree_->node(index_)) != KIND_ELEMENT) ++index_;
    return *this;
}

Element ElementRange::iterator::operator*() const {
    return Element(tree_, index_);
}

ElementRange::iterator& ElementRange::iterator::operator++() {
    // Attributes and text sit between elements; nodes are in document order.
    ++index_;
    while (index_ < tree_->count && kind(tree_->node(index_)) != KIND_ELEMENT) ++index_;
    return *this;
}

bool Content::is_text() const {
    return kind(tree_->node(index_)) == KIND_TEXT;
}

std::string_view Content::text() const {
    const Node& node = tree_->node(index_);
    return kind(node) == KIND_TEXT ? std::string_view(tree_->string_at(node.first))
                                   : std::string_view();
}

Element Content::element() const {
    return is_text() ? Element() : Element(tree_, index_);
}

ContentRange::iterator& ContentRange::iterator::operator++() {
    const Node& node = tree_->node(index_);
    index_ = kind(node) == KIND_ELEMENT ? node.second : index_ + 1;
    return *this;
}

}  // namespace plumex
