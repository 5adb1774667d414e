// The tokenizer of the subset reader (XMLParser, parse_xml_from_text): cuts
// the token that starts at a byte offset of a document. XMLParser::
// get_next_token and the parse loop both call it; the parse loop keeps the
// offset in a local and skips whitespace-only runs. The XML 1.0 reader
// (Document, Checker) reads with its own, xml_reader.h.
#ifndef PLUMEX_INTERNAL_TOKENIZER_H
#define PLUMEX_INTERNAL_TOKENIZER_H
#include <cstddef>
#include <cstdint>

#include "plumex/xml.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/// PLUMEX_ALWAYS_INLINE: inlines a helper at each call even where the
/// compiler would share one copy. The tokenizer is worth a copy per parse
/// state, whose branches are then predicted apart.
#if defined(__GNUC__)
#define PLUMEX_ALWAYS_INLINE __attribute__((always_inline))
#else
#define PLUMEX_ALWAYS_INLINE
#endif

namespace plumex::internal {

/// ByteRange: the bytes [begin, end) of a document; empty when begin == end.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool empty() const noexcept { return begin == end; }
};

/// RawToken: a token as a range of its document. For Text, `text` is the
/// trimmed run, empty when only whitespace was there; the markup kinds
/// always have an empty `text`.
struct RawToken {
    XMLTokenType type;
    ByteRange text;
};

/// WHITESPACE_MASK: the five ASCII whitespace bytes trimmed from text runs,
/// as a bit set over byte values. Vertical tab is not one of them.
constexpr std::uint64_t WHITESPACE_MASK =
    (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\f') | (1ull << '\r');

/// is_space: whether `byte` is one of the whitespace bytes.
inline bool is_space(char byte) noexcept {
    const auto code = static_cast<unsigned char>(byte);
    return code <= ' ' && ((WHITESPACE_MASK >> code) & 1u) != 0;
}

/// find_markup: the offset of the first `<` or `>` in [from, end) of `text`,
/// or `end` when there is none. Scans 16 bytes a step where it can.
PLUMEX_ALWAYS_INLINE inline std::size_t find_markup(const char* text, std::size_t from,
                                                    std::size_t end) noexcept {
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

/// trim_range: the bytes [begin, end) of `text` without the whitespace at
/// both ends; the empty range {0, 0} when nothing else is there.
PLUMEX_ALWAYS_INLINE inline ByteRange trim_range(const char* text, std::size_t begin,
                                                 std::size_t end) noexcept {
    while (begin < end && is_space(text[begin])) ++begin;
    if (begin == end) return ByteRange{};
    while (is_space(text[end - 1])) --end;  // stops at `begin`, which is not whitespace
    return ByteRange{begin, end};
}

/// cut_token: the token that starts at `at` in the `length` bytes of `text`
/// (needs at < length), advancing `at` past it. A token is one markup token,
/// or the run of text up to (not including) the next `<` or `>` or the end:
/// the `<` or `>` that ends a run stays unread for the next call.
PLUMEX_ALWAYS_INLINE inline RawToken cut_token(const char* text, std::size_t length,
                                               std::size_t& at) noexcept {
    const char first = text[at];
    if (first == '<') {
        if (at + 1 < length && text[at + 1] == '/') {
            at += 2;
            return RawToken{XMLTokenType::BeginCloseTag, {}};
        }
        at += 1;
        return RawToken{XMLTokenType::BeginOpenTag, {}};
    }
    if (first == '>') {
        at += 1;
        return RawToken{XMLTokenType::EndTag, {}};
    }
    const std::size_t begin = at;
    at = find_markup(text, begin + 1, length);
    return RawToken{XMLTokenType::Text, trim_range(text, begin, at)};
}

}  // namespace plumex::internal

#endif  // PLUMEX_INTERNAL_TOKENIZER_H
