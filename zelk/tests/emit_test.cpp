// Symbol emission: preamble, sync word, payload, end of transmission and whole
// frames, including the frames that send_frame refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "c_calls.h"
#include "coding/coding.h"
#include "decoder.h"
#include "phy/rrc.h"
#include "phy/shaper.h"

namespace {

using zelk_test::conv_decode_bytes;
using zelk_test::decode_LICH;
using zelk_test::frame_encoded_bits;

// Not a symbol level, so an unwritten position cannot pass as emitted.
constexpr float SENTINEL = 1234.5f;

// A symbol stream with room to spare, filled with a sentinel so that stray
// writes show.
struct Stream : ::testing::Test {
    std::array<float, 512> out{};
    uint32_t cnt = 0;
    void SetUp() override { out.fill(SENTINEL); }

    void expect_untouched(size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i) {
            ASSERT_EQ(out[i], SENTINEL) << "position " << i << " written";
        }
    }
    // Level of a dibit as the library maps it.
    float map(unsigned dibit) const { return static_cast<float>(symbol_map[dibit]); }
};

using Preamble = Stream;

// 192 symbols written from the counter's value, alternating from +3. The counter moves from 10 to
// 202.
TEST_F(Preamble, LsfAlternatesFromPlusThreeAtTheCounter) {
    cnt = 10;
    send_preamble(out.data(), &cnt, PREAM_LSF);
    EXPECT_EQ(cnt, 202U);
    for (size_t i = 10; i < 202; ++i) {
        ASSERT_EQ(out[i], (i - 10) % 2 == 0 ? 3.0f : -3.0f) << i;
    }
    expect_untouched(0, 10);
    expect_untouched(202, out.size());
}

TEST_F(Preamble, BertStartsWithMinusThreeAndOtherKindsLikeLsf) {
    cnt = 10;
    send_preamble(out.data(), &cnt, PREAM_BERT);
    EXPECT_EQ(out[10], -3.0f);
    EXPECT_EQ(out[11], 3.0f);
    EXPECT_EQ(out[201], 3.0f);
    EXPECT_EQ(cnt, 202U);

    std::array<float, 192> lsf_kind{};
    uint32_t lsf_cnt = 0;
    send_preamble(lsf_kind.data(), &lsf_cnt, PREAM_LSF);
    // Kinds other than BERT, including out-of-range ints passed through the C wrapper, give the
    // LSF preamble.
    for (int kind : {2, 7, -1}) {
        std::array<float, 192> other{};
        uint32_t other_cnt = 0;
        c_send_preamble(other.data(), &other_cnt, kind);
        EXPECT_EQ(other, lsf_kind) << "kind " << kind;
        EXPECT_EQ(other_cnt, 192U);
    }
}

using Syncword = Stream;

// Symbol k takes bits 15-2k and 14-2k of the word, with the higher bit as the dibit's high bit.
// For example, 0x1B1E is 00 01 10 11 00 01 11 10, which gives 0,1,2,3,0,1,3,2.
TEST_F(Syncword, TwoBitsPerSymbolMostSignificantFirst) {
    struct Case {
        uint16_t word;
        std::array<unsigned, 8> dibits;
    };
    const std::array<Case, 4> cases{{
        {0x0000, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFFFF, {3, 3, 3, 3, 3, 3, 3, 3}},
        {0x4000, {1, 0, 0, 0, 0, 0, 0, 0}},
        {0x1B1E, {0, 1, 2, 3, 0, 1, 3, 2}},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        cnt = 3;
        send_syncword(out.data(), &cnt, c.word);
        EXPECT_EQ(cnt, 11U);
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(out[3 + i], map(c.dibits[i])) << "symbol " << i;
        }
    }
    expect_untouched(0, 3);
    expect_untouched(11, out.size());
}

using Data = Stream;

// Dibit is 2 * first + second, so i % 4 gives every level in turn. 368 bits become 184 symbols,
// and the counter moves from 5 to 189.
TEST_F(Data, EarlierBitOfEachPairIsMoreSignificant) {
    std::array<uint8_t, 368> bits{};
    for (size_t i = 0; i < 184; ++i) {
        const unsigned dibit = i % 4;
        bits[2 * i] = static_cast<uint8_t>(dibit >> 1);
        bits[2 * i + 1] = static_cast<uint8_t>(dibit & 1);
    }
    cnt = 5;
    send_data(out.data(), &cnt, bits.data());
    EXPECT_EQ(cnt, 189U);
    for (size_t i = 0; i < 184; ++i) {
        ASSERT_EQ(out[5 + i], map(i % 4)) << "symbol " << i;
    }
    expect_untouched(0, 5);
    expect_untouched(189, out.size());
}

