// CRC (against a bit-by-bit reference) and the LICH chunks of a record.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include <zelk/zelk.h>

#include <testing/crc_reference.h>
#include "payload/payload.h"

namespace {

using testkit::crc_bitwise;

// CRC_ZELK takes a 16-bit length, so text must be at most 65535 bytes.
uint16_t crc_of(std::string_view text) {
    return CRC_ZELK(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<uint16_t>(text.size()));
}

TEST(Crc, CheckValues) {
    EXPECT_EQ(ZELK_CRC_POLY, 0x5935);
    // With zero length the result is just the start value.
    EXPECT_EQ(CRC_ZELK(nullptr, 0), 0xFFFF);  // reads nothing
    EXPECT_EQ(crc_of("abc"), 0x95DB);
    EXPECT_EQ(crc_of("123456789"), 0x772B);
}

// All lengths up to 300 at eight byte offsets reach every alignment the implementation may treat
// differently. The final check uses the largest length a uint16_t allows, which is why the buffer
// is 65535 + 8 bytes.
TEST(Crc, MatchesBitwiseReferenceOnEveryLengthAndAlignment) {
    std::mt19937 random(5);
    std::vector<uint8_t> data(65535 + 8);
    for (auto& b : data) {
        b = static_cast<uint8_t>(random());
    }
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t len = 0; len <= 300; ++len) {
            ASSERT_EQ(CRC_ZELK(data.data() + offset, static_cast<uint16_t>(len)),
                      crc_bitwise(data.data() + offset, len))
                << "offset " << offset << " length " << len;
        }
    }
    EXPECT_EQ(CRC_ZELK(data.data() + 3, 65535), crc_bitwise(data.data() + 3, 65535));
}

// Both ways of computing the CRC, whichever CRC_ZELK picks on this machine,
// from several start values, around the folding's block and group edges.
TEST(Crc, TableAndFoldingAgreeWithReference) {
    std::mt19937 random(9);
    std::vector<uint8_t> data(4096 + 16);
    for (auto& b : data) {
        b = static_cast<uint8_t>(random());
    }
    const bool folding = zelk::payload::crc_folding_available();
    if (!folding) {
        std::printf("no carry-less multiplication on this CPU: folding not checked\n");
    }
    for (uint16_t start : {uint16_t{0xFFFF}, uint16_t{0}, uint16_t{0x8001}}) {
        for (size_t len : {0,  1,  15,  16,  17,  31,  32,  47,  48,  63,   64,   65,
                           79, 80, 127, 128, 129, 191, 192, 255, 256, 1000, 4095, 4096}) {
            for (size_t offset : {0, 1, 7, 15}) {
                SCOPED_TRACE(testing::Message()
                             << "start " << start << " length " << len << " offset " << offset);
                const uint8_t* in = data.data() + offset;
                uint16_t expected = start;
                // The reference from an arbitrary start value.
                for (size_t i = 0; i < len; ++i) {
                    // The reference works most significant bit first. The byte enters the top
                    // eight bits, and each shift that carries out of bit 15 folds in the
                    // polynomial 0x5935. No final inversion is applied.
                    uint32_t crc = expected ^ (static_cast<uint32_t>(in[i]) << 8);
                    for (int bit = 0; bit < 8; ++bit) {
                        crc <<= 1;
                        if (crc & 0x10000U) {
                            crc = (crc ^ 0x5935U) & 0xFFFFU;
                        }
                    }
                    expected = static_cast<uint16_t>(crc);
                }
                ASSERT_EQ(zelk::payload::crc_update_table(start, in, len), expected);
                if (folding) {
                    ASSERT_EQ(zelk::payload::crc_update_folded(start, in, len), expected);
                }
            }
        }
    }
}

// Every byte differs by position (byte i is 0x10 + i, so byte 5 is 0x15). A misplaced byte or
// chunk therefore shows.
lsf_t numbered_record() {
    lsf_t lsf;
    auto* bytes = reinterpret_cast<uint8_t*>(&lsf);
    for (size_t i = 0; i < sizeof lsf; ++i) {
        bytes[i] = static_cast<uint8_t>(0x10 + i);
    }
    return lsf;
}

TEST(LsfCrc, CoversFirst28BytesAndWritesNothing) {
    lsf_t zero{};
    EXPECT_EQ(LSF_CRC(&zero), 0x95E0);

    lsf_t lsf = numbered_record();
    const lsf_t before = lsf;
    // The CRC covers only the first 28 bytes, and LSF_CRC must leave the record unchanged.
    // Flipping the two crc bytes keeps the result, while flipping one meta bit changes it.
    const uint16_t crc = LSF_CRC(&lsf);
    EXPECT_EQ(std::memcmp(&lsf, &before, sizeof lsf), 0);
    EXPECT_EQ(crc, crc_bitwise(reinterpret_cast<const uint8_t*>(&lsf), 28));

    lsf.crc[0] ^= 0xFF;
    lsf.crc[1] ^= 0x5A;
    EXPECT_EQ(LSF_CRC(&lsf), crc);
    lsf.meta[13] ^= 1;
    EXPECT_NE(LSF_CRC(&lsf), crc);
}

