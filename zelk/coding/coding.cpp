#include "coding/coding.h"

#include <array>
#include <bit>

namespace zelk::coding {
namespace {

constexpr size_t FRAME_BITS = ZELK_PAYLOAD_BITS;

static_assert(conv_mother_bits(LSF_INPUT_BITS) >= FRAME_BITS,
              "LSF code word long enough to puncture");
static_assert(conv_mother_bits(STREAM_INPUT_BITS) >= ZELK_STREAM_ENCODED_BITS,
              "stream code word long enough to puncture");
static_assert(conv_mother_bits(PACKET_INPUT_BITS) >= FRAME_BITS,
              "packet code word long enough to puncture");
static_assert(ZELK_LICH_BITS + ZELK_STREAM_ENCODED_BITS == FRAME_BITS,
              "LICH and stream bits fill a frame");

// Reordering: position i of the output takes position (f1*i + f2*i^2) mod 368
// of the input. With 368 = 2^4 * 23, f1 odd and coprime to 23 and f2 a
// multiple of 2 * 23 make the polynomial a permutation; the table below is
// checked to be one at compile time.
constexpr size_t REORDER_F1 = 31;
constexpr size_t REORDER_F2 = 138;

constexpr std::array<uint16_t, FRAME_BITS> make_reorder_table() {
    std::array<uint16_t, FRAME_BITS> table{};
    for (size_t i = 0; i < FRAME_BITS; ++i) {
        table[i] = static_cast<uint16_t>((REORDER_F1 * i + REORDER_F2 * i * i) % FRAME_BITS);
    }
    return table;
}

constexpr bool is_permutation(const std::array<uint16_t, FRAME_BITS>& table) {
    std::array<bool, FRAME_BITS> seen{};
    for (uint16_t source : table) {
        if (source >= FRAME_BITS || seen[source]) {
            return false;
        }
        seen[source] = true;
    }
    return true;
}

constexpr std::array<uint16_t, FRAME_BITS> REORDER_TABLE = make_reorder_table();
static_assert(is_permutation(REORDER_TABLE), "reordering is a bijection of the 368 positions");

// Bit `index` of a byte string, most significant bit of each byte first.
constexpr uint8_t bit_at(const uint8_t* bytes, size_t index) {
    return static_cast<uint8_t>((bytes[index / 8] >> (7 - index % 8)) & 1U);
}

constexpr unsigned CONV_STATES = 1U << CONV_CONSTRAINT;

// The two code bits for each content of the shift register (newest bit in
// bit 0): generator 1's parity in bit 1, generator 2's in bit 0.
constexpr std::array<uint8_t, CONV_STATES> make_conv_outputs() {
    std::array<uint8_t, CONV_STATES> outputs{};
    for (unsigned reg = 0; reg < CONV_STATES; ++reg) {
        outputs[reg] = static_cast<uint8_t>(((std::popcount(reg & CONV_GENERATOR_1) & 1) << 1) |
                                            (std::popcount(reg & CONV_GENERATOR_2) & 1));
    }
    return outputs;
}
constexpr std::array<uint8_t, CONV_STATES> CONV_OUTPUTS = make_conv_outputs();

// Which bits of the code word for `input_bits` input bits survive the
// puncturing down to `kept` bits, worked out once at compile time.
template <size_t input_bits, size_t kept>
constexpr std::array<bool, conv_mother_bits(input_bits)> make_puncture_mask() {
    std::array<bool, conv_mother_bits(input_bits)> mask{};
    for (size_t j = 0; j < mask.size(); ++j) {
        mask[j] = puncture_keeps(j, mask.size(), kept);
    }
    return mask;
}

// Convolutionally encodes `input_bits` bits of `input` followed by the zero
// tail, and writes the `kept` bits that the puncturing keeps to `out`.
// Invariant: `reg` holds the last CONV_CONSTRAINT input bits, newest in bit 0.
template <size_t input_bits, size_t kept>
void conv_encode_punctured(uint8_t* out, const uint8_t* input) {
    static constexpr auto mask = make_puncture_mask<input_bits, kept>();
    unsigned reg = 0;
    size_t written = 0;
    for (size_t step = 0; step < input_bits + CONV_TAIL_BITS; ++step) {
        const unsigned bit = step < input_bits ? bit_at(input, step) : 0U;
        reg = ((reg << 1) | bit) & (CONV_STATES - 1);
        const uint8_t pair = CONV_OUTPUTS[reg];
        if (mask[2 * step]) {
            out[written++] = static_cast<uint8_t>(pair >> 1);
        }
        if (mask[2 * step + 1]) {
            out[written++] = static_cast<uint8_t>(pair & 1U);
        }
    }
}

}  // namespace

uint32_t golay_encode(uint16_t data) {
    const uint32_t message = static_cast<uint32_t>(data & 0xFFFU) << 11;
    // Remainder of message modulo the generator, by long division over GF(2).
    uint32_t remainder = message;
    for (int bit = 22; bit >= 11; --bit) {
        if (remainder & (1U << bit)) {
            remainder ^= GOLAY_POLYNOMIAL << (bit - 11);
        }
    }
    const uint32_t word23 = message | remainder;
    return (word23 << 1) | static_cast<uint32_t>(std::popcount(word23) & 1);
}

size_t reorder_source(size_t index) {
    return REORDER_TABLE[index];
}

}  // namespace zelk::coding

