/*
 * Decodes the channel coding of the send path, so that tests can check that what the encoders and
 * send_frame produce carries its input. conv_decode_bytes chains depuncture, which rebuilds the
 * full-rate code word with erasures, and viterbi_decode, which finds the input bits that best
 * explain it, then packs those bits into bytes. golay_decode and decode_LICH undo the Golay coding
 * of a LICH chunk by exhaustive search. frame_encoded_bits undoes a frame's symbol mapping,
 * randomizing and reordering, in reverse order. The functions share no state.
 */
#include "decoder.h"

#include <bit>
#include <limits>

#include "coding/coding.h"

namespace zelk_test {

using namespace zelk::coding;

// Walks every position of the mother code word and asks puncture_keeps whether the sender kept it.
// Kept positions take the received bits in order. Dropped ones stay -1, which viterbi_decode
// treats as erased. The number kept is kept.size(), so `kept` must hold exactly the bits the
// sender sent.
std::vector<int8_t> depuncture(std::span<const uint8_t> kept, size_t mother) {
    std::vector<int8_t> bits(mother, -1);
    size_t next = 0;
    for (size_t j = 0; j < mother; ++j) {
        if (puncture_keeps(j, mother, kept.size())) {
            bits[j] = static_cast<int8_t>(kept[next++]);
        }
    }
    return bits;
}

// Hard-decision Viterbi search that starts in state 0 and reads two mother bits per step. It
// therefore needs 2 * (input_bits + CONV_TAIL_BITS) entries. UNREACHED is half the unsigned range,
// so adding a step cost to it cannot wrap.
std::vector<uint8_t> viterbi_decode(std::span<const int8_t> mother_bits, size_t input_bits) {
    constexpr unsigned STATES = 1U << (CONV_CONSTRAINT - 1);
    constexpr unsigned UNREACHED = std::numeric_limits<unsigned>::max() / 2;
    const size_t steps = input_bits + CONV_TAIL_BITS;

    std::array<unsigned, STATES> metric{};
    metric.fill(UNREACHED);
    metric[0] = 0;
    // previous[step][state]: the state before `step` on the best path into `state`.
    std::vector<std::array<uint8_t, STATES>> previous(steps);

    for (size_t step = 0; step < steps; ++step) {
        std::array<unsigned, STATES> next{};
        next.fill(UNREACHED);
        const int8_t r1 = mother_bits[2 * step];
        const int8_t r2 = mother_bits[2 * step + 1];
        for (unsigned from = 0; from < STATES; ++from) {
            if (metric[from] >= UNREACHED) {
                continue;
            }
            for (unsigned bit = 0; bit < 2; ++bit) {
                // In the tail steps only a 0 input is tried. Every surviving path therefore ends
                // in state 0, where the traceback starts.
                if (step >= input_bits && bit == 1) {
                    continue;  // the tail is zeros
                }
                // The new bit enters at the low end of the register. Each output is the parity of
                // the register masked by its generator. The next state keeps the low
                // CONV_CONSTRAINT-1 bits, which drops the oldest bit.
                const unsigned reg = (from << 1) | bit;
                const int o1 = std::popcount(reg & CONV_GENERATOR_1) & 1;
                const int o2 = std::popcount(reg & CONV_GENERATOR_2) & 1;
                // Hamming distance to the received pair. An erased bit (-1) matches either output
                // and costs nothing.
                const unsigned cost =
                    (r1 >= 0 && r1 != o1 ? 1U : 0U) + (r2 >= 0 && r2 != o2 ? 1U : 0U);
                const unsigned to = reg & (STATES - 1);
                // Strict less-than keeps the first path found on a tie, which is the one from the
                // lower state, trying bit 0 first.
                if (metric[from] + cost < next[to]) {
                    next[to] = metric[from] + cost;
                    previous[step][to] = static_cast<uint8_t>(from);
                }
            }
        }
        metric = next;
    }

    std::vector<uint8_t> bits(steps);
    unsigned state = 0;
    // The input bit of a step is the low bit of the state it led to, because that is where the
    // register took it in. The walk goes backwards from state 0, and the tail bits are cut off
    // afterwards.
    for (size_t step = steps; step-- > 0;) {
        bits[step] = static_cast<uint8_t>(state & 1U);
        state = previous[step][state];
    }
    bits.resize(input_bits);
    return bits;
}

std::vector<uint8_t> conv_decode_bytes(std::span<const uint8_t> kept, size_t input_bits) {
    const auto bits = viterbi_decode(depuncture(kept, conv_mother_bits(input_bits)), input_bits);
    // Packs the bits most significant first. input_bits / 8 rounds down, so a partial last byte
    // would fall outside the vector.
    std::vector<uint8_t> bytes(input_bits / 8);
    for (size_t i = 0; i < input_bits; ++i) {
        bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (bits[i] << (7 - i % 8)));
    }
    return bytes;
}

