// The parser: the state machine over the tokens of one document, the stacks
// it builds the tree with, and the public stacks it leaves behind.
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plumex/xml.h"
#include "tokenizer.h"

namespace plumex {

namespace {

using internal::ByteRange;
using internal::RawToken;

constexpr std::size_t STATE_COUNT = 9;
constexpr std::size_t TOKEN_TYPE_COUNT = 4;
constexpr std::uint64_t INITIAL_STACK_CAPACITY = 8;
constexpr std::size_t INITIAL_WORK_CAPACITY = 64;

using S = ParseState;

// Rows: current state; columns: BeginOpenTag, BeginCloseTag, EndTag, Text.
// An element is `<` name `>`, then one text run or one or more elements,
// then `</` name `>`; after a complete element a sibling may open (State8 to
// State2) or the parent may close (State8 to State6).
constexpr std::array<std::array<ParseState, TOKEN_TYPE_COUNT>, STATE_COUNT> TRANSITIONS{{
    /* State1 */ {S::State2, S::StateError, S::StateError, S::StateError},
    /* State2 */ {S::StateError, S::StateError, S::StateError, S::State3},
    /* State3 */ {S::StateError, S::StateError, S::State4, S::StateError},
    /* State4 */ {S::State2, S::StateError, S::StateError, S::State5},
    /* State5 */ {S::StateError, S::State6, S::StateError, S::StateError},
    /* State6 */ {S::StateError, S::StateError, S::StateError, S::State7},
    /* State7 */ {S::StateError, S::StateError, S::State8, S::StateError},
    /* State8 */ {S::State2, S::State6, S::StateError, S::StateError},
    /* StateError */ {S::StateError, S::StateError, S::StateError, S::StateError},
}};

std::string position_error(std::uint64_t position, ParseState state, XMLTokenType token) {
    std::string message = "Parser error at byte position ";
    message += std::to_string(position);
    message += " (state ";
    message += to_string(state);
    message += ", token ";
    message += to_string(token);
    message += ")";
    return message;
}

std::string mismatch_error(std::string_view expected, std::string_view found) {
    std::string message = "Mismatched closing tag: expected </";
    message += expected;
    message += "> got </";
    message += found;
    message += ">";
    return message;
}

// The tokens of a parse, with the position kept in a register. Whitespace-only
// text runs between tags are passed over: they leave the state as it is.
struct TokenReader {
    const char* bytes;
    std::size_t length;
    std::size_t at = 0;
    RawToken token{XMLTokenType::Text, {}};

    // Cuts the next token that counts; false at the end of the input.
    PLUMEX_ALWAYS_INLINE bool next() noexcept {
        while (at < length) {
            token = internal::cut_token(bytes, length, at);
            if (token.type != XMLTokenType::Text || !token.text.empty()) return true;
        }
        return false;
    }

    XMLTokenType type() const noexcept { return token.type; }

