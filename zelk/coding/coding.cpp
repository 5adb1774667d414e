#include "coding/coding.h"

#include <array>
#include <bit>

namespace zelk::coding {
namespace {

constexpr size_t frame_bits = ZELK_PAYLOAD_BITS;

static_assert(conv_mother_bits(lsf_input_bits) >= frame_bits, "LSF code word long enough to puncture");
static_assert(conv_mother_bits(stream_input_bits) >= ZELK_STREAM_ENCODED_BITS,
              "stream code word long enough to puncture");
static_assert(conv_mother_bits(packet_input_bits) >= frame_bits, "packet code word long enough to puncture");
static_assert(ZELK_LICH_BITS + ZELK_STREAM_ENCODED_BITS == frame_bits, "LICH and stream bits fill a frame");

// Reordering: position i of the output takes position (f1*i + f2*i^2) mod 368
// of the input. With 368 = 2^4 * 23, f1 odd and coprime to 23 and f2 a
// multiple of 2 * 23 make the polynomial a permutation; the table below is
// checked to be one at compile time.
constexpr size_t reorder_f1 = 31;
constexpr size_t reorder_f2 = 138;

constexpr std::array<uint16_t, frame_bits> make_reorder_table() {
    std::array<uint16_t, frame_bits> table{};
    for (size_t i = 0; i < frame_bits; ++i) {
        table[i] = static_cast<uint16_t>((reorder_f1 * i + reorder_f2 * i * i) % frame_bits);
    }
    return table;
}

constexpr bool is_permutation(const std::array<uint16_t, frame_bits>& table) {
    std::array<bool, frame_bits> seen{};
    for (uint16_t source : table) {
        if (source >= frame_bits || seen[source]) {
            return false;
        }
        seen[source] = true;
    }
    return true;
}

constexpr std::array<uint16_t, frame_bits> reorder_table = make_reorder_table();
static_assert(is_permutation(reorder_table), "reordering is a bijection of the 368 positions");

// Bit `index` of a byte string, most significant bit of each byte first.
constexpr uint8_t bit_at(const uint8_t* bytes, size_t index) {
    return static_cast<uint8_t>((bytes[index / 8] >> (7 - index % 8)) & 1U);
}

constexpr unsigned conv_states = 1U << conv_constraint;

// The two code bits for each content of the shift register (newest bit in
// bit 0): generator 1's parity in bit 1, generator 2's in bit 0.
constexpr std::array<uint8_t, conv_states> make_conv_outputs() {
    std::array<uint8_t, conv_states> outputs{};
    for (unsigned reg = 0; reg < conv_states; ++reg) {
        outputs[reg] = static_cast<uint8_t>(((std::popcount(reg & conv_generator_1) & 1) << 1) |
                                            (std::popcount(reg & conv_generator_2) & 1));
    }
    return outputs;
}
constexpr std::array<uint8_t, conv_states> conv_outputs = make_conv_outputs();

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
// Invariant: `reg` holds the last conv_constraint input bits, newest in bit 0.
template <size_t input_bits, size_t kept>
void conv_encode_punctured(uint8_t* out, const uint8_t* input) {
    static constexpr auto mask = make_puncture_mask<input_bits, kept>();
    unsigned reg = 0;
    size_t written = 0;
    for (size_t step = 0; step < input_bits + conv_tail_bits; ++step) {
        const unsigned bit = step < input_bits ? bit_at(input, step) : 0U;
        reg = ((reg << 1) | bit) & (conv_states - 1);
        const uint8_t pair = conv_outputs[reg];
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
            remainder ^= golay_polynomial << (bit - 11);
        }
    }
    const uint32_t word23 = message | remainder;
    return (word23 << 1) | static_cast<uint32_t>(std::popcount(word23) & 1);
}

size_t reorder_source(size_t index) { return reorder_table[index]; }

}  // namespace zelk::coding

using namespace zelk::coding;

extern "C" {

const int8_t symbol_map[4] = {+1, +3, -1, -3};
const float eot_symbols[8] = {+3.0f, +3.0f, +3.0f, -3.0f, -3.0f, +3.0f, -3.0f, +3.0f};
const uint16_t SYNC_LSF = 0x4BE6;
const uint16_t SYNC_STR = 0xB419;
const uint16_t SYNC_PKT = 0x2D7C;

void conv_encode_LSF(uint8_t out[ZELK_PAYLOAD_BITS], const lsf_t* in) {
    conv_encode_punctured<lsf_input_bits, ZELK_PAYLOAD_BITS>(out, reinterpret_cast<const uint8_t*>(in));
}

void conv_encode_stream_frame(uint8_t out[ZELK_STREAM_ENCODED_BITS], const uint8_t* in, uint16_t fn) {
    uint8_t input[2 + ZELK_STREAM_DATA_BYTES];
    input[0] = static_cast<uint8_t>(fn >> 8);
    input[1] = static_cast<uint8_t>(fn);
    for (size_t i = 0; i < ZELK_STREAM_DATA_BYTES; ++i) {
        input[2 + i] = in[i];
    }
    conv_encode_punctured<stream_input_bits, ZELK_STREAM_ENCODED_BITS>(out, input);
}

void conv_encode_packet_frame(uint8_t out[ZELK_PAYLOAD_BITS], const uint8_t* in) {
    conv_encode_punctured<packet_input_bits, ZELK_PAYLOAD_BITS>(out, in);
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
        out[i] = in[reorder_table[i]] != 0 ? 1 : 0;
    }
}

uint16_t soft_bit_NOT(uint16_t a) { return static_cast<uint16_t>(0xFFFFU - a); }

}  // extern "C"
