// plumex's subset reader: the tokenizer, the parser's state machine and the
// element tree of the compact form. The XML 1.0 reader, Document and
// Checker, is the other one (document.h).
//
// The subset's documents are nested elements: `<name>`, then either one run
// of text or one or more elements, then `</name>`. There are no attributes,
// entities, comments, declarations or self-closing tags: everything between
// `<` and `>` is the tag's text, and text is passed through byte for byte
// apart from trimming the whitespace at both ends.
#if __cplusplus < 202100L  // g++ 12 marks C++23 with 202100L
#error "plumex/xml.h needs C++23 or later: compile with -std=c++23"
#elif !defined(PLUMEX_SRC_XML_H)
#define PLUMEX_SRC_XML_H
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "vector.h"

namespace plumex {

/// XMLTokenType: the four kinds of token the tokenizer cuts a document into.
enum class XMLTokenType : std::uint8_t {
    BeginOpenTag = 0,   ///< a `<` not followed by `/`
    BeginCloseTag = 1,  ///< the two bytes `</`
    EndTag = 2,         ///< a `>`
    Text = 3,           ///< a run of bytes between markup, trimmed
};

/// to_string: the enumerator's identifier, e.g. "BeginOpenTag".
std::string_view to_string(XMLTokenType type) noexcept;
std::ostream& operator<<(std::ostream& out, XMLTokenType type);

/// XMLToken: one token; owns its text.
struct XMLToken {
    XMLTokenType token_type;
    /// For Text: the trimmed text, absent when only whitespace was there.
    /// Always absent for the three markup kinds.
    std::optional<std::string> data;

    friend bool operator==(const XMLToken&, const XMLToken&) = default;
};

/// ParseState: where the parser stands; names what was read last.
enum class ParseState : std::uint8_t {
    State1 = 0,      ///< nothing yet
    State2 = 1,      ///< `<` of an open tag: its name is expected
    State3 = 2,      ///< an open tag's name: its `>` is expected
    State4 = 3,      ///< a complete open tag: text or a first child is expected
    State5 = 4,      ///< an element's text: its closing tag is expected
    State6 = 5,      ///< `</`: the closing tag's name is expected
    State7 = 6,      ///< a closing tag's name: its `>` is expected
    State8 = 7,      ///< a complete element: a sibling or the parent's close is expected
    StateError = 8,  ///< a token that fits nowhere
};

/// to_string: the enumerator's identifier, e.g. "State4".
std::string_view to_string(ParseState state) noexcept;
std::ostream& operator<<(std::ostream& out, ParseState state);

/// XMLElement: one node of the tree; owns its children by value.
///
/// Destroying, copying and comparing a tree walk it with an explicit work
/// list, never by recursion, so a tree of any depth is safe to handle.
/// Like any copy, copying (and comparing, for its work list) reports an
/// exhausted heap with std::bad_alloc; destruction never fails.
struct XMLElement {
    std::string tag_name;  ///< the trimmed text of the open tag
    std::string value;     ///< the trimmed text; empty for an element with children
    /// Carries nothing: elements keep no link to their parent.
    [[no_unique_address]] std::monostate parent;
    Vector<XMLElement> children;  ///< the child elements in document order

    /// create: an element with these texts and an empty `children` vector
    /// with room for four children.
    static XMLElement create(std::string tag_name, std::string value);

    /// Build: a key that only the parser can make, so that it alone builds
    /// elements in place from byte ranges of its input.
    class Build {
        friend struct XMLParser;
        constexpr explicit Build() = default;
    };

    /// An element whose texts are copies of `tag_name` and `value` and which
    /// takes over `children`; for the parser, which builds each element once,
    /// in its place in the parent's children array.
    XMLElement(Build, std::string_view tag_name, std::string_view value,
               std::vector<XMLElement>&& children)
        : tag_name(tag_name), value(value), children(std::move(children)) {}