TEST(LsfCrc, RecordWithItsCrcStoredChecksToZero) {
    lsf_t lsf = numbered_record();
    const uint16_t crc = LSF_CRC(&lsf);
    // Stored high byte first, the CRC makes the CRC of all 30 bytes zero.
    lsf.crc[0] = static_cast<uint8_t>(crc >> 8);
    lsf.crc[1] = static_cast<uint8_t>(crc);
    EXPECT_EQ(CRC_ZELK(reinterpret_cast<const uint8_t*>(&lsf), sizeof lsf), 0);
}

TEST(Lich, ChunksZeroToFiveCarryTheRecordInOrder) {
    const lsf_t lsf = numbered_record();
    const auto* record = reinterpret_cast<const uint8_t*>(&lsf);
    std::vector<uint8_t> joined;
    // Six chunks of five bytes cover the 30-byte record. The sixth byte holds the counter in its
    // top three bits, so cnt << 5 gives 0xA0 for counter 5. The 0xEE fill shows any byte left
    // unwritten.
    for (uint8_t cnt = 0; cnt < 6; ++cnt) {
        SCOPED_TRACE(static_cast<int>(cnt));
        std::array<uint8_t, 6> chunk;
        chunk.fill(0xEE);
        extract_LICH(chunk.data(), cnt, &lsf);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(chunk[i], record[5 * cnt + i]);
        }
        EXPECT_EQ(chunk[5], static_cast<uint8_t>(cnt << 5));
        joined.insert(joined.end(), chunk.begin(), chunk.begin() + 5);
    }
    EXPECT_EQ(std::memcmp(joined.data(), record, sizeof lsf), 0);

    std::array<uint8_t, 6> chunk{};
    extract_LICH(chunk.data(), 0, &lsf);
    EXPECT_EQ(chunk[0], lsf.dst[0]);
    EXPECT_EQ(chunk[5], 0x00);
    extract_LICH(chunk.data(), 5, &lsf);
    EXPECT_EQ(chunk[3], lsf.crc[0]);
    EXPECT_EQ(chunk[4], lsf.crc[1]);
    EXPECT_EQ(chunk[5], 0xA0);
}

TEST(Lich, CountersAboveFiveWriteOnlyTheCounterByte) {
    const lsf_t lsf = numbered_record();
    struct Case {
        uint8_t cnt;
        uint8_t counter_byte;
    };
    // Above five, only byte 5 is written, with the counter's low three bits shifted up: 6 gives
    // 0xC0, 8 gives 0x00 and 255 gives 0xE0. Bytes 0 to 4 and anything past byte 5 keep 0xEE.
    for (const Case c :
         {Case{6, 0xC0}, Case{7, 0xE0}, Case{8, 0x00}, Case{9, 0x20}, Case{255, 0xE0}}) {
        SCOPED_TRACE(static_cast<int>(c.cnt));
        std::array<uint8_t, 8> chunk;
        chunk.fill(0xEE);
        extract_LICH(chunk.data(), c.cnt, &lsf);
        EXPECT_EQ(chunk, (std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, c.counter_byte, 0xEE,
                                                 0xEE}));
    }
}

TEST(Lich, UnpackGivesMostSignificantBitFirst) {
    std::array<uint8_t, 12> encoded{};
    encoded[0] = 0x80;
    encoded[11] = 0x01;
    std::array<uint8_t, 100> bits;
    bits.fill(0xEE);
    // 12 bytes become 96 bits, one per byte, with the most significant bit of byte 0 first. Bytes
    // 96 and beyond must stay 0xEE.
    unpack_LICH(bits.data(), encoded.data());
    for (size_t i = 0; i < 96; ++i) {
        EXPECT_EQ(bits[i], (i == 0 || i == 95) ? 1 : 0) << "bit " << i;
    }
    for (size_t i = 96; i < bits.size(); ++i) {
        EXPECT_EQ(bits[i], 0xEE);
    }

    for (size_t i = 0; i < encoded.size(); ++i) {
        // A varied byte pattern checks the bit order at every position, not just at the two ends.
        encoded[i] = static_cast<uint8_t>(0xA5 ^ (i * 17));
    }
    unpack_LICH(bits.data(), encoded.data());
    for (size_t i = 0; i < 96; ++i) {
        EXPECT_EQ(bits[i], (encoded[i / 8] >> (7 - i % 8)) & 1) << "bit " << i;
    }
}

}  // namespace
