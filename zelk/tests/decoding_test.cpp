// The channel decoders of the receive path against the encoders they undo:
// exact round trips, the errors they correct and report, what soft bits add
// over hard ones, and the Golay code's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "coding/coding.h"

namespace {

using namespace zelk::coding;

std::vector<uint8_t> random_bytes(std::mt19937& random, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Maps 0 and 1 to the full-confidence soft values, the input the decoders get from a clean
// channel.
std::vector<uint16_t> certain_soft_bits(const std::vector<uint8_t>& bits) {
    std::vector<uint16_t> soft(bits.size());
    std::transform(bits.begin(), bits.end(), soft.begin(),
                   [](uint8_t bit) { return bit != 0 ? SOFT_ONE : SOFT_ZERO; });
    return soft;
}

// One encoder and its decoder, on the same input bytes: the decoder's bytes
// (frame number first for the stream) come back in `decoded`.
struct Codec {
    // Used as the test name suffix and by PrintTo.
    const char* name;
    // Number of code bits the encoder writes and the decoder reads.
    size_t encoded_bits;
    // Length of the random input. For the stream codec it includes the two frame-number bytes.
    size_t input_bytes;
    void (*encode)(const std::vector<uint8_t>& input, uint8_t* bits);
    // Returns the count of corrected bits, as the library decoders report it.
    uint32_t (*decode)(const uint16_t* soft, std::vector<uint8_t>& decoded);
};

// Each decoder rebuilds its bytes in the order of the input, so the round trip compares as whole
// vectors. For the stream codec, input bytes 0 and 1 are the frame number, high byte first.
const std::array<Codec, 3> CODECS{{
    {"LSF", ZELK_PAYLOAD_BITS, ZELK_LSF_BYTES,
     [](const std::vector<uint8_t>& input, uint8_t* bits) {
         lsf_t lsf;
         std::memcpy(&lsf, input.data(), sizeof lsf);
         conv_encode_LSF(bits, &lsf);
     },
     [](const uint16_t* soft, std::vector<uint8_t>& decoded) {
         lsf_t lsf;
         const uint32_t corrected = conv_decode_LSF(&lsf, soft);
         decoded.assign(reinterpret_cast<const uint8_t*>(&lsf),
                        reinterpret_cast<const uint8_t*>(&lsf) + sizeof lsf);
         return corrected;
     }},
    {"stream", ZELK_STREAM_ENCODED_BITS, 2 + ZELK_STREAM_DATA_BYTES,
     [](const std::vector<uint8_t>& input, uint8_t* bits) {
         conv_encode_stream_frame(bits, input.data() + 2,
                                  static_cast<uint16_t>((input[0] << 8) | input[1]));
     },
     [](const uint16_t* soft, std::vector<uint8_t>& decoded) {
         uint8_t data[ZELK_STREAM_DATA_BYTES];
         uint16_t fn = 0;
         const uint32_t corrected = conv_decode_stream_frame(data, &fn, soft);
         decoded = {static_cast<uint8_t>(fn >> 8), static_cast<uint8_t>(fn)};
         decoded.insert(decoded.end(), data, data + sizeof data);
         return corrected;
     }},
    {"packet", ZELK_PAYLOAD_BITS, ZELK_PACKET_DATA_BYTES,
     [](const std::vector<uint8_t>& input, uint8_t* bits) {
         conv_encode_packet_frame(bits, input.data());
     },
     [](const uint16_t* soft, std::vector<uint8_t>& decoded) {
         decoded.resize(ZELK_PACKET_DATA_BYTES);
         return conv_decode_packet_frame(decoded.data(), soft);
     }},
}};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Codec& codec, std::ostream* out) {
    *out << codec.name;
}

class ConvDecoders : public ::testing::TestWithParam<Codec> {
protected:
    std::vector<uint8_t> encode(const std::vector<uint8_t>& input) {
        std::vector<uint8_t> bits(GetParam().encoded_bits);
        GetParam().encode(input, bits.data());
        return bits;
    }
    // Fixed seed, so each run sees the same inputs and error positions.
    std::mt19937 random_{7};
};

TEST_P(ConvDecoders, CleanCodeWordsDecodeExactlyWithNothingCorrected) {
    for (int round = 0; round < 20; ++round) {
        const auto input = random_bytes(random_, GetParam().input_bytes);
        const auto soft = certain_soft_bits(encode(input));
        std::vector<uint8_t> decoded;
        // A clean code word must decode exactly, with zero corrections reported.
        EXPECT_EQ(GetParam().decode(soft.data(), decoded), 0U);
        ASSERT_EQ(decoded, input) << "round " << round;
    }
}

TEST_P(ConvDecoders, SpreadHardErrorsAreCorrectedAndCounted) {
    for (int round = 0; round < 20; ++round) {
        const auto input = random_bytes(random_, GetParam().input_bytes);
        auto soft = certain_soft_bits(encode(input));
        // Four errors, far enough apart for the code to correct each alone.
        const size_t spacing = soft.size() / 4;
        for (size_t k = 0; k < 4; ++k) {
            const size_t at = k * spacing + random_() % (spacing / 2);
            soft[at] = soft_bit_NOT(soft[at]);
        }
        std::vector<uint8_t> decoded;
        // The count must be exactly the four flipped bits.
        EXPECT_EQ(GetParam().decode(soft.data(), decoded), 4U);
        ASSERT_EQ(decoded, input) << "round " << round;
    }
}

// A burst of doubtful wrong bits among confident right ones: the hard
// decisions alone are too damaged, the confidences are not.
TEST_P(ConvDecoders, SoftBitsCorrectWhatHardDecisionsCannot) {
    const auto input = random_bytes(random_, GetParam().input_bytes);
    const auto clean = encode(input);
    auto soft = certain_soft_bits(clean);
    auto hard = soft;
    for (size_t at = 100; at < 106; ++at) {
        const bool bit = clean[at] != 0;
        // 0x7800 and 0x8800 lie 0x800 on either side of the 0x8000 line. Bits 100 to 105 are each
        // only slightly wrong in the soft copy but fully wrong in the hard copy.
        soft[at] = bit ? 0x7800 : 0x8800;  // just over the line, the wrong way
        hard[at] = bit ? SOFT_ZERO : SOFT_ONE;
    }
    std::vector<uint8_t> from_soft;
    std::vector<uint8_t> from_hard;
    GetParam().decode(soft.data(), from_soft);
    GetParam().decode(hard.data(), from_hard);
    EXPECT_EQ(from_soft, input);
    // Six consecutive full errors must defeat the decoder; otherwise the test would show nothing
    // about soft bits.
    EXPECT_NE(from_hard, input);
}

TEST_P(ConvDecoders, UndecidedBitsCostNothing) {
    const auto input = random_bytes(random_, GetParam().input_bytes);
    auto soft = certain_soft_bits(encode(input));
    for (size_t at = 0; at < soft.size(); at += 5) {
        // Every fifth bit sits exactly at the midpoint, and the input must still come back
        // exactly.
        soft[at] = 0x8000;  // on the line; counted as a 1 when it was a 0
    }
    std::vector<uint8_t> decoded;
    GetParam().decode(soft.data(), decoded);
    EXPECT_EQ(decoded, input);
}

// The name generator gives each instance the codec's name: LSF, stream or packet.
INSTANTIATE_TEST_SUITE_P(Frames, ConvDecoders, ::testing::ValuesIn(CODECS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GolayDecode, CorrectsUpToThreeErrorsAndDetectsFour) {
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        const auto data = static_cast<uint16_t>(random() & 0xFFF);
        const uint32_t word = golay_encode(data);
        const int errors = round % 5;  // 0 to 4 distinct bits of 24
        uint32_t pattern = 0;
        // Setting the same bit twice does not raise the count, so the loop stops at exactly
        // `errors` distinct bits.
        while (std::popcount(pattern) < errors) {
            pattern |= 1U << (random() % 24);
        }
        uint16_t decoded = 0xFFFF;
        // The library's golay_decode, which returns the number of corrected bits or -1. `decoded`
        // starts at 0xFFFF, outside 12 bits, so an unwritten output would fail.
        const int corrected = golay_decode(word ^ pattern, &decoded);
        if (errors < 4) {
            ASSERT_EQ(corrected, errors) << std::hex << word << " ^ " << pattern;
            ASSERT_EQ(decoded, data);
        } else {
            // With four errors only the -1 is checked; the output word is not.
            ASSERT_EQ(corrected, -1) << std::hex << word << " ^ " << pattern;
        }
    }
}

TEST(DecodeLich, UndoesEncodeLichAndReportsWhatItCorrected) {
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        uint8_t chunk[ZELK_LICH_CHUNK_BYTES];
        for (auto& b : chunk) {
            b = static_cast<uint8_t>(random());
        }
        uint8_t encoded[ZELK_LICH_ENCODED_BYTES];
        encode_LICH(encoded, chunk);
        uint8_t bits[ZELK_LICH_BITS];
        unpack_LICH(bits, encoded);
        auto soft = certain_soft_bits(std::vector<uint8_t>(bits, bits + ZELK_LICH_BITS));

        uint8_t decoded[ZELK_LICH_CHUNK_BYTES];
        ASSERT_EQ(decode_LICH(decoded, soft.data()), 0);
        ASSERT_EQ(0, std::memcmp(decoded, chunk, sizeof chunk));

        // Three errors in the first word and one in the last are corrected...
        for (size_t at : {0, 9, 23, 95}) {
            soft[at] = soft_bit_NOT(soft[at]);
        }
        ASSERT_EQ(decode_LICH(decoded, soft.data()), 4);
        ASSERT_EQ(0, std::memcmp(decoded, chunk, sizeof chunk));
        // ...a fourth in one word is not.
        soft[30] = soft_bit_NOT(soft[30]);
        soft[40] = soft_bit_NOT(soft[40]);
        soft[47] = soft_bit_NOT(soft[47]);
        // Bits 30, 40, 47 and 26 all lie in the second word (bits 24 to 47), giving it four
        // errors.
        soft[26] = soft_bit_NOT(soft[26]);
        ASSERT_EQ(decode_LICH(decoded, soft.data()), -1);
    }
}

