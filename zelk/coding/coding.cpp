#include "coding/coding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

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

// Decoding works on soft bits turned into signed weights: positive leans to
// a 1, negative to a 0, and 0 marks a bit the puncturing dropped. A kept
// bit's weight is odd, so it is never taken for a dropped one.
constexpr int32_t soft_weight(uint16_t soft) {
    return 2 * static_cast<int32_t>(soft) - 0xFFFF;
}

constexpr size_t MAX_INPUT_BITS = std::max({LSF_INPUT_BITS, STREAM_INPUT_BITS, PACKET_INPUT_BITS});
constexpr unsigned TRELLIS_STATES = CONV_STATES / 2;
constexpr int32_t UNREACHED = std::numeric_limits<int32_t>::min() / 4;

// Soft-decision Viterbi decoding of a code word that conv_encode_punctured
// wrote: `kept` soft bits in, `input_bits` bits out, packed most significant
// bit first into `out`. A trellis state holds the last CONV_TAIL_BITS input
// bits, newest in bit 0; the path metric is the correlation of the path's
// code bits (as +1 and -1) with the weights, so the best path has the
// largest metric. Returns the kept bits whose hard decision the decoded
// path's code bits contradict. With `margin`, also the decoded path's
// margin (see zelk::coding::decode_margin).
uint32_t viterbi_decode(const uint16_t* in, size_t kept, size_t input_bits, uint8_t* out,
                        uint32_t* margin = nullptr) {
    const size_t mother = conv_mother_bits(input_bits);
    const size_t steps = input_bits + CONV_TAIL_BITS;
    std::array<int32_t, conv_mother_bits(MAX_INPUT_BITS)> weights{};
    int64_t certainty = 0;  // the sum of the kept bits' weights' magnitudes
    for (size_t j = 0, next = 0; j < mother; ++j) {
        weights[j] = puncture_keeps(j, mother, kept) ? soft_weight(in[next++]) : 0;
        certainty += std::abs(weights[j]);
    }

    std::array<int32_t, TRELLIS_STATES> metric{};
    metric.fill(UNREACHED);
    metric[0] = 0;
    // Bit t of decisions[step] is set when the best path into state t after
    // `step` came from the predecessor whose oldest bit was 1.
    std::array<uint16_t, MAX_INPUT_BITS + CONV_TAIL_BITS> decisions{};
    // By how much the chosen path into each state beat the other one, when
    // both were there (else NO_CONTEST).
    constexpr int32_t NO_CONTEST = std::numeric_limits<int32_t>::max();
    std::array<std::array<int32_t, TRELLIS_STATES>, MAX_INPUT_BITS + CONV_TAIL_BITS> beaten{};
    for (size_t step = 0; step < steps; ++step) {
        const int32_t first = weights[2 * step];
        const int32_t second = weights[2 * step + 1];
        const auto branch = [&](unsigned reg) {
            const uint8_t pair = CONV_OUTPUTS[reg];
            return ((pair & 2U) != 0 ? first : -first) + ((pair & 1U) != 0 ? second : -second);
        };
        std::array<int32_t, TRELLIS_STATES> next{};
        uint16_t chosen = 0;
        for (unsigned to = 0; to < TRELLIS_STATES; ++to) {
            if (step >= input_bits && (to & 1U) != 0) {
                next[to] = UNREACHED;  // the tail feeds zeros
                beaten[step][to] = NO_CONTEST;
                continue;
            }
            const int32_t low = metric[to >> 1] + branch(to);
            const int32_t high =
                metric[(to >> 1) | (TRELLIS_STATES / 2)] + branch(to | TRELLIS_STATES);
            const bool contest = metric[to >> 1] > UNREACHED / 2 &&
                                 metric[(to >> 1) | (TRELLIS_STATES / 2)] > UNREACHED / 2;
            beaten[step][to] = contest ? std::abs(high - low) : NO_CONTEST;
            if (high > low) {
                next[to] = high;
                chosen = static_cast<uint16_t>(chosen | (1U << to));
            } else {
                next[to] = low;
            }
        }
        decisions[step] = chosen;
        metric = next;
    }

    // The tail left the encoder in state 0; walk the survivors back from there.
    std::fill(out, out + input_bits / 8, uint8_t{0});
    uint32_t corrected = 0;
    unsigned state = 0;
    int32_t closest = NO_CONTEST;
    for (size_t step = steps; step-- > 0;) {
        closest = std::min(closest, beaten[step][state]);
        const unsigned oldest = (decisions[step] >> state) & 1U;
        const unsigned reg = state | (oldest << CONV_TAIL_BITS);
        const uint8_t pair = CONV_OUTPUTS[reg];
        const int32_t first = weights[2 * step];
        const int32_t second = weights[2 * step + 1];
        corrected += (first != 0 && (first > 0) != ((pair & 2U) != 0)) ? 1U : 0U;
        corrected += (second != 0 && (second > 0) != ((pair & 1U) != 0)) ? 1U : 0U;
        if (step < input_bits && (state & 1U) != 0) {
            out[step / 8] = static_cast<uint8_t>(out[step / 8] | (0x80U >> (step % 8)));
        }
        state = reg >> 1;
    }
    if (margin != nullptr) {
        const int64_t kept_bits = static_cast<int64_t>(kept);
        // The closest contest over the mean certainty of a kept bit, in thousandths.
        *margin = closest == NO_CONTEST || certainty == 0
                      ? UINT32_MAX
                      : static_cast<uint32_t>(std::min<int64_t>(
                            int64_t{closest} * 1000 * kept_bits / certainty, UINT32_MAX - 1));
    }
    return corrected;
}

