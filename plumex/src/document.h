// plumex::Document: a read-only XML 1.0 document, and plumex::Checker, which
// tells whether a document is well-formed without building anything.
//
// Both read XML 1.0 (Fifth Edition) as a non-validating processor does: the
// XML declaration; UTF-8 and UTF-16 input, with or without a byte-order
// mark, and any other encoding the declaration names that the C library's
// iconv converts (US-ASCII, ISO-8859-1 and windows-1252 without it); the document
// type declaration with its internal subset checked and its internal general
// entities expanded, character references, comments, processing
// instructions, CDATA sections and everything after the document element.
// External entities are never fetched. Nothing here prints, throws or stops
// the program: failures are values.
//
// This is a second reader beside parse_xml_from_text (lib.h), which keeps its
// own compact language.
#if __cplusplus < 202100L  // g++ 12 marks C++23 with 202100L
#error "plumex/document.h needs C++23 or later: compile with -std=c++23"
#elif !defined(PLUMEX_SRC_DOCUMENT_H)
#define PLUMEX_SRC_DOCUMENT_H
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumex {

/// ParseError: why a document was refused or could not be read.
struct ParseError {
    /// Kind: what sort of failure this is.
    enum class Kind {
        NOT_WELL_FORMED,       ///< the text breaks a rule of XML 1.0
        UNSUPPORTED_ENCODING,  ///< the document names an encoding this reader does not decode
        LIMIT,                 ///< a limit of Limits was reached (entity expansion, size)
        READ_FAILED,           ///< the file could not be opened or read
        CHANGED_WHILE_READ,    ///< the file grew, shrank or changed while it was read
        OUT_OF_MEMORY,         ///< the heap ran out
    };
    Kind kind = Kind::NOT_WELL_FORMED;
    /// 1-based line of the offending character; 0 when the error has no
    /// position (a file that cannot be read).
    std::uint64_t line = 0;
    /// 1-based column, counted in bytes of the document's UTF-8 text.
    std::uint64_t column = 0;
    /// Bytes from the start of the document's UTF-8 text (for input in
    /// another encoding, of the text as converted to UTF-8).
    std::uint64_t offset = 0;
    /// What is wrong and where, in plain words, e.g. `attribute "id"
    /// appears twice`.
    std::string message;
};

/// Limits: bounds that stop hostile documents from taking all the memory.
struct Limits {
    /// Most bytes of entity replacement text read in one document, all
    /// expansions counted (stops "billion laughs" documents).
    std::uint64_t max_entity_expansion = std::uint64_t{64} << 20;
    /// Most entity references open inside one another.
    std::uint32_t max_entity_depth = 40;
};

namespace detail {
/// One item of a document, in document order: an element (name offset,
/// index past its subtree), an attribute (name offset, value offset) or a
/// run of text (text offset). The kind sits in the top bits of `first`.
struct Node {
    std::uint32_t first;
    std::uint32_t second;
};
inline constexpr std::uint32_t KIND_MASK = 3u << 30;
inline constexpr std::uint32_t KIND_ELEMENT = 0;
inline constexpr std::uint32_t KIND_TEXT = 1u << 30;
inline constexpr std::uint32_t KIND_ATTRIBUTE = 2u << 30;
inline constexpr std::uint32_t OFFSET_MASK = ~KIND_MASK;
// Nodes live in blocks that double from FIRST_BLOCK_NODES up to
// BIG_BLOCK_NODES, then stay that size: a small document takes little
// memory, a large one few blocks.
inline constexpr unsigned FIRST_BLOCK_SHIFT = 10;
inline constexpr unsigned BIG_BLOCK_SHIFT = 18;
inline constexpr std::uint32_t FIRST_BLOCK_NODES = 1u << FIRST_BLOCK_SHIFT;
inline constexpr std::uint32_t BIG_BLOCK_NODES = 1u << BIG_BLOCK_SHIFT;
inline constexpr unsigned GROWING_BLOCKS = BIG_BLOCK_SHIFT - FIRST_BLOCK_SHIFT;
// Nodes in the growing blocks together.
inline constexpr std::uint32_t GROWING_NODES = FIRST_BLOCK_NODES * ((1u << GROWING_BLOCKS) - 1);

/// Frees what the document's allocator took.
struct FreeBytes {
    void operator()(void* bytes) const noexcept;
};

/// The storage of a Document: its UTF-8 text (names, values and text
/// decoded in place, each ended by a zero byte), the decoded strings that
/// did not fit in place, and the nodes.
struct Tree {
    std::unique_ptr<char[], FreeBytes> input;
    std::size_t input_size = 0;
    std::string extras;
    std::vector<std::unique_ptr<Node[], FreeBytes>> blocks;
    std::uint32_t count = 0;

    /// block_of: the block holding node `index` and its place there.
    static std::pair<std::uint32_t, std::uint32_t> block_of(std::uint32_t index) {
        if (index < GROWING_NODES) {
            const std::uint32_t shifted = (index >> FIRST_BLOCK_SHIFT) + 1;
            const std::uint32_t block = static_cast<std::uint32_t>(std::bit_width(shifted)) - 1;
            return {block, index - FIRST_BLOCK_NODES * ((1u << block) - 1)};
        }
        const std::uint32_t past = index - GROWING_NODES;
        return {GROWING_BLOCKS + (past >> BIG_BLOCK_SHIFT), past & (BIG_BLOCK_NODES - 1)};
    }
    /// block_size: how many nodes block `block` holds.
    static std::uint32_t block_size(std::uint32_t block) {
        return block < GROWING_BLOCKS ? FIRST_BLOCK_NODES << block : BIG_BLOCK_NODES;
    }
    const Node& node(std::uint32_t index) const {
        const auto [block, at] = block_of(index);
        return blocks[block][at];
    }
    const char* string_at(std::uint32_t offset) const {
        offset &= OFFSET_MASK;
        return offset < input_size ? input.get() + offset : extras.data() + (offset - input_size);
    }
};
}  // namespace detail

/// Attribute: one attribute of an element, its value decoded and normalised.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

class Element;

/// AttributeRange: the attributes of an element in document order.
class AttributeRange {
public:
    class iterator {
    public:
        using value_type = Attribute;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        Attribute operator*() const;
        iterator& operator++() {
            ++index_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++index_;
            return old;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

    private:
        friend class AttributeRange;
        iterator(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
        const detail::Tree* tree_ = nullptr;
        std::uint32_t index_ = 0;
    };
    iterator begin() const { return {tree_, first_}; }
    iterator end() const { return {tree_, last_}; }
    bool empty() const { return first_ == last_; }
    std::size_t size() const { return last_ - first_; }

private:
    friend class Element;
    AttributeRange(const detail::Tree* tree, std::uint32_t first, std::uint32_t last)
        : tree_(tree), first_(first), last_(last) {}
    const detail::Tree* tree_;
    std::uint32_t first_;
    std::uint32_t last_;
};

/// Element: a handle on one element of a Document, valid while the
/// Document lives. A default-made Element is null (`!element`).
class Element {
public:
    Element() = default;
    explicit operator bool() const { return tree_ != nullptr; }

    /// name: the element's name.
    std::string_view name() const;
    /// attributes: its attributes in document order, values decoded.
    AttributeRange attributes() const;
    /// attribute: the value of the attribute named `name`, if it has one.
    std::optional<std::string_view> attribute(std::string_view name) const;
    /// children: its child elements only, in document order.
    class ChildRange children() const;
    /// content: its text runs and child elements in document order.
    class ContentRange content() const;
    /// text: the character data directly inside it (not inside its child
    /// elements), decoded, all runs joined.
    std::string text() const;
    /// has_children: whether it has at least one child element.
    bool has_children() const;
    /// first_child: its first child element, or a null Element.
    Element first_child() const;

    bool operator==(const Element& other) const {
        return tree_ == other.tree_ && index_ == other.index_;
    }

private:
    friend class Document;
    friend class ChildRange;
    friend class ContentRange;
    friend class ElementRange;
    friend class Content;
    Element(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    std::uint32_t first_content() const;
    const detail::Tree* tree_ = nullptr;
    std::uint32_t index_ = 0;
};

/// ChildRange: the child elements of an element, for a range-for.
class ChildRange {
public:
    class iterator {
    public:
        using value_type = Element;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        Element operator*() const { return Element(tree_, index_); }
        iterator& operator++();
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

    private:
        friend class ChildRange;
        iterator(const detail::Tree* tree, std::uint32_t index, std::uint32_t end)
            : tree_(tree), index_(index), end_(end) {}
        const detail::Tree* tree_ = nullptr;
        std::uint32_t index_ = 0;
        std::uint32_t end_ = 0;
    };
    iterator begin() const;
    iterator end() const { return {tree_, end_, end_}; }

private:
    friend class Element;
    ChildRange(const detail::Tree* tree, std::uint32_t first, std::uint32_t end)
        : tree_(tree), first_(first), end_(end) {}
    const detail::Tree* tree_;
    std::uint32_t first_;
    std::uint32_t end_;
};

/// Content: one item of an element's content, a run of text or an element.
/// Comments and processing instructions are not kept; the text on both
/// sides of one is a single run.
class Content {
public:
    bool is_text() const;
    /// text: the decoded run (empty for an element).
    std::string_view text() const;
    /// element: the element (null for a run of text).
    Element element() const;

private:
    friend class ContentRange;
    Content(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    const detail::Tree* tree_;
    std::uint32_t index_;
};

/// ContentRange: the text runs and child elements of an element in
/// document order, for a range-for.
class ContentRange {
public:
    class iterator {
    public:
        using value_type = Content;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        Content operator*() const { return Content(tree_, index_); }
        iterator& operator++();
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

    private:
        friend class ContentRange;
        iterator(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
        const detail::Tree* tree_ = nullptr;
        std::uint32_t index_ = 0;
    };
    iterator begin() const { return {tree_, first_}; }
    iterator end() const { return {tree_, end_}; }

private:
    friend class Element;
    ContentRange(const detail::Tree* tree, std::uint32_t first, std::uint32_t end)
        : tree_(tree), first_(first), end_(end) {}
    const detail::Tree* tree_;
    std::uint32_t first_;
    std::uint32_t end_;
};

/// ElementRange: every element of a document in document order (each
/// before its children), for a range-for; walking it takes no stack.
class ElementRange {
public:
    class iterator {
    public:
        using value_type = Element;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        Element operator*() const;
        iterator& operator++();
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

    private:
        friend class ElementRange;
        iterator(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
        const detail::Tree* tree_ = nullptr;
        std::uint32_t index_ = 0;
    };
    iterator begin() const { return {tree_, 0}; }
    iterator end() const { return {tree_, tree_->count}; }

private:
    friend class Document;
    explicit ElementRange(const detail::Tree* tree) : tree_(tree) {}
    const detail::Tree* tree_;
};

/// Document: a parsed, read-only XML document. It owns its text, so the
/// text it was parsed from may go away; its Elements are valid while it
/// lives (a move keeps them valid). Any walk over it is as deep as the
/// caller's own loop: nothing here recurses.
class Document {
public:
    /// parse: reads `text` as an XML 1.0 document in any of the encodings
    /// above. Returns the document or the first error. A
    /// document is at most 1 GiB of UTF-8 once decoded (larger ones can
    /// still be checked by Checker).
    static std::expected<Document, ParseError> parse(std::string_view text,
                                                     const Limits& limits = {});
    /// load: reads the file at `path` in blocks and parses it. A file that
    /// cannot be read gives READ_FAILED with the system's reason; one that
    /// shrinks, grows or changes while read gives CHANGED_WHILE_READ.
    static std::expected<Document, ParseError> load(const std::string& path,
                                                    const Limits& limits = {});

    /// root: the document element.
    Element root() const { return Element(tree_.get(), 0); }
    /// elements: all its elements in document order, the root first.
    ElementRange elements() const { return ElementRange(tree_.get()); }
    /// element_count: how many elements the document has.
    std::size_t element_count() const { return elements_; }

private:
    Document() = default;
    std::unique_ptr<detail::Tree> tree_;
    std::size_t elements_ = 0;
    friend struct DocumentAccess;
};

/// Checker: tells whether a document is well-formed without building it.
/// It keeps the open elements' names, the declared entities and the
/// unfinished tag or declaration it was last fed (comments, processing
/// instructions, CDATA sections and text are checked as they come), so its
/// memory grows with the nesting depth and the largest tag or declaration,
/// not with the document's size.
class Checker {
public:
    explicit Checker(const Limits& limits = {});
    ~Checker();
    Checker(Checker&&) noexcept;
    Checker& operator=(Checker&&) noexcept;

    /// feed: reads the next piece of the document. Returns the first error
    /// as soon as it is seen; after an error, further calls return it again.
    std::expected<void, ParseError> feed(std::string_view chunk);
    /// finish: the document ended; returns its first error, if any.
    std::expected<void, ParseError> finish();

    /// check: checks a whole document held in memory.
    static std::expected<void, ParseError> check(std::string_view text, const Limits& limits = {});
    /// check_fd: reads `fd` to its end in blocks and checks it. When `fd` is
    /// a regular file, a file that shrinks, grows or changes while read
    /// gives CHANGED_WHILE_READ. It does not close `fd`.
    static std::expected<void, ParseError> check_fd(int fd, const Limits& limits = {});
    /// check_file: opens the file at `path` and checks it as check_fd does.
    static std::expected<void, ParseError> check_file(const std::string& path,
                                                      const Limits& limits = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace plumex

#endif  // PLUMEX_SRC_DOCUMENT_H