TEST(UnreorderSoftBits, InvertsReorderBits) {
    std::mt19937 random(9);
    std::array<uint8_t, ZELK_PAYLOAD_BITS> bits{};
    for (auto& b : bits) {
        b = static_cast<uint8_t>(random() & 1);
    }
    std::array<uint8_t, ZELK_PAYLOAD_BITS> reordered{};
    reorder_bits(reordered.data(), bits.data());
    auto soft = certain_soft_bits(std::vector<uint8_t>(reordered.begin(), reordered.end()));
    // Distinct values show that each lands in exactly one place.
    for (size_t i = 0; i < soft.size(); ++i) {
        // Ones become 0xFFFF - i and zeros become i. With i below 368, each value is unique and
        // stays on its bit's side of the line.
        soft[i] = static_cast<uint16_t>(soft[i] == SOFT_ONE ? 0xFFFF - i : i);
    }
    std::array<uint16_t, ZELK_PAYLOAD_BITS> restored{};
    unreorder_soft_bits(restored.data(), soft.data());
    for (size_t i = 0; i < bits.size(); ++i) {
        ASSERT_EQ(hard_bit(restored[i]), bits[i]) << "bit " << i;
    }
    // After sorting, no two equal neighbours means no input value was copied twice, so the mapping
    // is a permutation.
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(std::adjacent_find(restored.begin(), restored.end()), restored.end());
}

}  // namespace
