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

namespace plumex {

// ---------------------------------------------------------------------------
// Printable names

std::string_view to_string(XMLTokenType type) noexcept {
    switch (type) {
        case XMLTokenType::BeginOpenTag: return "BeginOpenTag";
        case XMLTokenType::BeginCloseTag: return "BeginCloseTag";
        case XMLTokenType::EndTag: return "EndTag";
        case XMLTokenType::Text: return "Text";
    }
    return "XMLTokenType?";
}

std::ostream& operator<<(std::ostream& out, XMLTokenType type) { return out << to_string(type); }

std::string_view to_string(ParseState state) noexcept {
    switch (state) {
        case ParseState::State1: return "State1";
        case ParseState::State2: return "State2";
        case ParseState::State3: return "State3";
        case ParseState::State4: return "State4";
        case ParseState::State5: return "State5";
        case ParseState::State6: return "State6";
        case ParseState::State7: return "State7";
        case ParseState::State8: return "State8";
        case ParseState::StateError: return "StateError";
    }
    return "ParseState?";
}

std::ostream& operator<<(std::ostream& out, ParseState state) { return out << to_string(state); }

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
            copy->children.push_back(XMLElement(std::string(child.tag_name), std::string(child.value), 0));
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

// Destroys the subtree below this element without recursion. Children that
// have children of their own go on a work list; each node taken off it first
// hands its children over, so it dies childless, and of those children the
// leaves die together while the others join the list. Loop invariant: every
// node not yet destroyed is on `pending` or below a node that is.
void XMLElement::destroy_descendants() noexcept {
    const auto has_children = [](const XMLElement& element) { return !element.children.data.empty(); };
    if (std::none_of(children.data.begin(), children.data.end(), has_children)) {
        return;  // plain destruction goes one level deep
    }

    std::vector<XMLElement> pending = std::move(children.data);
    children.release();
    while (!pending.empty()) {
        Vector<XMLElement> orphans = std::move(pending.back().children);
        pending.pop_back();
        for (XMLElement& child : orphans.data) {
            if (!has_children(child)) continue;  // a leaf dies with `orphans`
            try {
                pending.push_back(std::move(child));
            } catch (const std::bad_alloc&) {
                // Out of memory for the work list: this one subtree is left to
                // ordinary destruction rather than leaked.
                break;
            }
        }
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

// The five ASCII whitespace bytes trimmed from text runs. Vertical tab is not
// one of them.
constexpr bool is_whitespace(unsigned char byte) noexcept {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
}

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
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < end; ++i) {
        if (text[i] == '<' || text[i] == '>') return i;
    }
    return end;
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
    const auto byte = [this](std::uint64_t at) { return static_cast<unsigned char>(input[at]); };
    while (from <= to && is_whitespace(byte(from))) ++from;
    if (from > to) return TokenSpan{XMLTokenType::Text, 0, 0};
    // byte(from) is not whitespace now, so this stops at `from` at the latest.
    while (is_whitespace(byte(to))) --to;
    return TokenSpan{XMLTokenType::Text, from, to + 1};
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

std::string mismatch_error(const std::string& expected, const std::string& found) {
    return "Mismatched closing tag: expected </" + expected + "> got </" + found + ">";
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

// Completes the innermost open element: its name and value come off their
// stacks, and the completed elements deeper than it (its children, last one
// at the back) are moved into it in document order.
std::optional<std::string> XMLParser::finish_element() {
    if (tag_stack.data.empty()) return std::string("tag stack underflow while finishing element");
    depth -= 1;
    std::optional<std::string> tag_name = tag_stack.pop_back();
    std::optional<std::string> value = value_stack.pop_back();
    if (!value) value.emplace();

    auto& waiting = element_stack.data;
    std::size_t first_child = waiting.size();
    while (first_child > 0 && waiting[first_child - 1].depth > depth) --first_child;
    const std::size_t child_count = waiting.size() - first_child;

    // Sized for exactly its children: a leaf takes no storage for them, and
    // a parent's children are moved in once, in document order.
    XMLElement current(std::move(*tag_name), std::move(*value), child_count);
    for (std::size_t i = first_child; i < waiting.size(); ++i) {
        current.children.push_back(std::move(waiting[i].element));
    }
    for (std::size_t i = 0; i < child_count; ++i) element_stack.pop_back();

    element_stack.emplace_back(std::move(current), depth);
    return std::nullopt;
}

ParseResult XMLParser::parse(std::string_view text) try {
    input.assign(text);
    position = 0;
    depth = 0;
    state = ParseState::State1;
    release();

    // Tokens are read as byte ranges: a text is copied only when a stack
    // keeps it, straight into its place there.
    while (std::optional<TokenSpan> token = next_token_span()) {
        const XMLTokenType type = token->type;
        const std::string_view text = std::string_view(input).substr(token->begin, token->end - token->begin);
        if (type == XMLTokenType::Text && text.empty()) continue;  // whitespace between tags

        const ParseState next_state = translate(state, type);
        if (next_state == ParseState::StateError) return std::unexpected(position_error(position, state, type));

        switch (state) {
            case ParseState::State2:
                tag_stack.emplace_back(text);
                depth += 1;
                break;
            case ParseState::State4:
                value_stack.emplace_back(text);  // empty for the `<` of a first child
                break;
            case ParseState::State6:
                if (const std::string* open = tag_stack.top_back(); open && *open != text) {
                    return std::unexpected(mismatch_error(*open, std::string(text)));
                }
                break;
            case ParseState::State7:
                if (std::optional<std::string> error = finish_element()) return std::unexpected(std::move(*error));
                break;
            default:
                break;
        }
        state = next_state;
    }

    if (std::optional<StackElement> last = element_stack.pop_back()) return std::move(last->element);
    return std::unexpected(std::string("No root element found"));
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Out of memory while parsing"));
}

}  // namespace plumex
