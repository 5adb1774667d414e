// Callsign codec, CRC and LICH chunks.
#include "payload/payload.h"

#include <immintrin.h>

#include <array>
#include <cstring>

using zelk::payload::BROADCAST_TEXT;
using zelk::payload::CALLSIGN_ALPHABET;

extern "C" const uint16_t ZELK_CRC_POLY = 0x5935;

namespace {

// ---------------------------------------------------------------------------
// Callsigns

constexpr uint64_t CALLSIGN_BASE = 40;
constexpr int8_t NOT_IN_ALPHABET = -1;

// Digit of every byte value, or NOT_IN_ALPHABET. Built from the one alphabet
// text so that encoding and decoding cannot disagree.
constexpr std::array<int8_t, 256> make_digit_table() {
    std::array<int8_t, 256> table{};
    table.fill(NOT_IN_ALPHABET);
    for (size_t digit = 0; digit < CALLSIGN_ALPHABET.size(); ++digit) {
        table[static_cast<unsigned char>(CALLSIGN_ALPHABET[digit])] = static_cast<int8_t>(digit);
    }
    return table;
}
constexpr std::array<int8_t, 256> DIGIT_OF = make_digit_table();

constexpr uint64_t power_of_base(unsigned exponent) {
    uint64_t value = 1;
    for (unsigned i = 0; i < exponent; ++i) {
        value *= CALLSIGN_BASE;
    }
    return value;
}
static_assert(ZELK_CALLSIGN_HASH_FIRST == power_of_base(9), "the # range starts at 40^9");
static_assert(ZELK_CALLSIGN_HASH_LAST == power_of_base(9) + power_of_base(8),
              "the # range ends at 40^9 + 40^8");

// ---------------------------------------------------------------------------
// CRC, computed a byte at a time (tables[0]) or eight bytes at a time.
//
// tables[k][b] is the CRC, from a zero register, of the byte b followed by k
// zero bytes. Since the CRC is linear, eight bytes b0..b7 entered into a
// register r give the XOR of tables[7 - i][b_i'], where b0' and b1' are b0 and
// b1 with r's high and low byte folded in and b_i' = b_i for the others.

constexpr uint16_t CRC_INITIAL = 0xFFFF;
constexpr uint32_t CRC_POLYNOMIAL_FULL = 0x10000U | ZELK_CRC_POLY;  // with its x^16 term
constexpr size_t CRC_SLICES = 8;
using crc_table_set = std::array<std::array<uint16_t, 256>, CRC_SLICES>;

constexpr crc_table_set make_crc_tables() {
    crc_table_set tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x10000U) {
                crc = (crc ^ ZELK_CRC_POLY) & 0xFFFFU;
            }
        }
        tables[0][byte] = static_cast<uint16_t>(crc);
    }
    for (size_t slice = 1; slice < CRC_SLICES; ++slice) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const uint16_t previous = tables[slice - 1][byte];
            tables[slice][byte] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}
constexpr crc_table_set CRC_TABLES = make_crc_tables();

// x^n modulo the CRC polynomial, for the folding constants.
constexpr uint64_t x_power_mod(unsigned n) {
    uint32_t remainder = 1;
    for (unsigned i = 0; i < n; ++i) {
        remainder <<= 1;
        if (remainder & 0x10000U) {
            remainder ^= CRC_POLYNOMIAL_FULL;
        }
    }
    return remainder;
}

// Below this many bytes the table form is as fast and needs no CPU check.
constexpr size_t FOLDING_THRESHOLD = 64;

inline uint16_t crc_update(uint16_t crc, const uint8_t* in, size_t len) {
    if (len >= FOLDING_THRESHOLD && zelk::payload::crc_folding_available()) {
        return zelk::payload::crc_update_folded(crc, in, len);
    }
    return zelk::payload::crc_update_table(crc, in, len);
}

}  // namespace