// Tries all 4096 data words. Any distance is at most 24, so the start value of 25 makes the first
// candidate win at once. Ties keep the smallest data word. A result is always returned, even when
// no code word is close.
uint16_t golay_decode(uint32_t word) {
    uint16_t best = 0;
    int best_distance = 25;
    for (uint16_t data = 0; data < 4096; ++data) {
        const int distance = std::popcount(golay_encode(data) ^ word);
        if (distance < best_distance) {
            best_distance = distance;
            best = data;
        }
    }
    return best;
}

std::array<uint8_t, ZELK_LICH_CHUNK_BYTES> decode_LICH(
    std::span<const uint8_t, ZELK_LICH_ENCODED_BYTES> encoded) {
    std::array<uint16_t, 4> words{};
    for (size_t w = 0; w < 4; ++w) {
        // Each 24-bit code word is three bytes, high byte first.
        const uint32_t code = (uint32_t{encoded[3 * w]} << 16) |
                              (uint32_t{encoded[3 * w + 1]} << 8) | encoded[3 * w + 2];
        words[w] = golay_decode(code);
    }
    std::array<uint8_t, ZELK_LICH_CHUNK_BYTES> chunk{};
    // Two 12-bit words make three bytes. For example, a = 0xABC and b = 0xDEF give 0xAB, 0xCD,
    // 0xEF.
    for (size_t half = 0; half < 2; ++half) {
        const uint16_t a = words[2 * half];
        const uint16_t b = words[2 * half + 1];
        chunk[3 * half] = static_cast<uint8_t>(a >> 4);
        chunk[3 * half + 1] = static_cast<uint8_t>(((a & 0xF) << 4) | (b >> 8));
        chunk[3 * half + 2] = static_cast<uint8_t>(b);
    }
    return chunk;
}

std::optional<std::array<uint8_t, ZELK_PAYLOAD_BITS>> frame_encoded_bits(
    std::span<const float> payload_symbols) {
    std::array<uint8_t, ZELK_PAYLOAD_BITS> reordered{};
    for (size_t i = 0; i < ZELK_PAYLOAD_SYMBOLS; ++i) {
        bool found = false;
        for (unsigned dibit = 0; dibit < 4 && !found; ++dibit) {
            // Exact float comparison is enough because the emitter writes map levels unchanged.
            // The first bit of the pair is the dibit's high bit.
            if (payload_symbols[i] == static_cast<float>(symbol_map[dibit])) {
                reordered[2 * i] = static_cast<uint8_t>(dibit >> 1);
                reordered[2 * i + 1] = static_cast<uint8_t>(dibit & 1);
                found = true;
            }
        }
        if (!found) {
            return std::nullopt;
        }
    }
    randomize_bits(reordered.data());  // the randomizer is its own inverse
    std::array<uint8_t, ZELK_PAYLOAD_BITS> encoded{};
    for (size_t i = 0; i < ZELK_PAYLOAD_BITS; ++i) {
        // Reordering moved bit reorder_source(i) to position i, so writing it back there undoes
        // the move.
        encoded[reorder_source(i)] = reordered[i];
    }
    return encoded;
}

}  // namespace zelk_test
