// The bit randomizer on hard and soft bits.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "coding/coding.h"
#include "phy/randomize.h"

namespace {

// The 46 bytes hold 368 bits, the length of every array randomized below, so each test covers the
// whole sequence.
constexpr std::array<uint8_t, 46> EXPECTED_SEQUENCE{
    0xD6, 0xB5, 0xE2, 0x30, 0x82, 0xFF, 0x84, 0x62, 0xBA, 0x4E, 0x96, 0x90, 0xD8, 0x98, 0xDD, 0x5D,
    0x0C, 0xC8, 0x52, 0x43, 0x91, 0x1D, 0xF8, 0x6E, 0x68, 0x2F, 0x35, 0xDA, 0x14, 0xEA, 0xCD, 0x76,
    0x19, 0x8D, 0xD5, 0x80, 0xD1, 0x33, 0x87, 0x13, 0x57, 0x18, 0x2D, 0x29, 0x78, 0xC3,
};

bool sequence_bit(size_t i) {
    // Bits are read most significant first: for bit 9, the code takes byte 9 / 8 = 1 and shifts it
    // right by 7 - 1 = 6.
    return (EXPECTED_SEQUENCE[i / 8] >> (7 - i % 8)) & 1;
}

TEST(Randomizer, SequenceIsTheTable) {
    for (size_t i = 0; i < EXPECTED_SEQUENCE.size(); ++i) {
        // The comparison goes byte by byte, so a failure names each byte of rand_seq that differs.
        EXPECT_EQ(rand_seq[i], EXPECTED_SEQUENCE[i]) << "byte " << i;
    }
}

TEST(Randomizer, ZeroBitsBecomeTheSequence) {
    std::array<uint8_t, 368> bits{};
    randomize_bits(bits.data());
    // The first eight bits are spelled out so that the most-significant-first order of
    // sequence_bit is checked on its own.
    EXPECT_EQ((std::array<uint8_t, 8>{bits[0], bits[1], bits[2], bits[3], bits[4], bits[5], bits[6],
                                      bits[7]}),
              (std::array<uint8_t, 8>{1, 1, 0, 1, 0, 1, 1, 0}));
    for (size_t i = 0; i < bits.size(); ++i) {
        ASSERT_EQ(bits[i], sequence_bit(i) ? 1 : 0) << "bit " << i;
    }
}

TEST(Randomizer, TwiceRestoresHardBits) {
    std::mt19937 random(368);
    for (int round = 0; round < 20; ++round) {
        std::array<uint8_t, 368> bits{};
        for (auto& b : bits) {
            b = static_cast<uint8_t>(random() & 1);
        }
        auto copy = bits;
        randomize_bits(copy.data());
        // Some sequence bits are 1, so one pass must change random input; a second pass must give
        // it back exactly.
        EXPECT_NE(copy, bits);
        randomize_bits(copy.data());
        ASSERT_EQ(copy, bits);
    }
}

TEST(Randomizer, NonZeroBytesInvertToZeroWhereTheSequenceIsOne) {
    std::array<uint8_t, 368> bits;
    // The test expects a byte of 7 to become 0 where the sequence bit is 1 and to stay 7 where it
    // is 0.
    bits.fill(7);
    randomize_bits(bits.data());
    for (size_t i = 0; i < bits.size(); ++i) {
        ASSERT_EQ(bits[i], sequence_bit(i) ? 0 : 7) << "bit " << i;
    }
}

TEST(Randomizer, SoftBitsPassThroughSoftComplementWhereTheSequenceIsOne) {
    std::array<uint16_t, 368> soft{};
    for (size_t i = 0; i < soft.size(); ++i) {
        // The largest value, at i = 367, is 367 * 178 + 3 = 65329, below 65536, so no value wraps
        // and all 368 differ.
        soft[i] = static_cast<uint16_t>(i * 178 + 3);
    }
    const auto before = soft;
    randomize_soft_bits(soft.data());
    // Positions 2, 4 and 7 are the zeros among the first eight sequence bits checked earlier, so
    // these soft bits must pass unchanged.
    for (size_t i : {2, 4, 7}) {
        EXPECT_EQ(soft[i], before[i]) << "bit " << i;
    }
    for (size_t i : {0, 1, 3, 5, 6}) {
        EXPECT_EQ(soft[i], soft_bit_NOT(before[i])) << "bit " << i;
    }
    for (size_t i = 0; i < soft.size(); ++i) {
        ASSERT_EQ(soft[i], sequence_bit(i) ? soft_bit_NOT(before[i]) : before[i]) << "bit " << i;
    }
    randomize_soft_bits(soft.data());
    EXPECT_EQ(soft, before);
}

}  // namespace
