#include "plumex/xml.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Inlines a helper at each call even where the compiler would share one copy:
// the tokenizer is worth a copy per state, whose branches are then predicted
// apart.
#if defined(__GNUC__)
#define PLUMEX_ALWAYS_INLINE __attribute__((always_inline))
#else
#define PLUMEX_ALWAYS_INLINE
#endif

namespace plumex {

// ---------------------------------------------------------------------------
// Printable names

std::string_view to_string(XMLTokenType type) noexcept {
    switch (type) {
        case XMLTokenType::BeginOpenTag:
            return "BeginOpenTag";
        case XMLTokenType::BeginCloseTag:
            return "BeginCloseTag";
        case XMLTokenType::EndTag:
            return "EndTag";
        case XMLTokenType::Text:
            return "Text";
    }
    return "XMLTokenType?";
}

std::ostream& operator<<(std::ostream& out, XMLTokenType type) {
    return out << to_string(type);
}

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

// ---------------------------------------------------------------------------
// XMLElement

namespace {

// Room for the children of a new element before its first regrowth.
constexpr std::uint64_t INITIAL_CHILD_CAPACITY = 4;

}  // namespace

XMLElement::XMLElement(std::string&& tag_name, std::string&& value, std::uint64_t child_capacity)
    : tag_name(std::move(tag_name)),
      value(std::move(value)),
      children(Vector<XMLElement>::create(child_capacity)) {}

XMLElement XMLElement::create(std::string tag_name, std::string value) {
    return XMLElement(std::move(tag_name), std::move(value), INITIAL_CHILD_CAPACITY);
}

// Copies level by level. Loop invariant: every pair on `pending` is a source
// node and its copy, the copy holding the source's texts but no children yet.
// A copy's children vector is sized before its children are made, so the
// addresses pushed for them stay valid.
XMLElement::XMLElement(const XMLElement& other)
    : tag_name(other.tag_name), value(other.value), children(Vector<XMLElement>::create(0)) {
    std::vector<std::pair<const XMLElement*, XMLElement*>> pending;
    pending.emplace_back(&other, this);
    while (!pending.empty()) {
        auto [source, copy] = pending.back();
        pending.pop_back();
        const auto& from = source->children.data;
        copy->children.reserve(from.size());
        for (const XMLElement& child : from) {
            copy->children.push_back(
                XMLElement(std::string(child.tag_name), std::string(child.value), 0));
        }
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (!from[i].children.data.empty()) {
                pending.emplace_back(&from[i], &copy->children.data[i]);
            }
        }
    }
}

void XMLElement::swap(XMLElement& other) noexcept {
    tag_name.swap(other.tag_name);
    value.swap(other.value);
    std::swap(children, other.children);
}

// Both assignments build the new content first and drop the old content last,
// so assigning from a node inside this element's own subtree is safe.
XMLElement& XMLElement::operator=(const XMLElement& other) {
    XMLElement copy(other);
    swap(copy);
    return *this;
}

XMLElement& XMLElement::operator=(XMLElement&& other) noexcept {
    XMLElement taken(std::move(other));
    swap(taken);
    return *this;
}

// Destroys the subtree below this element without recursion. The children
// arrays of elements that have children go on a work list, so that those
// elements die childless, one level deep; each array taken off the list in
// turn hands over the children arrays of its own elements the same way.
// Loop invariant: every element not yet destroyed is in an array on
// `pending` or below one that is. Only arrays (not elements) are moved, and
// a tree whose children are all leaves needs no work list at all.
void XMLElement::destroy_descendants() noexcept {
    std::vector<Vector<XMLElement>> pending;
    // Takes the children arrays of `elements` onto the work list. Without
    // memory for the list, the rest is left to ordinary destruction, which
    // starts a work list of its own one level further down.
    const auto detach_children = [&pending](Vector<XMLElement>& elements) noexcept {
        for (XMLElement& element : elements.data) {
            if (element.children.data.empty()) continue;
            try {
                pending.push_back(std::move(element.children));
            } catch (const std::bad_alloc&) {
                return;
            }
        }
    };
    detach_children(children);
    while (!pending.empty()) {
        Vector<XMLElement> elements = std::move(pending.back());
        pending.pop_back();
        detach_children(elements);
    }
}

