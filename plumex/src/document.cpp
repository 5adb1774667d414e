// Document: the tree builder the reader drives, loading, and the element
// handles.
#include <plumex/document.h>

#include "file_input.h"
#include "tree_builder.h"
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
using internal::MAX_TEXT;
using internal::take_memory;
using internal::TooLarge;
using internal::TreeBuilder;

namespace {

// Builds an error that has no place in the text: line, column and offset keep their default of 0,
// as ParseError gives for an error with no position.
ParseError plain_error(ParseError::Kind kind, std::string message) {
    ParseError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
}

// The failure of reading a file, as the reader's error.
ParseError input_error(const internal::InputFailure& failure) {
    // A file that changed maps to CHANGED_WHILE_READ. Every other failure kind is reported as
    // READ_FAILED, with the system's text for the saved errno.
    if (failure.kind == internal::InputFailure::Kind::CHANGED)
        return plain_error(ParseError::Kind::CHANGED_WHILE_READ,
                           "the file changed while being read");
    return plain_error(ParseError::Kind::READ_FAILED, std::strerror(failure.error));
}

// Returned both when the text is over MAX_TEXT before parsing and when the tree builder throws
// TooLarge partway through building.
ParseError too_large() {
    return plain_error(ParseError::Kind::LIMIT,
                       "the document is larger than the 1 GiB a Document holds");
}

// Makes `bytes` the tree's UTF-8 text: taken over as it is when it is
// UTF-8 already, converted otherwise.
std::expected<void, ParseError> take_text(Bytes& bytes, Tree& tree, const Limits& limits) {
    const std::string_view view(bytes.data.get(), bytes.size);
    // All bytes are at hand, so detection runs with `final` true. Only UNSUPPORTED is refused
    // here.
    const internal::Detection detection = internal::detect_encoding(view, true);
    if (detection.result == internal::Detection::Result::UNSUPPORTED)
        return std::unexpected(
            plain_error(ParseError::Kind::UNSUPPORTED_ENCODING, detection.message));
    // UTF-8 input is kept in its own buffer, with no copy. The `skip` leading bytes are moved out;
    // for example, skip 3 in 100 bytes leaves 97 bytes at the front and input_size 97.
    if (detection.encoding == internal::Encoding::UTF8) {
        if (detection.skip)
            std::memmove(bytes.data.get(), bytes.data.get() + detection.skip,
                         bytes.size - detection.skip);
        // From here the tree owns the buffer. `bytes.size` is left stale, so the caller must not
        // use `bytes` afterwards.
        tree.input = std::move(bytes.data);
        tree.input_size = bytes.size - detection.skip;
        return {};
    }
    std::string converted;
    internal::Converter converter(detection.encoding, detection.name);
    // Conversion failed. The text converted so far is first read by a check-only reader, with
    // `final` false so that an unfinished construct at its end is not itself an error.
    if (!converter.append(converted, view.substr(detection.skip), true)) {
        // Bytes that do not convert end the text: an error in the text
        // before them comes first, as the Checker reports it.
        internal::CheckOnly none;
        internal::Reader<internal::CheckOnly> reader(none, limits);
        char* begin = converted.data();
        // If that prefix holds no error, the conversion error is placed at the end of the
        // converted text. Otherwise the prefix's own error is returned.
        if (reader.read(begin, begin + converted.size(), false) != internal::Outcome::FAILED)
            reader.fail_with(ParseError::Kind::NOT_WELL_FORMED,
                             reader.offset_in_piece(converted.size()), converter.error());
        return std::unexpected(reader.error());
    }
    // The source bytes are freed before the copy is made, so the peak holds only the converted
    // string and its copy.
    bytes = Bytes();
    // The buffer comes from take_memory, so the FreeBytes deleter on `tree.input` can release it.
    tree.input.reset(static_cast<char*>(take_memory(converted.size() + 1)));
    std::memcpy(tree.input.get(), converted.data(), converted.size());
    tree.input_size = converted.size();
    return {};
}

}  // namespace

// A friend of Document: it is the only way, besides Document itself, to set the private tree_ and
// elements_ on the default-made Document.
struct DocumentAccess {
    // Parses the UTF-8 text already in `tree->input`.
    static std::expected<Document, ParseError> build(std::unique_ptr<Tree> tree,
                                                     const Limits& limits) {
        // The size is checked here, on the UTF-8 text, because a conversion can change the text's
        // length.
        if (tree->input_size > MAX_TEXT) return std::unexpected(too_large());
        TreeBuilder builder(*tree);
        char* begin = tree->input.get();
        try {
            internal::Reader<TreeBuilder> reader(builder, limits);
            const internal::Outcome outcome = reader.read(begin, begin + tree->input_size, true);
            // With `final` true, any outcome other than DONE is treated as failure, and the reader
            // holds its error.
            if (outcome != internal::Outcome::DONE) return std::unexpected(reader.error());
        } catch (const TooLarge&) {
            return std::unexpected(too_large());
        } catch (const std::bad_alloc&) {
            return std::unexpected(
                plain_error(ParseError::Kind::OUT_OF_MEMORY, "out of memory while parsing"));
        }
        // The node count goes into the tree because ElementRange::end and its iterator bound their
        // walks by `tree->count`.
        tree->count = builder.count();
        Document document;
        document.tree_ = std::move(tree);
        document.elements_ = builder.elements();
        return document;
    }
};

std::expected<Document, ParseError> Document::parse(std::string_view text, const Limits& limits) {
    try {
        // An oversized text is refused before it is copied, so no memory is spent on it.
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
// The kind sits in the top two bits of `first`; the other bits are an offset that string_at masks
// out.
std::uint32_t kind(const Node& node) {
    return node.first & KIND_MASK;
}
}  // namespace

Attribute AttributeRange::iterator::operator*() const {
    const Node& node = tree_->node(index_);
    // An attribute node keeps its name offset in `first` and its value offset in `second`.
    return {tree_->string_at(node.first), tree_->string_at(node.second)};
}

std::string_view Element::name() const {
    return tree_->string_at(tree_->node(index_).first);
}

// Attribute nodes come right after their element and before its content. For example, with an
// element at 5, attributes at 6 and 7, and its subtree ending at 10, this returns 8.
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
    // True when the first element-kind node in the content comes before the subtree's end.
    return children().begin() != children().end();
}

Element Element::first_child() const {
    const ChildRange range = children();
    const auto first = range.begin();
    return first == range.end() ? Element() : *first;
}

ChildRange::iterator ChildRange::begin() const {
    // Text runs are skipped. Nodes inside child elements are never reached here, since each child
    // is stepped over as a whole.
    std::uint32_t index = first_;
    while (index < end_ && kind(tree_->node(index)) != KIND_ELEMENT) ++index;
    return {tree_, index, end_};
}

ChildRange::iterator& ChildRange::iterator::operator++() {
    // `second` of an element node is the index just past its subtree. Jumping there lands on the
    // next sibling, a text run, or the end.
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
    // A run of text keeps its offset in `first`. An element yields an empty view here rather than
    // its name.
    return kind(node) == KIND_TEXT ? std::string_view(tree_->string_at(node.first))
                                   : std::string_view();
}

Element Content::element() const {
    return is_text() ? Element() : Element(tree_, index_);
}

ContentRange::iterator& ContentRange::iterator::operator++() {
    const Node& node = tree_->node(index_);
    // An element is stepped over whole through `second`, while a text run is one node. Only text
    // and elements are expected in content, since attributes sit directly after their own element.
    index_ = kind(node) == KIND_ELEMENT ? node.second : index_ + 1;
    return *this;
}

}  // namespace plumex