extern "C" {

int8_t encode_callsign_value(uint64_t* out, const char* inp) {
    // strnlen reads no further than needed to tell that the text is too long.
    const size_t len = strnlen(inp, ZELK_CALLSIGN_MAX_CHARS + 1);
    if (len > ZELK_CALLSIGN_MAX_CHARS) {
        return -1;
    }
    if (std::string_view(inp, len) == BROADCAST_TEXT) {
        *out = ZELK_CALLSIGN_BROADCAST;
        return 0;
    }
    const bool hash_range = len > 0 && inp[0] == '#';
    const size_t first = hash_range ? 1 : 0;
    // The first character is the least significant digit, so walk backwards.
    uint64_t value = 0;
    for (size_t i = len; i > first; --i) {
        const int8_t digit = DIGIT_OF[static_cast<unsigned char>(inp[i - 1])];
        if (digit != NOT_IN_ALPHABET) {
            value = value * CALLSIGN_BASE + static_cast<uint64_t>(digit);
        }
    }
    if (hash_range) {
        value += ZELK_CALLSIGN_HASH_FIRST;
    }
    *out = value;
    return 0;
}

int8_t encode_callsign_bytes(uint8_t out[ZELK_CALLSIGN_BYTES], const char* inp) {
    uint64_t value = 0;
    if (encode_callsign_value(&value, inp) != 0) {
        return -1;
    }
    for (size_t i = 0; i < ZELK_CALLSIGN_BYTES; ++i) {
        out[ZELK_CALLSIGN_BYTES - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return 0;
}

void decode_callsign_value(char* outp, uint64_t inp) {
    size_t position = 0;
    if (inp >= ZELK_CALLSIGN_HASH_FIRST) {
        if (inp == ZELK_CALLSIGN_BROADCAST) {
            std::memcpy(outp, BROADCAST_TEXT.data(), BROADCAST_TEXT.size());
            outp[BROADCAST_TEXT.size()] = '\0';
            return;
        }
        if (inp > ZELK_CALLSIGN_HASH_LAST) {
            return;  // no text form: the buffer stays as it was
        }
        outp[position++] = '#';
        inp -= ZELK_CALLSIGN_HASH_FIRST;
    }
    // At most nine digits: every value left here is at most 40^9 - 1.
    while (inp != 0) {
        outp[position++] = CALLSIGN_ALPHABET[inp % CALLSIGN_BASE];
        inp /= CALLSIGN_BASE;
    }
    outp[position] = '\0';
}

void decode_callsign_bytes(char* outp, const uint8_t inp[ZELK_CALLSIGN_BYTES]) {
    uint64_t value = 0;
    for (size_t i = 0; i < ZELK_CALLSIGN_BYTES; ++i) {
        value = (value << 8) | inp[i];
    }
    decode_callsign_value(outp, value);
}

uint16_t CRC_ZELK(const uint8_t* in, uint16_t len) {
    return crc_update(CRC_INITIAL, in, len);
}

uint16_t LSF_CRC(const lsf_t* in) {
    // The covered fields lie first and without gaps, so the record's own bytes
    // are the 28 bytes to check.
    return crc_update(CRC_INITIAL, reinterpret_cast<const uint8_t*>(in),
                      ZELK_LSF_CRC_COVERED_BYTES);
}

void extract_LICH(uint8_t outp[ZELK_LICH_CHUNK_BYTES], uint8_t cnt, const lsf_t* inp) {
    if (cnt < ZELK_LICH_CHUNKS) {
        std::memcpy(outp, reinterpret_cast<const uint8_t*>(inp) + ZELK_LICH_DATA_BYTES * cnt,
                    ZELK_LICH_DATA_BYTES);
    }
    outp[ZELK_LICH_DATA_BYTES] = static_cast<uint8_t>(cnt << 5);
}

void unpack_LICH(uint8_t out[ZELK_LICH_BITS], const uint8_t in[ZELK_LICH_ENCODED_BYTES]) {
    for (size_t i = 0; i < ZELK_LICH_ENCODED_BYTES; ++i) {
        for (size_t j = 0; j < 8; ++j) {
            out[8 * i + j] = static_cast<uint8_t>((in[i] >> (7 - j)) & 1U);
        }
    }
}

}  // extern "C"

namespace zelk::payload {

uint16_t crc_update_table(uint16_t crc, const uint8_t* in, size_t len) {
    while (len >= CRC_SLICES) {
        crc = static_cast<uint16_t>(
            CRC_TABLES[7][in[0] ^ (crc >> 8)] ^ CRC_TABLES[6][in[1] ^ (crc & 0xFF)] ^
            CRC_TABLES[5][in[2]] ^ CRC_TABLES[4][in[3]] ^ CRC_TABLES[3][in[4]] ^
            CRC_TABLES[2][in[5]] ^ CRC_TABLES[1][in[6]] ^ CRC_TABLES[0][in[7]]);
        in += CRC_SLICES;
        len -= CRC_SLICES;
    }
    // The same step over four bytes shortens the chain for a short tail.
    if (len >= 4) {
        crc = static_cast<uint16_t>(CRC_TABLES[3][in[0] ^ (crc >> 8)] ^
                                    CRC_TABLES[2][in[1] ^ (crc & 0xFF)] ^ CRC_TABLES[1][in[2]] ^
                                    CRC_TABLES[0][in[3]]);
        in += 4;
        len -= 4;
    }
    while (len > 0) {
        crc = static_cast<uint16_t>((crc << 8) ^ CRC_TABLES[0][(crc >> 8) ^ *in]);
        ++in;
        --len;
    }
    return crc;
}

bool crc_folding_available() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

// Folding. Read 16 message bytes as a polynomial of degree below 128, first
// byte most significant. The register after the whole message is
// (M * x^16) mod P, so any A congruent to M modulo P may stand in for it. An
// accumulator A followed, d bits later, by the block B is A * x^d + B; with A's
// halves H and L, A * x^d = H * x^(d+64) + L * x^d, and both powers may be
// replaced by their remainders modulo P (16 bits), which two carry-less
// multiplications of 64 by 16 bits do. So an accumulator never grows past 128
// bits. Four accumulators, 64 bytes apart, keep the multiplier busy; at the
// end they are folded into one, and the table form finishes with that one's 16
// bytes and the bytes left over. The register's start value enters as the top
// 16 bits of the first block.
#define ZELK_FOLDING_TARGET __attribute__((target("pclmul,ssse3")))

namespace {

// The block's bytes in reverse order: turns a little-endian load into the
// big-endian polynomial and back.
ZELK_FOLDING_TARGET inline __m128i reverse_bytes(__m128i block) {
    return _mm_shuffle_epi8(block,
                            _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

ZELK_FOLDING_TARGET inline __m128i load_block(const uint8_t* p) {
    return reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// accumulator's high half times constants' high half, plus low times low.
ZELK_FOLDING_TARGET inline __m128i fold(__m128i accumulator, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(accumulator, constants, 0x11),
                         _mm_clmulepi64_si128(accumulator, constants, 0x00));
}

}  // namespace

ZELK_FOLDING_TARGET uint16_t crc_update_folded(uint16_t crc, const uint8_t* in, size_t len) {
    if (len < 16) {
        return crc_update_table(crc, in, len);
    }
    // Constants are (x^(d+64) mod P, x^d mod P) in the (high, low) halves.
    const __m128i fold_by_16 = _mm_set_epi64x(static_cast<long long>(x_power_mod(128 + 64)),
                                              static_cast<long long>(x_power_mod(128)));
    const __m128i fold_by_64 = _mm_set_epi64x(static_cast<long long>(x_power_mod(512 + 64)),
                                              static_cast<long long>(x_power_mod(512)));

    const __m128i start = _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0);
    __m128i x = _mm_xor_si128(load_block(in), start);
    in += 16;
    len -= 16;
    if (len >= 48) {
        __m128i a0 = x;
        __m128i a1 = load_block(in);
        __m128i a2 = load_block(in + 16);
        __m128i a3 = load_block(in + 32);
        in += 48;
        len -= 48;
        while (len >= 64) {
            a0 = _mm_xor_si128(fold(a0, fold_by_64), load_block(in));
            a1 = _mm_xor_si128(fold(a1, fold_by_64), load_block(in + 16));
            a2 = _mm_xor_si128(fold(a2, fold_by_64), load_block(in + 32));
            a3 = _mm_xor_si128(fold(a3, fold_by_64), load_block(in + 48));
            in += 64;
            len -= 64;
        }
        x = _mm_xor_si128(fold(a0, fold_by_16), a1);
        x = _mm_xor_si128(fold(x, fold_by_16), a2);
        x = _mm_xor_si128(fold(x, fold_by_16), a3);
    }
    while (len >= 16) {
        x = _mm_xor_si128(fold(x, fold_by_16), load_block(in));
        in += 16;
        len -= 16;
    }
    alignas(16) uint8_t folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), reverse_bytes(x));
    return crc_update_table(crc_update_table(0, folded, sizeof folded), in, len);
}

}  // namespace zelk::payload