bool operator==(const XMLElement& left, const XMLElement& right) {
    std::vector<std::pair<const XMLElement*, const XMLElement*>> pending;
    pending.emplace_back(&left, &right);
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (a->tag_name != b->tag_name || a->value != b->value ||
            a->children.data.size() != b->children.data.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a->children.data.size(); ++i) {
            pending.emplace_back(&a->children.data[i], &b->children.data[i]);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// StackElement

StackElement StackElement::create(XMLElement element, std::uint64_t depth) {
    return StackElement{std::move(element), depth};
}

// ---------------------------------------------------------------------------
// Tokenizer

namespace {

constexpr std::uint64_t INITIAL_STACK_CAPACITY = 8;

// Offset of the first `<` or `>` in [from, end), or `end` when there is none.
std::size_t find_markup(const char* text, std::size_t from, std::size_t end) noexcept {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('<');
    const __m128i close = _mm_set1_epi8('>');
    for (; i + 16 <= end; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, open), _mm_cmpeq_epi8(chunk, close)));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < end; ++i) {
        if (text[i] == '<' || text[i] == '>') return i;
    }
    return end;
}

// The five ASCII whitespace bytes trimmed from text runs, as a bit set over
// byte values. Vertical tab is not one of them.
constexpr std::uint64_t WHITESPACE_MASK =
    (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\f') | (1ull << '\r');

// Whether `byte` is one of the whitespace bytes.
inline bool is_space(char byte) noexcept {
    const auto code = static_cast<unsigned char>(byte);
    return code <= ' ' && ((WHITESPACE_MASK >> code) & 1u) != 0;
}

// The bytes [begin, end) of `text` without the whitespace at both ends; an
// empty range when nothing else is there.
struct Trimmed {
    std::size_t begin;
    std::size_t end;
};

inline Trimmed trim_range(const char* text, std::size_t begin, std::size_t end) noexcept {
    while (begin < end && is_space(text[begin])) ++begin;
    if (begin == end) return Trimmed{0, 0};
    while (is_space(text[end - 1])) --end;  // stops at `begin`, which is not whitespace
    return Trimmed{begin, end};
}

}  // namespace

// A token is either one markup token starting at `position`, or the run of
// text from `position` up to (not including) the next `<` or `>` or the end.
// Text is described by its trimmed byte range here; only callers that keep
// it make a string of it.
std::optional<XMLParser::TokenSpan> XMLParser::next_token_span() noexcept {
    const std::size_t length = input.size();
    if (position >= length) return std::nullopt;

    const std::size_t begin = position;
    const char first = input[begin];
    if (first == '<') {
        position = begin + 1;
        if (position < length && input[position] == '/') {
            position += 1;
            return TokenSpan{XMLTokenType::BeginCloseTag, 0, 0};
        }
        return TokenSpan{XMLTokenType::BeginOpenTag, 0, 0};
    }
    if (first == '>') {
        position = begin + 1;
        return TokenSpan{XMLTokenType::EndTag, 0, 0};
    }

    // A text run; the `<` or `>` that ends it stays unread for the next call.
    const std::size_t end = find_markup(input.data(), begin + 1, length);
    position = end;
    return trimmed(begin, end - 1);
}

XMLParser::TokenSpan XMLParser::trimmed(std::uint64_t from, std::uint64_t to) const noexcept {
    const std::uint64_t length = input.size();
    if (length == 0 || from > to) return TokenSpan{XMLTokenType::Text, 0, 0};
    to = std::min(to, length - 1);
    const Trimmed range = trim_range(input.data(), from, to + 1);
    return TokenSpan{XMLTokenType::Text, range.begin, range.end};
}

XMLToken XMLParser::to_token(const TokenSpan& span) const {
    if (span.begin == span.end) return XMLToken{span.type, std::nullopt};
    return XMLToken{span.type, input.substr(span.begin, span.end - span.begin)};
}