TEST_F(Data, NonZeroBytesCountAsOneBits) {
    std::array<uint8_t, 368> bits{};
    // Byte 0 is non-zero and byte 1 is zero, so the pair is (1, 0), dibit 2. Bytes 2 and 3 give
    // (0, 1), dibit 1. The next pair is all zero, dibit 0.
    bits[0] = 0xFF;  // symbol 0: pair (1, 0)
    bits[3] = 2;     // symbol 1: pair (0, 1)
    send_data(out.data(), &cnt, bits.data());
    EXPECT_EQ(out[0], map(2));
    EXPECT_EQ(out[1], map(1));
    EXPECT_EQ(out[2], map(0));
}

using Eot = Stream;

TEST_F(Eot, RepeatsThePattern24Times) {
    // The 8-symbol eot_symbols pattern is repeated 24 times, 192 symbols.
    send_eot(out.data(), &cnt);
    EXPECT_EQ(cnt, 192U);
    for (size_t i = 0; i < 192; ++i) {
        ASSERT_EQ(out[i], eot_symbols[i % 8]) << i;
    }
    for (size_t i = 0; i < 192; i += 8) {
        EXPECT_EQ(out[i], eot_symbols[0]);
    }
    expect_untouched(192, out.size());
}

// Preamble at 0 to 191, sync word at 192 to 199, data at 200 to 383. out[191] is -3 because the
// LSF preamble starts at +3 on an even index. out[192] comes from the sync word's top two bits.
TEST_F(Stream, EmittersAppendOneAfterAnother) {
    std::array<uint8_t, 368> bits{};
    send_preamble(out.data(), &cnt, PREAM_LSF);
    send_syncword(out.data(), &cnt, SYNC_PKT);
    send_data(out.data(), &cnt, bits.data());
    EXPECT_EQ(cnt, 192U + 8U + 184U);
    EXPECT_EQ(out[191], -3.0f);
    EXPECT_EQ(out[192], map(SYNC_PKT >> 14));
    EXPECT_EQ(out[383], map(0));
    expect_untouched(384, out.size());
}

// ---------------------------------------------------------------------------
// Whole frames

lsf_t sample_record() {
    // A valid record with its CRC stored high byte first.
    lsf_t lsf{};
    EXPECT_EQ(encode_callsign_bytes(lsf.dst, "@ALL"), 0);
    EXPECT_EQ(encode_callsign_bytes(lsf.src, "AB1CD"), 0);
    lsf.type[1] = 0x05;
    for (size_t i = 0; i < sizeof lsf.meta; ++i) {
        lsf.meta[i] = static_cast<uint8_t>(0x30 + 7 * i);
    }
    const uint16_t crc = LSF_CRC(&lsf);
    lsf.crc[0] = static_cast<uint8_t>(crc >> 8);
    lsf.crc[1] = static_cast<uint8_t>(crc);
    return lsf;
}

std::array<uint8_t, 26> sample_data() {
    std::array<uint8_t, 26> data{};
    for (size_t i = 0; i < data.size(); ++i) {
        // Varied bytes, so a byte swapped or lost in the frame shows.
        data[i] = static_cast<uint8_t>(0xC3 ^ (i * 29));
    }
    return data;
}

struct Frame : Stream {
    lsf_t lsf = sample_record();
    std::array<uint8_t, 26> data = sample_data();

    // A frame is 8 sync symbols followed by 184 payload symbols.
    std::span<const float> payload() const { return std::span<const float>(out).subspan(8, 184); }

    void expect_frame_shape(uint16_t sync) {
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(out[i], map((sync >> (14 - 2 * i)) & 3U)) << "sync symbol " << i;
        }
        for (size_t i = 8; i < 192; ++i) {
            // Only levels of magnitude 1 or 3 may appear.
            ASSERT_TRUE(std::abs(out[i]) == 1.0f || std::abs(out[i]) == 3.0f) << "position " << i;
        }
        expect_untouched(192, out.size());
    }
};

TEST_F(Frame, LsfFrameCarriesTheRecord) {
    // send_frame writes from out[0] and is never given the counter.
    cnt = 77;  // the caller's counter plays no part and is not changed
    ASSERT_EQ(send_frame(out.data(), nullptr, FRAME_LSF, &lsf, 0, 0), 0);
    EXPECT_EQ(cnt, 77U);
    expect_frame_shape(SYNC_LSF);

    const auto encoded = frame_encoded_bits(payload());
    ASSERT_TRUE(encoded.has_value());
    // The whole 30-byte record, 240 input bits, is decoded from all 368 encoded bits.
    const auto decoded = conv_decode_bytes(*encoded, 8 * sizeof(lsf_t));
    ASSERT_EQ(decoded.size(), sizeof(lsf_t));
    EXPECT_EQ(std::memcmp(decoded.data(), &lsf, sizeof lsf), 0);
}

