// The channel-coding units against what frame emission relies on: exact bit
// counts, unpacked bits of 0 or 1, a bijective reordering, a full LICH
// encoding, and encodings that decode back to their input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "coding/coding.h"
#include "decoder.h"

namespace {

using namespace zelk::coding;
using zelk_test::conv_decode_bytes;
using zelk_test::decode_LICH;
using zelk_test::golay_decode;

// Neither 0 nor 1, so a position an encoder wrote can be told from one it left alone.
constexpr uint8_t SENTINEL = 0xEE;

// The written region [from, to) holds only 0 and 1 and the rest of the buffer
// still holds the sentinel.
void expect_bits_exactly_in(const std::vector<uint8_t>& buffer, size_t from, size_t to) {
    // ASSERT returns from this helper at the first bad position, so only that index is reported.
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (i >= from && i < to) {
            ASSERT_LE(buffer[i], 1) << "position " << i;
        } else {
            ASSERT_EQ(buffer[i], SENTINEL) << "position " << i << " written";
        }
    }
}

std::vector<uint8_t> random_bytes(std::mt19937& random, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// 30 random bytes fill an lsf_t and also serve as stream and packet data; the buffer runs 16
// positions past 368 to catch overruns.
TEST(ConvEncoders, WriteExactBitCountsOfZeroOrOne) {
    std::mt19937 random(1);
    const auto input = random_bytes(random, 30);
    lsf_t lsf;
    std::memcpy(&lsf, input.data(), sizeof lsf);

    std::vector<uint8_t> buffer(368 + 16, SENTINEL);
    conv_encode_LSF(buffer.data(), &lsf);
    expect_bits_exactly_in(buffer, 0, 368);

    std::fill(buffer.begin(), buffer.end(), SENTINEL);
    conv_encode_packet_frame(buffer.data(), input.data());
    expect_bits_exactly_in(buffer, 0, 368);

    // As send_frame calls it: after the 96 LICH bits of a 368-bit frame.
    std::fill(buffer.begin(), buffer.end(), SENTINEL);
    // 96 LICH bits plus the stream encoder's 272 make 368, so positions 0 to 95 must keep the
    // sentinel.
    conv_encode_stream_frame(buffer.data() + 96, input.data(), 0xBEEF);
    expect_bits_exactly_in(buffer, 96, 368);
}

TEST(ConvEncoders, PuncturingKeepsExactlyTheFrameBits) {
    struct Case {
        size_t input_bits;
        size_t kept;
    };
    for (const Case c :
         {Case{LSF_INPUT_BITS, 368}, Case{STREAM_INPUT_BITS, ZELK_STREAM_ENCODED_BITS},
          Case{PACKET_INPUT_BITS, 368}}) {
        // For each encoder's input length, the mother-code positions that puncture_keeps keeps
        // must number exactly the bits the frame holds.
        const size_t mother = conv_mother_bits(c.input_bits);
        size_t kept = 0;
        for (size_t j = 0; j < mother; ++j) {
            kept += puncture_keeps(j, mother, c.kept) ? 1 : 0;
        }
        EXPECT_EQ(kept, c.kept) << "input bits " << c.input_bits;
    }
}

TEST(ConvEncoders, DecodeBackWithAndWithoutAFlippedBit) {
    std::mt19937 random(2);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const auto input = random_bytes(random, 30);
        lsf_t lsf;
        std::memcpy(&lsf, input.data(), sizeof lsf);
        const uint16_t fn = static_cast<uint16_t>(random());

        std::vector<uint8_t> lsf_bits(368), stream_bits(272), packet_bits(368);
        conv_encode_LSF(lsf_bits.data(), &lsf);
        conv_encode_stream_frame(stream_bits.data(), input.data(), fn);
        conv_encode_packet_frame(packet_bits.data(), input.data());

        // The stream decoder yields the frame number high byte first, followed by
        // ZELK_STREAM_DATA_BYTES data bytes.
        std::vector<uint8_t> stream_input{static_cast<uint8_t>(fn >> 8), static_cast<uint8_t>(fn)};
        stream_input.insert(stream_input.end(), input.begin(),
                            input.begin() + ZELK_STREAM_DATA_BYTES);
        const std::vector<uint8_t> packet_input(input.begin(),
                                                input.begin() + ZELK_PACKET_DATA_BYTES);

        // The loop runs twice: flip -1 decodes the bits as encoded, flip 0 decodes them with one
        // error each.
        for (int flip = -1; flip < 1; ++flip) {
            // flip -1: as encoded; flip 0: one bit in the middle inverted.
            auto lsf_rx = lsf_bits, stream_rx = stream_bits, packet_rx = packet_bits;
            if (flip >= 0) {
                // A single inverted bit at positions 180, 130 and 200 must be corrected back to
                // the exact input.
                lsf_rx[180] ^= 1;
                stream_rx[130] ^= 1;
                packet_rx[200] ^= 1;
            }
            EXPECT_EQ(conv_decode_bytes(lsf_rx, LSF_INPUT_BITS), input);
            EXPECT_EQ(conv_decode_bytes(stream_rx, STREAM_INPUT_BITS), stream_input);
            EXPECT_EQ(conv_decode_bytes(packet_rx, PACKET_INPUT_BITS), packet_input);
        }
    }
}