constexpr unsigned GOLAY_DATA_BITS = 12;
constexpr unsigned GOLAY_CHECK_BITS = 11;
constexpr unsigned GOLAY_WORD_BITS = GOLAY_DATA_BITS + GOLAY_CHECK_BITS;  // without the parity

// The remainder of a 23-bit word modulo the generator: 0 for a code word.
constexpr uint32_t golay_syndrome(uint32_t word) {
    for (int bit = GOLAY_WORD_BITS - 1; bit >= static_cast<int>(GOLAY_CHECK_BITS); --bit) {
        if (word & (1U << bit)) {
            word ^= GOLAY_POLYNOMIAL << (bit - GOLAY_CHECK_BITS);
        }
    }
    return word;
}

// The (23,12) code is perfect: the 2048 error patterns of up to three bits
// have 2048 different syndromes, so each syndrome names its pattern.
constexpr std::array<uint32_t, 1U << GOLAY_CHECK_BITS> make_golay_corrections() {
    std::array<uint32_t, 1U << GOLAY_CHECK_BITS> table{};
    for (unsigned a = 0; a < GOLAY_WORD_BITS; ++a) {
        table[golay_syndrome(1U << a)] = 1U << a;
        for (unsigned b = a + 1; b < GOLAY_WORD_BITS; ++b) {
            table[golay_syndrome((1U << a) | (1U << b))] = (1U << a) | (1U << b);
            for (unsigned c = b + 1; c < GOLAY_WORD_BITS; ++c) {
                const uint32_t pattern = (1U << a) | (1U << b) | (1U << c);
                table[golay_syndrome(pattern)] = pattern;
            }
        }
    }
    return table;
}
constexpr std::array<uint32_t, 1U << GOLAY_CHECK_BITS> GOLAY_CORRECTIONS = make_golay_corrections();

}  // namespace

