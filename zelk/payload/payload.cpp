// Callsign codec, CRC and LICH chunks.
#include "payload/payload.h"

#include <array>
#include <cstring>

using zelk::payload::broadcast_text;
using zelk::payload::callsign_alphabet;

extern "C" const uint16_t ZELK_CRC_POLY = 0x5935;

namespace {

// ---------------------------------------------------------------------------
// Callsigns

constexpr uint64_t callsign_base = 40;
constexpr int8_t not_in_alphabet = -1;

// Digit of every byte value, or not_in_alphabet. Built from the one alphabet
// text so that encoding and decoding cannot disagree.
constexpr std::array<int8_t, 256> make_digit_table() {
    std::array<int8_t, 256> table{};
    table.fill(not_in_alphabet);
    for (size_t digit = 0; digit < callsign_alphabet.size(); ++digit) {
        table[static_cast<unsigned char>(callsign_alphabet[digit])] = static_cast<int8_t>(digit);
    }
    return table;
}
constexpr std::array<int8_t, 256> digit_of = make_digit_table();

constexpr uint64_t power_of_base(unsigned exponent) {
    uint64_t value = 1;
    for (unsigned i = 0; i < exponent; ++i) {
        value *= callsign_base;
    }
    return value;
}
static_assert(ZELK_CALLSIGN_HASH_FIRST == power_of_base(9), "the # range starts at 40^9");
static_assert(ZELK_CALLSIGN_HASH_LAST == power_of_base(9) + power_of_base(8), "the # range ends at 40^9 + 40^8");

// ---------------------------------------------------------------------------
// CRC, computed a byte at a time (tables[0]) or eight bytes at a time.
//
// tables[k][b] is the CRC, from a zero register, of the byte b followed by k
// zero bytes. Since the CRC is linear, eight bytes b0..b7 entered into a
// register r give the XOR of tables[7 - i][b_i'], where b0' and b1' are b0 and
// b1 with r's high and low byte folded in and b_i' = b_i for the others.

constexpr uint16_t crc_initial = 0xFFFF;
constexpr size_t crc_slices = 8;
using crc_table_set = std::array<std::array<uint16_t, 256>, crc_slices>;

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
    for (size_t slice = 1; slice < crc_slices; ++slice) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const uint16_t previous = tables[slice - 1][byte];
            tables[slice][byte] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}
constexpr crc_table_set crc_tables = make_crc_tables();

inline uint16_t crc_update(uint16_t crc, const uint8_t* in, size_t len) {
    while (len >= crc_slices) {
        crc = static_cast<uint16_t>(crc_tables[7][in[0] ^ (crc >> 8)] ^ crc_tables[6][in[1] ^ (crc & 0xFF)] ^
                                    crc_tables[5][in[2]] ^ crc_tables[4][in[3]] ^ crc_tables[3][in[4]] ^
                                    crc_tables[2][in[5]] ^ crc_tables[1][in[6]] ^ crc_tables[0][in[7]]);
        in += crc_slices;
        len -= crc_slices;
    }
    while (len > 0) {
        crc = static_cast<uint16_t>((crc << 8) ^ crc_tables[0][(crc >> 8) ^ *in]);
        ++in;
        --len;
    }
    return crc;
}

}  // namespace

extern "C" {

int8_t encode_callsign_value(uint64_t* out, const char* inp) {
    // strnlen reads no further than needed to tell that the text is too long.
    const size_t len = strnlen(inp, ZELK_CALLSIGN_MAX_CHARS + 1);
    if (len > ZELK_CALLSIGN_MAX_CHARS) {
        return -1;
    }
    if (std::string_view(inp, len) == broadcast_text) {
        *out = ZELK_CALLSIGN_BROADCAST;
        return 0;
    }
    const bool hash_range = len > 0 && inp[0] == '#';
    const size_t first = hash_range ? 1 : 0;
    // The first character is the least significant digit, so walk backwards.
    uint64_t value = 0;
    for (size_t i = len; i > first; --i) {
        const int8_t digit = digit_of[static_cast<unsigned char>(inp[i - 1])];
        if (digit != not_in_alphabet) {
            value = value * callsign_base + static_cast<uint64_t>(digit);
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
            std::memcpy(outp, broadcast_text.data(), broadcast_text.size());
            outp[broadcast_text.size()] = '\0';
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
        outp[position++] = callsign_alphabet[inp % callsign_base];
        inp /= callsign_base;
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

uint16_t CRC_ZELK(const uint8_t* in, uint16_t len) { return crc_update(crc_initial, in, len); }

uint16_t LSF_CRC(const lsf_t* in) {
    // The covered fields lie first and without gaps, so the record's own bytes
    // are the 28 bytes to check.
    return crc_update(crc_initial, reinterpret_cast<const uint8_t*>(in), ZELK_LSF_CRC_COVERED_BYTES);
}

void extract_LICH(uint8_t outp[ZELK_LICH_CHUNK_BYTES], uint8_t cnt, const lsf_t* inp) {
    if (cnt < ZELK_LICH_CHUNKS) {
        std::memcpy(outp, reinterpret_cast<const uint8_t*>(inp) + ZELK_LICH_DATA_BYTES * cnt, ZELK_LICH_DATA_BYTES);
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