using namespace zelk::coding;

extern "C" {

const int8_t symbol_map[4] = {+1, +3, -1, -3};
const float eot_symbols[8] = {+3.0f, +3.0f, +3.0f, -3.0f, -3.0f, +3.0f, -3.0f, +3.0f};
const uint16_t SYNC_LSF = 0x4BE6;
const uint16_t SYNC_STR = 0xB419;
const uint16_t SYNC_PKT = 0x2D7C;

void conv_encode_LSF(uint8_t out[ZELK_PAYLOAD_BITS], const lsf_t* in) {
    conv_encode_punctured<LSF_INPUT_BITS, ZELK_PAYLOAD_BITS>(out,
                                                             reinterpret_cast<const uint8_t*>(in));
}

void conv_encode_stream_frame(uint8_t out[ZELK_STREAM_ENCODED_BITS], const uint8_t* in,
                              uint16_t fn) {
    uint8_t input[2 + ZELK_STREAM_DATA_BYTES];
    input[0] = static_cast<uint8_t>(fn >> 8);
    input[1] = static_cast<uint8_t>(fn);
    for (size_t i = 0; i < ZELK_STREAM_DATA_BYTES; ++i) {
        input[2 + i] = in[i];
    }
    conv_encode_punctured<STREAM_INPUT_BITS, ZELK_STREAM_ENCODED_BITS>(out, input);
}

void conv_encode_packet_frame(uint8_t out[ZELK_PAYLOAD_BITS], const uint8_t* in) {
    conv_encode_punctured<PACKET_INPUT_BITS, ZELK_PAYLOAD_BITS>(out, in);
}

void encode_LICH(uint8_t out[ZELK_LICH_ENCODED_BYTES], const uint8_t in[ZELK_LICH_CHUNK_BYTES]) {
    // Two 12-bit words from each 3 bytes of the chunk; each word becomes 3 bytes.
    for (size_t half = 0; half < 2; ++half) {
        const uint8_t* src = in + 3 * half;
        const uint16_t words[2] = {
            static_cast<uint16_t>((src[0] << 4) | (src[1] >> 4)),
            static_cast<uint16_t>(((src[1] & 0x0F) << 8) | src[2]),
        };
        for (size_t w = 0; w < 2; ++w) {
            const uint32_t code = golay_encode(words[w]);
            uint8_t* dst = out + 6 * half + 3 * w;
            dst[0] = static_cast<uint8_t>(code >> 16);
            dst[1] = static_cast<uint8_t>(code >> 8);
            dst[2] = static_cast<uint8_t>(code);
        }
    }
}

void reorder_bits(uint8_t out[ZELK_PAYLOAD_BITS], const uint8_t in[ZELK_PAYLOAD_BITS]) {
    for (size_t i = 0; i < ZELK_PAYLOAD_BITS; ++i) {
        out[i] = in[REORDER_TABLE[i]] != 0 ? 1 : 0;
    }
}

uint16_t soft_bit_NOT(uint16_t a) {
    return static_cast<uint16_t>(0xFFFFU - a);
}

}  // extern "C"