TEST_F(Frame, StreamFrameCarriesLichChunkFrameNumberAndData) {
    for (uint8_t lich_cnt = 0; lich_cnt < 6; ++lich_cnt) {
        SCOPED_TRACE(static_cast<int>(lich_cnt));
        out.fill(SENTINEL);
        // For example, counter 2 gives frame number 0x8222, with the top bit set.
        const uint16_t fn = static_cast<uint16_t>(0x8000 | (lich_cnt * 0x111));
        ASSERT_EQ(send_frame(out.data(), data.data(), FRAME_STR, &lsf, lich_cnt, fn), 0);
        expect_frame_shape(SYNC_STR);

        const auto encoded = frame_encoded_bits(payload());
        ASSERT_TRUE(encoded.has_value());
        std::array<uint8_t, 12> lich{};
        // The first 96 encoded bits are the Golay-coded LICH, packed most significant first into
        // 12 bytes. The rest codes the frame number and data.
        for (size_t i = 0; i < 96; ++i) {
            lich[i / 8] = static_cast<uint8_t>(lich[i / 8] | ((*encoded)[i] << (7 - i % 8)));
        }
        std::array<uint8_t, 6> chunk{};
        extract_LICH(chunk.data(), lich_cnt, &lsf);
        EXPECT_EQ(decode_LICH(lich), chunk);

        // 16 frame-number bits come first, then the data bits.
        const auto stream =
            conv_decode_bytes(std::span(*encoded).subspan(96), 16 + 8 * ZELK_STREAM_DATA_BYTES);
        ASSERT_EQ(stream.size(), 2U + ZELK_STREAM_DATA_BYTES);
        EXPECT_EQ(stream[0], fn >> 8);
        EXPECT_EQ(stream[1], fn & 0xFF);
        EXPECT_TRUE(std::equal(stream.begin() + 2, stream.end(), data.begin()));
    }
}

TEST_F(Frame, PacketFrameCarriesData) {
    ASSERT_EQ(send_frame(out.data(), data.data(), FRAME_PKT, nullptr, 0, 0), 0);
    expect_frame_shape(SYNC_PKT);
    const auto encoded = frame_encoded_bits(payload());
    ASSERT_TRUE(encoded.has_value());
    const auto decoded = conv_decode_bytes(*encoded, 8 * ZELK_PACKET_DATA_BYTES);
    // Both ranges are given, so the decoded length must equal the 26 sample bytes.
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), data.begin(), data.end()));
}

// An LSF frame ignores data, counter and frame number; a packet frame ignores record, counter and
// frame number.
TEST_F(Frame, UnusedArgumentsDoNotChangeTheFrame) {
    ASSERT_EQ(send_frame(out.data(), nullptr, FRAME_LSF, &lsf, 0, 0), 0);
    const auto lsf_frame = out;
    ASSERT_EQ(send_frame(out.data(), data.data(), FRAME_LSF, &lsf, 200, 0xFFFF), 0);
    EXPECT_EQ(out, lsf_frame);

    ASSERT_EQ(send_frame(out.data(), data.data(), FRAME_PKT, nullptr, 0, 0), 0);
    const auto packet_frame = out;
    ASSERT_EQ(send_frame(out.data(), data.data(), FRAME_PKT, &lsf, 250, 0x1234), 0);
    EXPECT_EQ(out, packet_frame);
}

// Changing only the counter, or only the frame number, must change the emitted symbols.
TEST_F(Frame, StreamFramesDifferByLichCounterAndFrameNumber) {
    ASSERT_EQ(send_frame(out.data(), data.data(), FRAME_STR, &lsf, 0, 0), 0);
    const auto first = out;
    ASSERT_EQ(send_frame(out.data(), data.data(), FRAME_STR, &lsf, 1, 0), 0);
    EXPECT_NE(out, first);
    ASSERT_EQ(send_frame(out.data(), data.data(), FRAME_STR, &lsf, 0, 1), 0);
    EXPECT_NE(out, first);
}