    // Reads `name` and a `>` when they stand exactly at the position: the
    // rest of the usual closing tag, which next() would read as a Text token
    // equal to `name` (a name has no whitespace at its ends and no markup)
    // and an EndTag. False, reading nothing, when the bytes differ.
    PLUMEX_ALWAYS_INLINE bool take_name_and_end(std::string_view name) noexcept {
        if (length - at <= name.size() || bytes[at + name.size()] != '>') return false;
        if (std::memcmp(bytes + at, name.data(), name.size()) != 0) return false;
        at += name.size() + 1;
        return true;
    }
};

// The bytes of `range` in `text`.
std::string_view view(const char* text, ByteRange range) noexcept {
    return std::string_view(text + range.begin, range.end - range.begin);
}

// An open element while a document is parsed: where its name lies, and how
// far the stacks of completed elements and of children arrays reached when
// it opened. Everything completed above those marks belongs to it.
struct OpenElement {
    ByteRange name;
    std::size_t first_child;
    std::size_t first_children_array;
};

// A completed element not yet attached to a parent, described by its byte
// ranges; its children, if it has any, are already built and wait on the
// stack of children arrays. 32 bytes, trivially copyable: the elements
// themselves are built only once, in their parent's children array.
struct Completed {
    ByteRange name;
    std::size_t value_begin;
    std::size_t value_end : 63;
    std::size_t has_children : 1;
};

}  // namespace

// The parser's working stacks, in a compact form. They hold what the public
// stacks of the algorithm hold, and are handed over to them when a parse
// returns (see hand_over):
//  - `open` holds the tag stack's names, innermost last;
//  - `values` holds the value stack's texts, innermost last;
//  - `completed` holds the element stack's entries in the same order, and an
//    entry's depth is the number of open elements whose `first_child` is at
//    or below its index;
//  - `children_arrays` holds, in order, the children of those entries of
//    `completed` that have children.
// Invariants: the children of the innermost open element are exactly the
// entries from its `first_child` on (nothing deeper can be waiting, since
// closing an element collects everything completed inside it), and their
// children arrays are exactly those from its `first_children_array` on.
struct XMLParser::WorkStacks {
    std::vector<OpenElement> open;
    std::vector<ByteRange> values;
    std::vector<Completed> completed;
    std::vector<std::vector<XMLElement>> children_arrays;

    WorkStacks() {
        open.reserve(INITIAL_WORK_CAPACITY);
        values.reserve(INITIAL_WORK_CAPACITY);
        completed.reserve(INITIAL_WORK_CAPACITY);
        children_arrays.reserve(INITIAL_WORK_CAPACITY);
    }

    // An open tag's name: a new innermost open element.
    void open_element(ByteRange name) {
        open.push_back(OpenElement{name, completed.size(), children_arrays.size()});
    }

    // Whether the closing tag's name `found` (a range of `text`) names the
    // innermost open element, or no element is open.
    bool closes_innermost(const char* text, ByteRange found) const noexcept {
        return open.empty() || view(text, open.back().name) == view(text, found);
    }

    // Finishes the innermost open element: its name and value come off their
    // stacks and the completed entries above its mark, its children, are
    // built once, in document order, in storage of exactly their number.
    // False when no element is open.
    PLUMEX_ALWAYS_INLINE bool finish_element(const char* text) {
        if (open.empty()) return false;
        const OpenElement element = open.back();
        open.pop_back();
        ByteRange value;
        if (!values.empty()) {
            value = values.back();
            values.pop_back();
        }
        const std::size_t child_count = completed.size() - element.first_child;
        if (child_count > 0) collect_children(text, element);
        completed.push_back(
            Completed{element.name, value.begin, value.end, child_count > 0 ? 1u : 0u});
        return true;
    }