std::optional<XMLToken> XMLParser::get_next_token() {
    const std::optional<TokenSpan> span = next_token_span();
    if (!span) return std::nullopt;
    return to_token(*span);
}

XMLToken XMLParser::get_text_token(std::uint64_t from, std::uint64_t to) const {
    return to_token(trimmed(from, to));
}

// ---------------------------------------------------------------------------
// Parser

namespace {

constexpr std::size_t STATE_COUNT = 9;
constexpr std::size_t TOKEN_TYPE_COUNT = 4;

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

}  // namespace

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

namespace {

// A byte range [begin, end) of the parser's input.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// An open element while a document is parsed: where its name lies, and how
// far the stacks of completed elements and of children arrays reached when
// it opened. Everything completed above those marks belongs to it.
struct OpenElement {
    Span name;
    std::size_t first_child;
    std::size_t first_children_array;
};

// A completed element not yet attached to a parent, described by its byte
// ranges; its children, if it has any, are already built and wait on the
// stack of children arrays. 32 bytes, trivially copyable: the elements
// themselves are built only once, in their parent's children array.
struct Completed {
    Span name;
    std::size_t value_begin;
    std::size_t value_end : 63;
    std::size_t has_children : 1;
};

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
}  // namespace

struct XMLParser::WorkStacks {
    std::vector<OpenElement> open;
    std::vector<Span> values;
    std::vector<Completed> completed;
    std::vector<std::vector<XMLElement>> children_arrays;
};

namespace {

constexpr std::size_t INITIAL_WORK_CAPACITY = 64;

}  // namespace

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
    for (const Span& value : work.values) value_stack.emplace_back(view(value.begin, value.end));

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

