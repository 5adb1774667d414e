// Character classes of XML 1.0 (Fifth Edition) over UTF-8: the Char and Name
// productions, byte tables for the scanning loops, and a UTF-8 decoder that
// tells a broken sequence from one cut by the end of the buffer.
#ifndef PLUMEX_INTERNAL_XML_CHARS_H
#define PLUMEX_INTERNAL_XML_CHARS_H
#include <array>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

namespace plumex::internal {

/// Bits of BYTE_CLASS: what an ASCII byte can be. Bytes from 0x80 up have
/// none of them and go through decode_utf8.
enum : std::uint8_t {
    NAME_START = 1,   // NameStartChar
    NAME_CHAR = 2,    // NameChar
    TEXT_PLAIN = 4,   // character data that needs no attention in content
    SPACE = 8,        // S: space, tab, line feed, carriage return
    VALUE_PLAIN = 16  // attribute value byte that needs no attention (quotes aside)
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] |= TEXT_PLAIN | VALUE_PLAIN;
    table['\t'] |= TEXT_PLAIN;
    table['\n'] |= TEXT_PLAIN;
    table['<'] &= ~(TEXT_PLAIN | VALUE_PLAIN);
    table['&'] &= ~(TEXT_PLAIN | VALUE_PLAIN);
    table[']'] &= ~TEXT_PLAIN;
    table['"'] &= ~VALUE_PLAIN;
    table['\''] &= ~VALUE_PLAIN;
    for (int c = 'a'; c <= 'z'; ++c) table[c] |= NAME_START | NAME_CHAR;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] |= NAME_START | NAME_CHAR;
    for (int c = '0'; c <= '9'; ++c) table[c] |= NAME_CHAR;
    table[':'] |= NAME_START | NAME_CHAR;
    table['_'] |= NAME_START | NAME_CHAR;
    table['-'] |= NAME_CHAR;
    table['.'] |= NAME_CHAR;
    table[' '] |= SPACE;
    table['\t'] |= SPACE;
    table['\n'] |= SPACE;
    table['\r'] |= SPACE;
    return table;
}

inline constexpr std::array<std::uint8_t, 256> BYTE_CLASS = make_byte_classes();

inline bool has_class(char byte, std::uint8_t bits) {
    return (BYTE_CLASS[static_cast<unsigned char>(byte)] & bits) != 0;
}

/// skip_plain_text: the first byte at or after `p` that is not TEXT_PLAIN,
/// or `end`; sixteen bytes at a time while they last.
inline char* skip_plain_text(char* p, const char* end) {
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i bracket = _mm_set1_epi8(']');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed, so bytes from 0x80 up count as below a space too.
        const __m128i control = _mm_andnot_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, line_feed)),
            _mm_cmplt_epi8(bytes, space));
        const __m128i markup = _mm_or_si128(
            _mm_cmpeq_epi8(bytes, less),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, ampersand), _mm_cmpeq_epi8(bytes, bracket)));
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, markup)));
        if (mask) return p + __builtin_ctz(mask);
        p += 16;
    }
    while (p < end && has_class(*p, TEXT_PLAIN)) ++p;
    return p;
}

/// Char: what may appear in a document at all.
constexpr bool is_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

/// NameStartChar, for every code point.
constexpr bool is_name_start(char32_t c) {
    if (c < 0x80) return (BYTE_CLASS[c] & NAME_START) != 0;
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

/// NameChar, for every code point.
constexpr bool is_name_char(char32_t c) {
    if (c < 0x80) return (BYTE_CLASS[c] & NAME_CHAR) != 0;
    return is_name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

/// What decode_utf8 found at a position.
enum class Utf8 { OK, BROKEN, CUT };

/// decode_utf8: reads one UTF-8 sequence at `p` (before `end`) into `code`
/// and its length into `length`. BROKEN for a sequence that is not UTF-8
/// (overlong forms, surrogates, past U+10FFFF, stray continuation bytes),
/// CUT when the buffer ends inside a sequence that could still be valid.
inline Utf8 decode_utf8(const char* p, const char* end, char32_t& code, std::size_t& length) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const std::size_t left = static_cast<std::size_t>(end - p);
    const unsigned char lead = s[0];
    if (lead < 0x80) {
        code = lead;
        length = 1;
        return Utf8::OK;
    }
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return Utf8::BROKEN;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= left) return Utf8::CUT;
        if ((s[i] & 0xC0) != 0x80) return Utf8::BROKEN;
        code = (code << 6) | (s[i] & 0x3F);
        // Refuse overlong and out-of-range forms as early as the second byte
        // tells, so that a cut sequence is CUT only when it could still be valid.
        if (i == 1) {
            if (length == 3 && lead == 0xE0 && s[1] < 0xA0) return Utf8::BROKEN;
            if (length == 3 && lead == 0xED && s[1] >= 0xA0) return Utf8::BROKEN;
            if (length == 4 && lead == 0xF0 && s[1] < 0x90) return Utf8::BROKEN;
            if (length == 4 && lead == 0xF4 && s[1] >= 0x90) return Utf8::BROKEN;
        }
    }
    if (code < min) return Utf8::BROKEN;
    return Utf8::OK;
}

/// encode_utf8: writes `code` (a Char) at `out`, returns the bytes written.
inline std::size_t encode_utf8(char32_t code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace plumex::internal

#endif  // PLUMEX_INTERNAL_XML_CHARS_H