TEST_F(Frame, RefusedFramesWriteNothing) {
    struct Case {
        int kind;
        uint8_t lich_cnt;
    };
    // Stream counters above 5 and kinds outside the enumerators are refused with -1. The C wrapper
    // passes the kind as an int, and nothing in the buffer is written.
    for (const Case c : {Case{FRAME_STR, 6}, Case{FRAME_STR, 7}, Case{FRAME_STR, 255}, Case{3, 0},
                         Case{7, 0}, Case{-1, 0}, Case{0x100, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.kind << " counter " << static_cast<int>(c.lich_cnt));
        EXPECT_EQ(c_send_frame(out.data(), data.data(), c.kind, &lsf, c.lich_cnt, 1), -1);
        expect_untouched(0, out.size());
    }
}

// A kind is read as an int: any value a C caller passes, and any a C++ caller
// converts, is a valid kind, so reading one outside the enumerators (as the
// refusal and preamble cases above do) is defined behaviour in the library.
template <typename Kind>
concept holds_any_int = requires(int value) { Kind{value}; };

TEST(Kinds, EveryIntIsAValidKind) {
    EXPECT_TRUE(holds_any_int<pream_t>);
    EXPECT_TRUE(holds_any_int<frame_t>);
    std::array<float, 192> other{};
    std::array<float, 192> lsf_kind{};
    uint32_t other_cnt = 0;
    uint32_t lsf_cnt = 0;
    // Preamble kind 5 gives the LSF preamble. Frame kind 5 is refused even with null data and
    // record.
    send_preamble(other.data(), &other_cnt, static_cast<pream_t>(5));
    send_preamble(lsf_kind.data(), &lsf_cnt, PREAM_LSF);
    EXPECT_EQ(other, lsf_kind);
    EXPECT_EQ(send_frame(other.data(), nullptr, static_cast<frame_t>(5), nullptr, 0, 0), -1);
}

TEST(LsfLayout, SameSizeFromC) {
    // The record layout the C side sees is 30 bytes: 28 covered by the CRC plus 2 CRC bytes.
    EXPECT_EQ(c_lsf_size(), 30U);
}

// The shaper pushed a few symbols at a time is the filter's whole
// convolution, and no sequence of levels drives a sample past the largest
// level times the peak gain, which the worst sequence reaches.
TEST(Shaper, IsTheConvolutionInPiecesAndStaysWithinItsPeakGain) {
    // Pieces of three symbols split 40 as 13 pieces plus one. The output must equal a direct
    // convolution, with symbol k added at sample k * sps. finish must add RRC_SPAN_SYMBOLS * sps
    // samples of tail.
    for (const unsigned sps : {2U, 5U, 10U}) {
        const auto taps = zelk::phy::rrc_taps(sps, 0.5);
        std::vector<float> symbols(40);
        for (size_t k = 0; k < symbols.size(); ++k) {
            symbols[k] = static_cast<float>(symbol_map[(k * 7 + k / 3) % 4]);
        }
        zelk::phy::Shaper shaper(sps, 0.5);
        std::vector<float> pieces;
        for (size_t at = 0; at < symbols.size(); at += 3) {
            shaper.push(std::span(symbols).subspan(at, std::min<size_t>(3, symbols.size() - at)),
                        pieces);
        }
        shaper.finish(pieces);
        ASSERT_EQ(pieces.size(), (symbols.size() + zelk::phy::RRC_SPAN_SYMBOLS) * sps);
        std::vector<double> whole(pieces.size(), 0.0);
        for (size_t k = 0; k < symbols.size(); ++k) {
            for (size_t i = 0; i < taps.size(); ++i) {
                whole[k * sps + i] += symbols[k] * taps[i];
            }
        }
        for (size_t i = 0; i < whole.size(); ++i) {
            ASSERT_NEAR(pieces[i], whole[i], 1e-5) << sps << " " << i;
        }
        // One call to shape must match the pieced output sample for sample.
        EXPECT_EQ(zelk::phy::shape(symbols, sps, 0.5), pieces) << sps;

        // The worst sequence: each symbol at +3 or -3 with its tap's sign.
        const double peak = zelk::phy::rrc_peak_gain(sps, 0.5);
        EXPECT_NEAR(peak, 1.46, 0.01) << sps;
        double largest = 0.0;
        // For each phase, the taps at phase, phase + sps and so on are given symbols of their own
        // sign. Inserting at the front reverses them, so the last symbol meets the tap at `phase`.
        // At one sample every product is then positive, for a total of 3 times the sum of those
        // taps' magnitudes.
        for (size_t phase = 0; phase < sps; ++phase) {
            std::vector<float> worst;
            for (size_t tap = phase; tap < taps.size(); tap += sps) {
                worst.insert(worst.begin(), taps[tap] < 0 ? -3.0f : 3.0f);
            }
            const auto samples = zelk::phy::shape(worst, sps, 0.5);
            for (float sample : samples) {
                EXPECT_LE(std::abs(sample), 3.0 * peak + 1e-5);
                largest = std::max(largest, static_cast<double>(std::abs(sample)));
            }
        }
        EXPECT_NEAR(largest, 3.0 * peak, 1e-5) << sps;
    }
    // At one sample per symbol the peak gain is exactly 1.
    EXPECT_EQ(zelk::phy::rrc_peak_gain(1, 0.5), 1.0);
}

}  // namespace