    XMLElement(const XMLElement& other);
    XMLElement(XMLElement&& other) noexcept = default;
    XMLElement& operator=(const XMLElement& other);
    XMLElement& operator=(XMLElement&& other) noexcept;
    ~XMLElement() {
        if (!children.data.empty()) destroy_descendants();
    }

    /// Two trees are equal when their names, values and children are.
    friend bool operator==(const XMLElement& left, const XMLElement& right);

private:
    friend struct XMLParser;

    /// An element whose children vector has room for exactly `child_capacity`.
    XMLElement(std::string&& tag_name, std::string&& value, std::uint64_t child_capacity);
    void swap(XMLElement& other) noexcept;
    void destroy_descendants() noexcept;
};

/// StackElement: a completed element waiting for its parent on the
/// parser's element stack.
struct StackElement {
    XMLElement element;
    std::uint64_t depth;  ///< nesting level: 0 for a top-level element

    /// create: the pair.
    static StackElement create(XMLElement element, std::uint64_t depth);
    /// release: nothing to do; the element goes with the entry.
    void release() noexcept {}
};

/// ParseResult: the root element, or the parse error's message.
using ParseResult = std::expected<XMLElement, std::string>;

struct ParseFailure;  // lib.h

/// XMLParser: a reusable parser. Each `parse` starts from scratch.
///
/// Invariant: `tag_stack` holds exactly `depth` names.
struct XMLParser {
    std::string input;                      ///< the document of the current or last parse
    std::uint64_t position = 0;             ///< byte offset of the next unread byte of `input`
    std::uint64_t depth = 0;                ///< number of currently open elements
    ParseState state = ParseState::State1;  ///< never StateError
    Vector<std::string> tag_stack;          ///< names of the open elements, innermost last
    Vector<std::string> value_stack;        ///< values of the open elements whose content began
    Vector<StackElement> element_stack;     ///< completed elements without a parent yet

    /// create: an empty parser in State1, each stack with room for eight.
    static XMLParser create();

    /// get_next_token: the next token of `input`, advancing `position` past
    /// it; absent at the end of `input`. A `<` or `>` that ends a text run is
    /// left unread for the next call.
    std::optional<XMLToken> get_next_token();

    /// get_text_token: a Text token for the bytes `from` to `to` of `input`,
    /// both inclusive, trimmed of whitespace (space, tab, line feed, form
    /// feed, carriage return) at both ends. Needs from <= to < input.size();
    /// reads nothing outside `input` otherwise either. Leaves `position`.
    XMLToken get_text_token(std::uint64_t from, std::uint64_t to) const;

    /// translate: the state after reading a token of type `token` in `state`.
    static ParseState translate(ParseState state, const XMLTokenType& token) noexcept;

    /// parse: parses `text` from scratch. Returns the element completed last
    /// (the root of a well-formed document) or the error message (see
    /// parse_xml_from_text in lib.h). The parser stays usable after an error;
    /// what a parse leaves on the stacks stays there until `release` or the
    /// next parse.
    ParseResult parse(std::string_view text);

    /// release: empties the three stacks and gives their storage back;
    /// `input` stays.
    void release() noexcept;

private:
    /// WorkStacks: the compact stacks a parse works with (parser.cpp).
    struct WorkStacks;
    /// hand_over: moves what the work stacks hold into the public stacks;
    /// their byte ranges are ranges of `text`.
    void hand_over(WorkStacks& work, std::string_view text);

    /// parse_bytes: parse without copying the document into `input`: reads
    /// `text`, which must stay valid and unchanged during the call, and leaves
    /// `input` as it is. For parse_xml_from_text, whose parser nobody else
    /// sees.
    ParseResult parse_bytes(std::string_view text);
    friend ParseResult parse_xml_from_text(std::string_view text);
    friend std::expected<XMLElement, ParseFailure> parse_xml_located(std::string_view text);
};

}  // namespace plumex

#endif  // PLUMEX_SRC_XML_H