    // Builds the children of `element` from the entries above its marks and
    // leaves them as one array on the stack of children arrays.
    void collect_children(const char* text, const OpenElement& element) {
        std::vector<XMLElement> children;
        children.reserve(completed.size() - element.first_child);
        auto array =
            children_arrays.begin() + static_cast<std::ptrdiff_t>(element.first_children_array);
        for (std::size_t i = element.first_child; i < completed.size(); ++i) {
            const Completed& child = completed[i];
            children.emplace_back(
                XMLElement::Build(), view(text, child.name),
                view(text, ByteRange{child.value_begin, child.value_end}),
                child.has_children ? std::move(*array++) : std::vector<XMLElement>());
        }
        completed.resize(element.first_child);
        children_arrays.resize(element.first_children_array);
        children_arrays.push_back(std::move(children));
    }
};

std::string_view to_string(ParseState state) noexcept {
    switch (state) {
        case ParseState::State1:
            return "State1";
        case ParseState::State2:
            return "State2";
        case ParseState::State3:
            return "State3";
        case ParseState::State4:
            return "State4";
        case ParseState::State5:
            return "State5";
        case ParseState::State6:
            return "State6";
        case ParseState::State7:
            return "State7";
        case ParseState::State8:
            return "State8";
        case ParseState::StateError:
            return "StateError";
    }
    return "ParseState?";
}

std::ostream& operator<<(std::ostream& out, ParseState state) {
    return out << to_string(state);
}

XMLParser XMLParser::create() {
    XMLParser parser;
    parser.tag_stack = Vector<std::string>::create(INITIAL_STACK_CAPACITY);
    parser.value_stack = Vector<std::string>::create(INITIAL_STACK_CAPACITY);
    parser.element_stack = Vector<StackElement>::create(INITIAL_STACK_CAPACITY);
    return parser;
}

ParseState XMLParser::translate(ParseState state, const XMLTokenType& token) noexcept {
    const auto row = static_cast<std::size_t>(state);
    const auto column = static_cast<std::size_t>(token);
    if (row >= STATE_COUNT || column >= TOKEN_TYPE_COUNT) return ParseState::StateError;
    return TRANSITIONS[row][column];
}

void XMLParser::release() noexcept {
    tag_stack.release();
    value_stack.release();
    element_stack.release();
}

// Gives the work stacks' content to the public stacks, as the algorithm
// leaves them: names and values of the open elements, and the completed
// elements not yet attached, each with its depth.
void XMLParser::hand_over(WorkStacks& work, std::string_view text) {
    const auto view = [text](std::size_t begin, std::size_t end) {
        return text.substr(begin, end - begin);
    };
    tag_stack.reserve(work.open.size());
    for (const OpenElement& open : work.open)
        tag_stack.emplace_back(view(open.name.begin, open.name.end));
    value_stack.reserve(work.values.size());
    for (const ByteRange& value : work.values)
        value_stack.emplace_back(view(value.begin, value.end));

    element_stack.reserve(work.completed.size());
    auto array = work.children_arrays.begin();
    std::size_t level = 0;
    for (std::size_t i = 0; i < work.completed.size(); ++i) {
        while (level < work.open.size() && work.open[level].first_child <= i) ++level;
        const Completed& entry = work.completed[i];
        std::vector<XMLElement> children;
        if (entry.has_children) children = std::move(*array++);
        element_stack.emplace_back(
            XMLElement(XMLElement::Build(), view(entry.name.begin, entry.name.end),
                       view(entry.value_begin, entry.value_end), std::move(children)),
            level);
    }
}

ParseResult XMLParser::parse(std::string_view text) try {
    input.assign(text);
    return parse_bytes(input);
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Out of memory while parsing"));
}

// One pass over `text`, one label per state. The transition table alone says
// which token may follow which: each label carries out what entering its
// state means (open an element, keep a text, check and finish a closing tag),
// reads the next token and goes where the table's row for that state sends
// it, StateError being the error the message names. Giving each state its
// own place in the program, rather than one loop over the table, lets the
// processor predict each state's branches apart. Texts stay byte ranges of
// `text` until the element that owns them is built in its final place; when
// the parse ends, for whatever reason, the work stacks are handed over.
ParseResult XMLParser::parse_bytes(std::string_view text) try {
    position = 0;
    depth = 0;
    state = ParseState::State1;
    release();

    WorkStacks work;
    TokenReader tokens{text.data(), text.size()};
    ParseState current = ParseState::State1;
    std::optional<std::string> error;

// Jumps to the label of state TO, a constant: the switch is resolved when
// the program is compiled.
#define PLUMEX_GO(TO)              \
    switch (TO) {                  \
        case S::State2:            \
            goto state_2;          \
        case S::State3:            \
            goto state_3;          \
        case S::State4:            \
            goto state_4;          \
        case S::State5:            \
            goto state_5;          \
        case S::State6:            \
            goto state_6;          \
        case S::State7:            \
            goto state_7;          \
        case S::State8:            \
            goto state_8;          \
        case S::State1:            \
        case S::StateError:        \
            goto unexpected_token; \
    }                              \
    goto unexpected_token

// Reads the next token in state FROM; the end of the input ends the parse in
// FROM.
#define PLUMEX_READ(FROM) \
    current = FROM;       \
    if (!tokens.next()) goto finished

// Jumps to the label of the state the table gives for the token just read in
// state FROM. Each token kind's entry of the row is a constant, so each
// state's code is a few direct branches on the token's kind.
#define PLUMEX_FOLLOW(FROM)                                            \
    switch (tokens.type()) {                                           \
        case XMLTokenType::BeginOpenTag:                               \
            PLUMEX_GO(TRANSITIONS[static_cast<std::size_t>(FROM)][0]); \
        case XMLTokenType::BeginCloseTag:                              \
            PLUMEX_GO(TRANSITIONS[static_cast<std::size_t>(FROM)][1]); \
        case XMLTokenType::EndTag:                                     \
            PLUMEX_GO(TRANSITIONS[static_cast<std::size_t>(FROM)][2]); \
        case XMLTokenType::Text:                                       \
            PLUMEX_GO(TRANSITIONS[static_cast<std::size_t>(FROM)][3]); \
    }                                                                  \
    goto unexpected_token

#define PLUMEX_READ_AND_GO(FROM) \
    PLUMEX_READ(FROM);           \
    PLUMEX_FOLLOW(FROM)

    PLUMEX_READ_AND_GO(S::State1);

state_2:  // `<` of an open tag
    PLUMEX_READ_AND_GO(S::State2);

state_3:  // an open tag's name
    work.open_element(tokens.token.text);
    PLUMEX_READ_AND_GO(S::State3);

state_4:  // a complete open tag
    PLUMEX_READ(S::State4);
    // A first child where text could have stood: the element's value is empty.
    if (tokens.type() == XMLTokenType::BeginOpenTag) work.values.push_back(ByteRange{});
    PLUMEX_FOLLOW(S::State4);

state_5:  // an element's text
    work.values.push_back(tokens.token.text);
    PLUMEX_READ_AND_GO(S::State5);

state_6:  // `</`
    current = S::State6;
    // The innermost element's own name and `>` right after `</` are read in
    // one step: the table leads them through State7 to State8, with nothing
    // to check on the way.
    static_assert(TRANSITIONS[static_cast<std::size_t>(S::State6)]
                             [static_cast<std::size_t>(XMLTokenType::Text)] == S::State7 &&
                  TRANSITIONS[static_cast<std::size_t>(S::State7)]
                             [static_cast<std::size_t>(XMLTokenType::EndTag)] == S::State8);
    if (!work.open.empty() && tokens.take_name_and_end(view(text.data(), work.open.back().name)))
        goto finish_element;
    PLUMEX_READ_AND_GO(S::State6);

state_7:  // a closing tag's name
    if (!work.closes_innermost(text.data(), tokens.token.text)) {
        error = mismatch_error(view(text.data(), work.open.back().name),
                               view(text.data(), tokens.token.text));
        goto finished;
    }
    PLUMEX_READ_AND_GO(S::State7);

state_8:  // a complete element
finish_element:
    if (!work.finish_element(text.data())) {
        error = "tag stack underflow while finishing element";
        goto finished;
    }
    PLUMEX_READ_AND_GO(S::State8);
#undef PLUMEX_READ_AND_GO
#undef PLUMEX_FOLLOW
#undef PLUMEX_READ
#undef PLUMEX_GO

unexpected_token:
    error = position_error(tokens.at, current, tokens.type());

finished:
    state = current;
    position = tokens.at;
    depth = work.open.size();

    hand_over(work, text);
    if (error) return std::unexpected(std::move(*error));
    if (std::optional<StackElement> last = element_stack.pop_back())
        return std::move(last->element);
    return std::unexpected(std::string("No root element found"));
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Out of memory while parsing"));
}

}  // namespace plumex