// One pass over `text`: each token is cut and acted on as the state machine
// says, with texts kept as byte ranges of `text` until the element that owns
// them is built in its final place. When the parse ends, for whatever reason,
// the work stacks are handed over to the public stacks.
ParseResult XMLParser::parse_bytes(std::string_view text) try {
    position = 0;
    depth = 0;
    state = ParseState::State1;
    release();

    WorkStacks work;
    work.open.reserve(INITIAL_WORK_CAPACITY);
    work.values.reserve(INITIAL_WORK_CAPACITY);
    work.completed.reserve(INITIAL_WORK_CAPACITY);
    work.children_arrays.reserve(INITIAL_WORK_CAPACITY);

    const char* const bytes = text.data();
    const std::size_t length = text.size();
    const auto view = [bytes](std::size_t begin, std::size_t end) {
        return std::string_view(bytes + begin, end - begin);
    };

    // The current token: its type and, for text, its trimmed byte range.
    XMLTokenType type = XMLTokenType::Text;
    Span token;
    std::size_t at = 0;  // the position, kept in a register while parsing

    // Cuts the next token, passing over runs of whitespace between tags
    // (which leave the state as it is); false at the end of the input.
    const auto next_token = [&]() PLUMEX_ALWAYS_INLINE -> bool {
        while (at < length) {
            const char first = bytes[at];
            if (first == '<') {
                if (at + 1 < length && bytes[at + 1] == '/') {
                    type = XMLTokenType::BeginCloseTag;
                    at += 2;
                } else {
                    type = XMLTokenType::BeginOpenTag;
                    at += 1;
                }
                token = Span{};
                return true;
            }
            if (first == '>') {
                type = XMLTokenType::EndTag;
                at += 1;
                token = Span{};
                return true;
            }
            // A text run; the `<` or `>` that ends it stays for the next token.
            const std::size_t end = find_markup(bytes, at + 1, length);
            const Trimmed trimmed_text = trim_range(bytes, at, end);
            at = end;
            if (trimmed_text.begin != trimmed_text.end) {
                type = XMLTokenType::Text;
                token = Span{trimmed_text.begin, trimmed_text.end};
                return true;
            }
        }
        return false;
    };

    // Finishes the innermost open element: its name and value come off their
    // stacks and the completed entries above its mark, its children, are
    // built once, in document order, in storage of exactly their number.
    // False when no element is open.
    const auto finish_element = [&]() -> bool {
        if (work.open.empty()) return false;
        const OpenElement element = work.open.back();
        work.open.pop_back();
        Span value;
        if (!work.values.empty()) {
            value = work.values.back();
            work.values.pop_back();
        }
        const std::size_t child_count = work.completed.size() - element.first_child;
        if (child_count > 0) {
            std::vector<XMLElement> children;
            children.reserve(child_count);
            auto array = work.children_arrays.begin() +
                         static_cast<std::ptrdiff_t>(element.first_children_array);
            for (std::size_t i = element.first_child; i < work.completed.size(); ++i) {
                const Completed& child = work.completed[i];
                if (child.has_children) {
                    children.emplace_back(
                        XMLElement::Build(), view(child.name.begin, child.name.end),
                        view(child.value_begin, child.value_end), std::move(*array++));
                } else {
                    children.emplace_back(
                        XMLElement::Build(), view(child.name.begin, child.name.end),
                        view(child.value_begin, child.value_end), std::vector<XMLElement>());
                }
            }
            work.completed.resize(element.first_child);
            work.children_arrays.resize(element.first_children_array);
            work.children_arrays.push_back(std::move(children));
        }
        work.completed.push_back(
            Completed{element.name, value.begin, value.end, child_count > 0 ? 1u : 0u});
        return true;
    };

    // The state machine, one label per state. Each state reads one token and
    // either acts and goes on to the state the transition table gives, or
    // stops with the error the table's StateError stands for; `current` names
    // the state for the public member and the error message. Coding each
    // state as its own place in the program, rather than looking the pair up
    // in the table, lets the processor predict each state's branches apart.
    ParseState current = ParseState::State1;
    std::optional<std::string> error;

    // State1: nothing yet.
    if (!next_token()) goto finished;
    if (type == XMLTokenType::BeginOpenTag) goto state_2;
    goto unexpected_token;

state_2:  // `<` of an open tag
    current = ParseState::State2;
    if (!next_token()) goto finished;
    if (type != XMLTokenType::Text) goto unexpected_token;
    work.open.push_back(OpenElement{token, work.completed.size(), work.children_arrays.size()});
    goto state_3;

state_3:  // an open tag's name
    current = ParseState::State3;
    if (!next_token()) goto finished;
    if (type == XMLTokenType::EndTag) goto state_4;
    goto unexpected_token;

state_4:  // a complete open tag
    current = ParseState::State4;
    if (!next_token()) goto finished;
    if (type == XMLTokenType::BeginOpenTag) {
        work.values.push_back(Span{});  // an element with children has the empty value
        goto state_2;
    }
    if (type == XMLTokenType::Text) {
        work.values.push_back(token);
        goto state_5;
    }
    goto unexpected_token;

state_5:  // an element's text
    current = ParseState::State5;
    if (!next_token()) goto finished;
    if (type == XMLTokenType::BeginCloseTag) goto state_6;
    goto unexpected_token;

state_6:  // `</`
    current = ParseState::State6;
    if (!next_token()) goto finished;
    if (type != XMLTokenType::Text) goto unexpected_token;
    if (!work.open.empty()) {
        const std::string_view expected =
            view(work.open.back().name.begin, work.open.back().name.end);
        const std::string_view found = view(token.begin, token.end);
        if (expected != found) {
            error = mismatch_error(expected, found);
            goto finished;
        }
    }
    goto state_7;

state_7:  // a closing tag's name
    current = ParseState::State7;
    if (!next_token()) goto finished;
    if (type != XMLTokenType::EndTag) goto unexpected_token;
    if (!finish_element()) {
        error = "tag stack underflow while finishing element";
        goto finished;
    }
    goto state_8;

state_8:  // a complete element
    current = ParseState::State8;
    if (!next_token()) goto finished;
    if (type == XMLTokenType::BeginOpenTag) goto state_2;
    if (type == XMLTokenType::BeginCloseTag) goto state_6;
    goto unexpected_token;

unexpected_token:
    error = position_error(at, current, type);

finished:
    state = current;
    position = at;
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