// All 4096 12-bit inputs are encoded; for a linear code the least weight of a nonzero word is the
// minimum distance.
TEST(Golay, CodeWordsAreSystematicWithMinimumDistanceEight) {
    int min_weight = 24;
    for (uint16_t data = 0; data < 4096; ++data) {
        const uint32_t word = golay_encode(data);
        // Systematic: the data sits unchanged in the top 12 of the 24 bits, and nothing is set
        // above bit 23.
        ASSERT_EQ(word >> 12, data);
        ASSERT_EQ(word >> 24, 0U);
        if (data != 0) {
            min_weight = std::min(min_weight, std::popcount(word));
        }
    }
    EXPECT_EQ(min_weight, 8);
}

TEST(Golay, CorrectsThreeErrors) {
    for (uint16_t data : {0x000, 0x5A5, 0xFFF, 0x123}) {
        const uint32_t word = golay_encode(data);
        // The masks flip bits 23, 0 and 10: one error in the data half and two in the parity half.
        EXPECT_EQ(golay_decode(word ^ 0x800001U ^ 0x000400U), data);
    }
}

TEST(EncodeLich, FillsAllTwelveBytesAndDecodesBack) {
    std::mt19937 random(3);
    for (int round = 0; round < 10; ++round) {
        std::array<uint8_t, 6> chunk{};
        for (auto& b : chunk) {
            b = static_cast<uint8_t>(random());
        }
        // Encoding into buffers filled with 0x00 and with 0xFF shows which bytes were written: the
        // first 12 must agree, and byte 12 must keep its fill.
        std::array<uint8_t, 14> first;
        std::array<uint8_t, 14> second;
        first.fill(0x00);
        second.fill(0xFF);
        encode_LICH(first.data(), chunk.data());
        encode_LICH(second.data(), chunk.data());
        // Bytes that do not depend on what the buffer held were all written.
        EXPECT_TRUE(std::equal(first.begin(), first.begin() + 12, second.begin()));
        EXPECT_EQ(first[12], 0x00);
        EXPECT_EQ(second[12], 0xFF);

        std::array<uint8_t, 12> encoded{};
        std::copy_n(first.begin(), 12, encoded.begin());
        EXPECT_EQ(decode_LICH(encoded), chunk);
        encoded[4] ^= 0x21;  // two errors in the second code word
        EXPECT_EQ(decode_LICH(encoded), chunk);
    }
}

// reorder_source gives the input position each output position takes; 368 distinct size_t values
// whose largest is 367 must be exactly 0 to 367.
TEST(ReorderBits, IsAFixedBijectionOfThe368Positions) {
    std::set<size_t> sources;
    for (size_t i = 0; i < 368; ++i) {
        sources.insert(reorder_source(i));
    }
    EXPECT_EQ(sources.size(), 368U);
    EXPECT_EQ(*sources.rbegin(), 367U);

    std::vector<uint8_t> in(368);
    for (size_t i = 0; i < in.size(); ++i) {
        // An irregular mix of 0s and 1s, so a wrong source position would likely change some
        // output.
        in[i] = static_cast<uint8_t>((i * 7 + i / 5) & 1);
    }
    // Eight sentinel positions past 368 catch a write beyond the frame.
    std::vector<uint8_t> out(368 + 8, SENTINEL);
    reorder_bits(out.data(), in.data());
    expect_bits_exactly_in(out, 0, 368);
    for (size_t i = 0; i < 368; ++i) {
        ASSERT_EQ(out[i], in[reorder_source(i)]) << i;
    }
}

TEST(ReorderBits, MovesEachSingleBitToExactlyOnePlace) {
    std::vector<uint8_t> in(368, 0);
    std::vector<uint8_t> out(368);
    // Positions 0, 23, ... 345: sixteen single bits, each reset before the next.
    for (size_t p = 0; p < 368; p += 23) {
        in[p] = 1;
        reorder_bits(out.data(), in.data());
        EXPECT_EQ(std::count(out.begin(), out.end(), 1), 1) << p;
        in[p] = 0;
    }
}

// The fixed cases show 0 and 0xFFFF swap and 0x8000 goes to 0x7FFF; applying it twice must return
// every 251st value.
TEST(SoftBitNot, IsTheSoftComplement) {
    EXPECT_EQ(soft_bit_NOT(0), 0xFFFF);
    EXPECT_EQ(soft_bit_NOT(0xFFFF), 0);
    EXPECT_EQ(soft_bit_NOT(0x8000), 0x7FFF);
    for (uint32_t v = 0; v <= 0xFFFF; v += 251) {
        ASSERT_EQ(soft_bit_NOT(soft_bit_NOT(static_cast<uint16_t>(v))), v);
    }
}

TEST(Constants, SymbolLevelsAndSyncWordsAreDistinct) {
    // Collecting symbol_map into a set means a duplicate level would shrink it and fail the
    // comparison.
    std::set<int> levels(std::begin(symbol_map), std::end(symbol_map));
    EXPECT_EQ(levels, (std::set<int>{-3, -1, 1, 3}));
    // Sync words differ from each other and from both preambles' bit patterns
    // in many bits, so a receiver cannot mistake one for another.
    const std::array<uint16_t, 5> words{SYNC_LSF, SYNC_STR, SYNC_PKT, 0x7777, 0xDDDD};
    // All ten pairs of the five words must differ in at least six of their 16 bits.
    for (size_t i = 0; i < words.size(); ++i) {
        for (size_t j = i + 1; j < words.size(); ++j) {
            EXPECT_GE(std::popcount(static_cast<unsigned>(words[i] ^ words[j])), 6)
                << i << " " << j;
        }
    }
    // The end-of-transmission pattern uses only the outer levels.
    for (float symbol : eot_symbols) {
        EXPECT_TRUE(symbol == 3.0f || symbol == -3.0f);
    }
}

}  // namespace