int golay_decode(uint32_t word, uint16_t* data) {
    const uint32_t received = (word >> 1) & ((1U << GOLAY_WORD_BITS) - 1);
    const uint32_t error = GOLAY_CORRECTIONS[golay_syndrome(received)];
    const uint32_t corrected = received ^ error;
    int flipped = std::popcount(error);
    if (static_cast<uint32_t>(std::popcount(corrected) & 1) != (word & 1U)) {
        // The overall parity disagrees: one more error, in the parity bit
        // itself, unless three were placed already and this is a fourth.
        if (flipped == 3) {
            *data = static_cast<uint16_t>(received >> GOLAY_CHECK_BITS);
            return -1;
        }
        ++flipped;
    }
    *data = static_cast<uint16_t>(corrected >> GOLAY_CHECK_BITS);
    return flipped;
}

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

uint32_t conv_decode_LSF(lsf_t* out, const uint16_t in[ZELK_PAYLOAD_BITS]) {
    return viterbi_decode(in, ZELK_PAYLOAD_BITS, LSF_INPUT_BITS, reinterpret_cast<uint8_t*>(out));
}

uint32_t conv_decode_stream_frame(uint8_t* out, uint16_t* fn,
                                  const uint16_t in[ZELK_STREAM_ENCODED_BITS]) {
    return zelk::coding::decode_stream_frame(out, fn, in, nullptr);
}

uint32_t conv_decode_packet_frame(uint8_t* out, const uint16_t in[ZELK_PAYLOAD_BITS]) {
    return zelk::coding::decode_packet_frame(out, in, nullptr);
}

int decode_LICH(uint8_t out[ZELK_LICH_CHUNK_BYTES], const uint16_t in[ZELK_LICH_BITS]) {
    constexpr unsigned GOLAY_BITS = 24;
    int corrected = 0;
    bool failed = false;
    uint16_t words[4];
    for (size_t w = 0; w < 4; ++w) {
        uint32_t word = 0;
        for (size_t k = 0; k < GOLAY_BITS; ++k) {
            word = (word << 1) | hard_bit(in[GOLAY_BITS * w + k]);
        }
        const int flipped = golay_decode(word, &words[w]);
        failed = failed || flipped < 0;
        corrected += flipped > 0 ? flipped : 0;
    }
    // The inverse of encode_LICH's split: two 12-bit words per 3 bytes.
    for (size_t half = 0; half < 2; ++half) {
        const uint16_t a = words[2 * half];
        const uint16_t b = words[2 * half + 1];
        out[3 * half] = static_cast<uint8_t>(a >> 4);
        out[3 * half + 1] = static_cast<uint8_t>(((a & 0xFU) << 4) | (b >> 8));
        out[3 * half + 2] = static_cast<uint8_t>(b);
    }
    return failed ? -1 : corrected;
}

void unreorder_soft_bits(uint16_t out[ZELK_PAYLOAD_BITS], const uint16_t in[ZELK_PAYLOAD_BITS]) {
    for (size_t i = 0; i < ZELK_PAYLOAD_BITS; ++i) {
        out[REORDER_TABLE[i]] = in[i];
    }
}

}  // extern "C"

namespace zelk::coding {

uint32_t decode_stream_frame(uint8_t* out, uint16_t* fn,
                             const uint16_t in[ZELK_STREAM_ENCODED_BITS], uint32_t* margin) {
    uint8_t decoded[2 + ZELK_STREAM_DATA_BYTES];
    const uint32_t corrected =
        viterbi_decode(in, ZELK_STREAM_ENCODED_BITS, STREAM_INPUT_BITS, decoded, margin);
    *fn = static_cast<uint16_t>((decoded[0] << 8) | decoded[1]);
    for (size_t i = 0; i < ZELK_STREAM_DATA_BYTES; ++i) {
        out[i] = decoded[2 + i];
    }
    return corrected;
}

uint32_t decode_packet_frame(uint8_t* out, const uint16_t in[ZELK_PAYLOAD_BITS], uint32_t* margin) {
    return viterbi_decode(in, ZELK_PAYLOAD_BITS, PACKET_INPUT_BITS, out, margin);
}

}  // namespace zelk::coding
