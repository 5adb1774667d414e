// The receive path: demapping and frame decoding on perfect symbols, then the
// streaming receiver on whole transmissions, clean and through a channel
// with unknown gain, offset, delay and noise, fed in chunks of any size.
#include <gtest/gtest.h>

#include <zelk/receive.h>

#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "air.h"

namespace {

using namespace zelk_test;

// ---- demapping and frame decoding ------------------------------------------

TEST(DemapSymbol, HardDecisionsOfEachLevelFollowTheSymbolMap) {
    // The index's high bit gives the first soft bit and its low bit the second, and a soft value
    // of 0x8000 or more is a hard 1: index 2 must give soft[0] >= 0x8000 and soft[1] < 0x8000.
    for (unsigned index = 0; index < 4; ++index) {
        uint16_t soft[2];
        zelk_demap_symbol(static_cast<float>(symbol_map[index]), soft);
        EXPECT_EQ(soft[0] >= 0x8000, (index >> 1) == 1) << "index " << index;
        EXPECT_EQ(soft[1] >= 0x8000, (index & 1) == 1) << "index " << index;
    }
}

TEST(DemapSymbol, ConfidenceGrowsWithDistanceFromTheThresholds) {
    uint16_t near[2];
    uint16_t far[2];
    // A lower first soft value means more confidence in a 0, so 1.0, further from the threshold
    // than 0.2, must give a smaller value.
    zelk_demap_symbol(0.2f, near);
    zelk_demap_symbol(1.0f, far);
    EXPECT_LT(far[0], near[0]);  // surer of a 0 sign bit
    zelk_demap_symbol(2.1f, near);
    zelk_demap_symbol(3.0f, far);
    EXPECT_GT(far[1], near[1]);  // surer of an outer level
    // Far out of range, both soft values saturate at 0xFFFF rather than wrapping.
    zelk_demap_symbol(-40.0f, far);
    EXPECT_EQ(far[0], 0xFFFF);
    EXPECT_EQ(far[1], 0xFFFF);
    // Only the second soft bit is checked for NaN; the first is left unchecked.
    zelk_demap_symbol(std::numeric_limits<float>::quiet_NaN(), far);
    EXPECT_LT(far[1], 0x8000);  // taken as 0: an inner level
}

// The soft bits of a frame's 184 payload symbols.
std::vector<uint16_t> payload_soft_bits(const float* frame_symbols) {
    // Each payload symbol yields two soft bits, written at 2 * k, and payload symbols begin after
    // the sync symbols.
    std::vector<uint16_t> soft(ZELK_PAYLOAD_BITS);
    for (size_t k = 0; k < ZELK_PAYLOAD_SYMBOLS; ++k) {
        zelk_demap_symbol(frame_symbols[ZELK_SYNC_SYMBOLS + k], soft.data() + 2 * k);
    }
    return soft;
}

// A payload decoded from clean symbols is trusted; one from symbols half
// of which were turned over is doubted; an LSF frame goes by its CRC.
TEST(DecodeFrame, PayloadPlausibleFollowsTheDecodersMargin) {
    // One random packet payload serves for both the stream and packet frames below, each sent with
    // LICH chunk 1 and number 7.
    std::mt19937 random(22);
    const Sent sent = random_transmission(random, FRAME_PKT, 1);
    float symbols[ZELK_FRAME_SYMBOLS];
    for (const frame_t kind : {FRAME_STR, FRAME_PKT}) {
        ASSERT_EQ(send_frame(symbols, sent.payloads[0].data(), kind, &sent.lsf, 1, 7), 0);
        EXPECT_EQ(zelk_payload_plausible(kind, payload_soft_bits(symbols).data()), 1) << kind;
        // Every second symbol from the 48th payload symbol to the frame's end is negated, which
        // must take the decoder's margin below plausible.
        for (size_t k = ZELK_SYNC_SYMBOLS + 48; k < ZELK_FRAME_SYMBOLS; k += 2) {
            symbols[k] = -symbols[k];
        }
        EXPECT_EQ(zelk_payload_plausible(kind, payload_soft_bits(symbols).data()), 0) << kind;
    }
    // An LSF frame and an unknown kind, here 7, both give -1 instead of a margin verdict.
    ASSERT_EQ(send_frame(symbols, nullptr, FRAME_LSF, &sent.lsf, 0, 0), 0);
    EXPECT_EQ(zelk_payload_plausible(FRAME_LSF, payload_soft_bits(symbols).data()), -1);
    EXPECT_EQ(zelk_payload_plausible(static_cast<frame_t>(7), payload_soft_bits(symbols).data()),
              -1);
}

TEST(DecodeFrame, GivesBackWhatEachKindOfFrameCarried) {
    std::mt19937 random(21);
    const Sent sent = random_transmission(random, FRAME_PKT, 1);
    float symbols[ZELK_FRAME_SYMBOLS];
    zelk_frame_t frame{};

    // An LSF frame carries no payload, so payload_bytes must be 0 while the record and its CRC
    // check come back.
    ASSERT_EQ(send_frame(symbols, nullptr, FRAME_LSF, &sent.lsf, 0, 0), 0);
    ASSERT_EQ(zelk_decode_frame(&frame, FRAME_LSF, payload_soft_bits(symbols).data()), 0);
    EXPECT_EQ(0, std::memcmp(&frame.lsf, &sent.lsf, sizeof sent.lsf));
    EXPECT_EQ(frame.lsf_crc_ok, 1);
    EXPECT_EQ(frame.payload_bytes, 0U);

    const uint8_t* data = sent.payloads[0].data();
    // The stream frame is sent with LICH chunk 4 and number 0x8123, and the decoded chunk is
    // compared with extract_LICH of the same record and index.
    ASSERT_EQ(send_frame(symbols, data, FRAME_STR, &sent.lsf, 4, 0x8123), 0);
    ASSERT_EQ(zelk_decode_frame(&frame, FRAME_STR, payload_soft_bits(symbols).data()), 0);
    EXPECT_EQ(frame.number, 0x8123);
    // Clean symbols must need no LICH correction here and no payload correction in the packet case
    // below.
    EXPECT_EQ(frame.lich_corrected, 0);
    uint8_t chunk[ZELK_LICH_CHUNK_BYTES];
    extract_LICH(chunk, 4, &sent.lsf);
    EXPECT_EQ(0, std::memcmp(frame.lich, chunk, sizeof chunk));
    ASSERT_EQ(frame.payload_bytes, ZELK_STREAM_DATA_BYTES);
    EXPECT_EQ(0, std::memcmp(frame.payload, data, ZELK_STREAM_DATA_BYTES));

    // A packet frame is sent with no record, a chunk index of 0 and a number of 0, since it
    // carries no LICH.
    ASSERT_EQ(send_frame(symbols, data, FRAME_PKT, nullptr, 0, 0), 0);
    ASSERT_EQ(zelk_decode_frame(&frame, FRAME_PKT, payload_soft_bits(symbols).data()), 0);
    ASSERT_EQ(frame.payload_bytes, ZELK_PACKET_DATA_BYTES);
    EXPECT_EQ(0, std::memcmp(frame.payload, data, ZELK_PACKET_DATA_BYTES));
    EXPECT_EQ(frame.corrected, 0U);
}

TEST(DecodeFrame, ReportsABrokenRecordCrcAndRefusesUnknownKinds) {
    std::mt19937 random(22);
    Sent sent = random_transmission(random, FRAME_LSF, 0);
    // Flipping one CRC bit must still decode, returning 0, but with lsf_crc_ok 0, so a bad record
    // is reported rather than refused.
    sent.lsf.crc[1] ^= 1;
    float symbols[ZELK_FRAME_SYMBOLS];
    ASSERT_EQ(send_frame(symbols, nullptr, FRAME_LSF, &sent.lsf, 0, 0), 0);
    const auto soft = payload_soft_bits(symbols);
    zelk_frame_t frame{};
    ASSERT_EQ(zelk_decode_frame(&frame, FRAME_LSF, soft.data()), 0);
    EXPECT_EQ(frame.lsf_crc_ok, 0);

    // Setting number first shows that a refused kind, here 3, returns -1 and leaves the frame as
    // it was.
    frame.number = 77;
    EXPECT_EQ(zelk_decode_frame(&frame, static_cast<frame_t>(3), soft.data()), -1);
    EXPECT_EQ(frame.number, 77);
}

// ---- the receiver ----------------------------------------------------------

// Whether `events` tell exactly the transmissions in `sent`, in order: a
// start, the LSF frame, each frame with its payload (and for streams the
// record again from the LICH chunks once six have come), the end.
::testing::AssertionResult received_exactly(const std::vector<zelk_rx_event_t>& events,
                                            const std::vector<Sent>& sent) {
    size_t at = 0;
    // next consumes an event only when its kind matches; on a mismatch or at the end it returns
    // null without advancing, so the failure message keeps the offending position.
    auto next = [&](zelk_rx_event_kind_t kind) -> const zelk_rx_event_t* {
        if (at >= events.size() || events[at].kind != kind) {
            return nullptr;
        }
        return &events[at++];
    };
    for (size_t t = 0; t < sent.size(); ++t) {
        std::ostringstream where;
        where << "transmission " << t << ", event " << at << ": ";
        if (next(ZELK_RX_START) == nullptr) {
            return ::testing::AssertionFailure() << where.str() << "no start";
        }
        const auto* lsf = next(ZELK_RX_FRAME);
        if (lsf == nullptr || lsf->frame.kind != FRAME_LSF || lsf->ok != 1 ||
            std::memcmp(&lsf->frame.lsf, &sent[t].lsf, sizeof(lsf_t)) != 0) {
            return ::testing::AssertionFailure() << where.str() << "LSF frame missing or wrong";
        }
        const auto& payloads = sent[t].payloads;
        for (size_t f = 0; f < payloads.size(); ++f) {
            const auto* frame = next(ZELK_RX_FRAME);
            if (frame == nullptr || frame->frame.kind != sent[t].kind || frame->ok != 1 ||
                frame->frame.payload_bytes != payloads[f].size() ||
                std::memcmp(frame->frame.payload, payloads[f].data(), payloads[f].size()) != 0) {
                return ::testing::AssertionFailure() << where.str() << "frame " << f << " wrong";
            }
            // A stream frame's number is checked against stream_number of its position and the
            // transmission's frame count, so each frame's number is tested, not just its payload.
            if (sent[t].kind == FRAME_STR &&
                frame->frame.number != stream_number(f, payloads.size())) {
                return ::testing::AssertionFailure() << where.str() << "frame " << f << " number";
            }
            // The record rebuilt from LICH chunks must follow right after frame ZELK_LICH_CHUNKS -
            // 1; streams shorter than that and packet transmissions expect none.
            if (sent[t].kind == FRAME_STR && f + 1 == ZELK_LICH_CHUNKS) {
                const auto* lich = next(ZELK_RX_LICH_LSF);
                if (lich == nullptr || lich->lsf_crc_ok != 1 ||
                    std::memcmp(&lich->lsf, &sent[t].lsf, sizeof(lsf_t)) != 0) {
                    return ::testing::AssertionFailure() << where.str() << "no record from LICH";
                }
            }
        }
        if (next(ZELK_RX_END) == nullptr) {
            return ::testing::AssertionFailure() << where.str() << "no end";
        }
    }
    // Events left over after all transmissions matched also fail, so extra or repeated reports are
    // caught.
    if (at != events.size()) {
        return ::testing::AssertionFailure()
               << events.size() - at << " events more than sent, first of kind " << events[at].kind;
    }
    return ::testing::AssertionSuccess();
}

struct CleanCase {
    unsigned sps;
    double rolloff;
    size_t chunk;
};

class CleanReception : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanReception, EveryFrameComesBackInChunksOfAnySize) {
    const auto [sps, rolloff, chunk] = GetParam();
    // The seed mixes sps and chunk so each case sends different data: sps 10 with chunk 999 gives
    // seed 1999, and with chunk 4096 gives seed 5096.
    std::mt19937 random(sps * 100 + chunk);
    // The stream has 7 frames, enough to deliver every LICH chunk and so the record event; the
    // LSF-only transmission checks a start and end with no data frames.
    const std::vector<Sent> sent{random_transmission(random, FRAME_STR, 7),
                                 random_transmission(random, FRAME_PKT, 2),
                                 random_transmission(random, FRAME_LSF, 0)};
    std::vector<float> samples;
    for (const auto& transmission : sent) {
        const auto shaped = shape(transmission_symbols(transmission), sps, rolloff);
        samples.insert(samples.end(), shaped.begin(), shaped.end());
        // The pause is 37 symbols long, written as zero samples after shaping, so the receiver
        // must detect each end and find the next preamble.
        samples.insert(samples.end(), 37 * sps, 0.0f);  // a pause between transmissions
    }
    EXPECT_TRUE(received_exactly(receive(samples, sps, rolloff, chunk), sent));
}

// The cases run from 1 to 64 samples per symbol and from single-sample chunks to a chunk of
// 100000; the names stay unique because each pair of sps and rolloff differs in chunk.
INSTANTIATE_TEST_SUITE_P(ShapesAndChunks, CleanReception,
                         ::testing::Values(CleanCase{1, 0.5, 1}, CleanCase{1, 0.5, 1000},
                                           CleanCase{2, 0.5, 3}, CleanCase{3, 0.35, 64},
                                           CleanCase{4, 0.2, 1}, CleanCase{10, 0.5, 4096},
                                           CleanCase{10, 1.0, 999}, CleanCase{64, 0.5, 100000}),
                         [](const auto& info) {
                             // The rolloff is named as a truncated percentage, so 0.5 becomes 50
                             // and 1.0 becomes 100.
                             return "sps" + std::to_string(info.param.sps) + "_rolloff" +
                                    std::to_string(static_cast<int>(info.param.rolloff * 100)) +
                                    "_chunk" + std::to_string(info.param.chunk);
                         });

struct ChannelCase {
    unsigned sps;
    double gain;
    double offset;
    size_t delay;
    uint32_t seed;
};

class NoisyReception : public ::testing::TestWithParam<ChannelCase> {};

// At 15 dB symbol SNR, whatever the gain, offset and delay, every frame of
// every transmission is exact.
TEST_P(NoisyReception, EveryFrameExactAtFifteenDecibels) {
    const auto c = GetParam();
    std::mt19937 random(c.seed);
    // The stream has 12 frames, so the LICH record event is expected; unlike the clean test, both
    // transmissions are shaped as one symbol run with no pause between them.
    const std::vector<Sent> sent{random_transmission(random, FRAME_STR, 12),
                                 random_transmission(random, FRAME_PKT, 6)};
    std::vector<float> symbols;
    for (const auto& transmission : sent) {
        const auto part = transmission_symbols(transmission);
        symbols.insert(symbols.end(), part.begin(), part.end());
    }
    Channel channel;
    channel.gain = c.gain;
    channel.offset = c.offset;
    channel.delay = c.delay;
    channel.after = 500;
    channel.snr_db = 15.0;
    channel.sps = c.sps;
    channel.seed = c.seed;
    // All noisy cases use rolloff 0.5 and chunks of 512 samples, so only the channel and sps vary.
    const auto samples = through_channel(shape(symbols, c.sps, 0.5), channel);
    EXPECT_TRUE(received_exactly(receive(samples, c.sps, 0.5, 512), sent));
}

INSTANTIATE_TEST_SUITE_P(
    GainOffsetDelay, NoisyReception,
    ::testing::Values(ChannelCase{10, 0.3, 0.5, 12345, 1}, ChannelCase{10, 3.0, -2.0, 777, 2},
                      ChannelCase{10, 1.0, 0.0, 3, 3}, ChannelCase{4, 0.7, 0.1, 5001, 4},
                      ChannelCase{2, 2.2, -0.4, 901, 5}, ChannelCase{1, 1.6, 0.9, 77, 6},
                      ChannelCase{64, 0.45, 0.05, 40000, 7}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) {
        // Each case has its own seed, which keeps the names unique even where sps repeats.
        return "sps" + std::to_string(info.param.sps) + "_seed" + std::to_string(info.param.seed);
    });

struct ClockCase {
    double ppm;
    double offset_drift;  // per sample
    uint32_t seed;
};

class ClockReception : public ::testing::TestWithParam<ClockCase> {};

// The sender's clock runs off the receiver's by up to 1000 ppm (and 3000,
// for a margin) and its frequency error drifts the offset: at 15 dB every
// frame of a stream transmission (2 s, the clocks drifting apart by a fifth
// of a symbol per frame at 1000 ppm), a packet one and LSF frames alone is
// exact.
TEST_P(ClockReception, EveryFrameExactThroughAClockOffsetAndADriftingOffset) {
    const auto c = GetParam();
    std::mt19937 random(c.seed);
    // The 50-frame stream gives a long run over which the clock drift builds up, and the 6
    // LSF-only transmissions each need a fresh lock from the preamble alone.
    std::vector<Sent> sent{random_transmission(random, FRAME_STR, 50),
                           random_transmission(random, FRAME_PKT, 10)};
    // The LSF frame alone has only the preamble to take the clock from.
    for (int i = 0; i < 6; ++i) {
        sent.push_back(random_transmission(random, FRAME_LSF, 0));
    }
    std::vector<float> symbols;
    for (const auto& transmission : sent) {
        const auto part = transmission_symbols(transmission);
        symbols.insert(symbols.end(), part.begin(), part.end());
        // The 50-symbol pauses go in before shaping, so they are stretched by the same clock
        // offset as the data.
        symbols.insert(symbols.end(), 50, 0.0f);  // a pause between transmissions
    }
    Channel channel;
    channel.gain = 0.8;
    channel.offset = -0.5;
    channel.offset_drift = c.offset_drift;
    channel.delay = 333;
    channel.after = 500;
    channel.snr_db = 15.0;
    channel.sps = 10;
    channel.seed = c.seed;
    // shape_at_clock applies the sender's ppm error while the receiver is still told exactly 10
    // samples per symbol, so the timing must be tracked.
    const auto samples = through_channel(shape_at_clock(symbols, 10, 0.5, c.ppm), channel);
    EXPECT_TRUE(received_exactly(receive(samples, 10, 0.5, 4096), sent));
}

// The names work as follows: 1000 ppm with no drift gives plus1000ppm, and -1000 ppm with drift
// gives minus1000ppm_drifting; each case yields a distinct name.
INSTANTIATE_TEST_SUITE_P(PpmAndDrift, ClockReception,
                         ::testing::Values(ClockCase{0.0, 0.0, 1}, ClockCase{1000.0, 0.0, 2},
                                           ClockCase{-1000.0, 0.0, 3}, ClockCase{300.0, 2e-5, 4},
                                           ClockCase{-1000.0, -2e-5, 5}, ClockCase{3000.0, 0.0, 6},
                                           ClockCase{-3000.0, 1e-5, 7}),
                         [](const auto& info) {
                             const auto& c = info.param;
                             return std::string(c.ppm < 0 ? "minus" : "plus") +
                                    std::to_string(static_cast<int>(std::abs(c.ppm))) + "ppm" +
                                    (c.offset_drift != 0 ? "_drifting" : "");
                         });

struct SpsCase {
    unsigned sps;
    double rolloff;
    double ppm;
    double snr_db;
};

class FindSps : public ::testing::TestWithParam<SpsCase> {};

// The samples per symbol come back from a transmission's preamble, shaped
// or plain, through noise and a clock offset, with noise before it.
TEST_P(FindSps, TellsTheSamplesPerSymbolFromThePreamble) {
    const auto c = GetParam();
    // The seed is the sps, so each case sends a different three-frame stream.
    std::mt19937 random(c.sps);
    const auto symbols = transmission_symbols(random_transmission(random, FRAME_STR, 3));
    Channel channel;
    channel.gain = 0.6;
    channel.offset = 0.4;
    channel.delay = 3000;
    channel.snr_db = c.snr_db;
    channel.sps = c.sps;
    // At sps 1 the plain shape is used and ppm is not applied; every sps-1 case has a ppm of 0
    // anyway.
    const auto samples =
        through_channel(c.sps == 1 ? shape(symbols, 1, c.rolloff)
                                   : shape_at_clock(symbols, c.sps, c.rolloff, c.ppm),
                        channel);
    // The 3000 samples of delay put noise before the preamble, so detection must not lock onto it.
    EXPECT_EQ(zelk_find_sps(samples.data(), samples.size()), c.sps);
}

// Two cases share sps 10 and differ in rolloff, which the name includes to keep them apart.
INSTANTIATE_TEST_SUITE_P(Shapes, FindSps,
                         ::testing::Values(SpsCase{1, 0.5, 0, 15}, SpsCase{2, 0.5, 0, 15},
                                           SpsCase{3, 0.2, 0, 10}, SpsCase{4, 0.35, -1000, 15},
                                           SpsCase{5, 0.5, 0, 8}, SpsCase{9, 0.5, 300, 15},
                                           SpsCase{10, 0.5, 1000, 12}, SpsCase{10, 1.0, 0, 15},
                                           SpsCase{20, 0.5, -1000, 15}, SpsCase{64, 0.5, 1000, 15}),
                         [](const auto& info) {
                             return "sps" + std::to_string(info.param.sps) + "_rolloff" +
                                    std::to_string(static_cast<int>(info.param.rolloff * 100));
                         });

TEST(FindSpsWithout, NoPreambleNoAnswer) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> samples(50000);
    for (float& sample : samples) {
        sample = noise(random);
    }
    // Neither Gaussian noise nor a constant level may be reported as any sps; 0 means no answer.
    EXPECT_EQ(zelk_find_sps(samples.data(), samples.size()), 0U);
    std::fill(samples.begin(), samples.end(), 0.25f);
    EXPECT_EQ(zelk_find_sps(samples.data(), samples.size()), 0U);
    // Data frames alone, shaped, without their preamble.
    const auto symbols = transmission_symbols(random_transmission(random, FRAME_PKT, 20));
    // subspan drops the preamble symbols, so only data frames are shaped, and their content must
    // not be mistaken for a preamble.
    const auto shaped = shape(std::span(symbols).subspan(ZELK_PREAMBLE_SYMBOLS), 10, 0.5);
    EXPECT_EQ(zelk_find_sps(shaped.data(), shaped.size()), 0U);
    // A null pointer or a length of 0 must also give 0.
    EXPECT_EQ(zelk_find_sps(nullptr, 10), 0U);
    EXPECT_EQ(zelk_find_sps(samples.data(), 0), 0U);
}

TEST(Receiver, ReportsATransmissionCutShortAsLost) {
    std::mt19937 random(31);
    const Sent sent = random_transmission(random, FRAME_PKT, 4);
    auto samples = shape(transmission_symbols(sent), 10, 0.5);
    // Keep the preamble, the LSF frame, two packet frames and part of the third.
    samples.resize((192 * 4 + 100) * 10);
    const auto events = receive(samples, 10, 0.5, 4096);
    // The five events are start, LSF frame, packet frames 0 and 1, then lost in place of an end.
    ASSERT_EQ(events.size(), 5U);
    EXPECT_EQ(events[0].kind, ZELK_RX_START);
    EXPECT_EQ(events[1].frame.kind, FRAME_LSF);
    // events[3] is the second packet frame, checked against payloads[1] over its first 26 bytes.
    EXPECT_EQ(0, std::memcmp(events[3].frame.payload, sent.payloads[1].data(), 26));
    EXPECT_EQ(events[4].kind, ZELK_RX_LOST);
}

TEST(Receiver, ReportsWhereEachPartStarts) {
    std::mt19937 random(32);
    const Sent sent = random_transmission(random, FRAME_STR, 2);
    Channel channel;
    channel.delay = 1234;
    channel.snr_db = 20;
    channel.sps = 10;
    const auto samples = through_channel(shape(transmission_symbols(sent), 10, 0.5), channel);
    // Chunks of 100 samples mean each boundary lands at an arbitrary point in the 1920-sample
    // frames.
    const auto events = receive(samples, 10, 0.5, 100);
    ASSERT_EQ(events.size(), 5U);
    // Preamble, LSF frame, two stream frames, end: 192 symbols of 10 samples each.
    for (size_t i = 0; i < events.size(); ++i) {
        // Each event is one frame after the last: the third, at i = 2, must be within one sample
        // of 1234 + 3840 = 5074, and the end at 1234 + 7680 = 8914.
        EXPECT_NEAR(static_cast<double>(events[i].sample), 1234.0 + 1920.0 * i, 1.0) << i;
    }
    // The second stream frame, events[3], must report frame_index 2.
    EXPECT_EQ(events[3].frame_index, 2U);
}

TEST(Receiver, FindsNothingInNoiseOrSilence) {
    // 100000 zeros must give no events at all.
    std::vector<float> silence(100000, 0.0f);
    EXPECT_TRUE(receive(silence, 10, 0.5, 4096).empty());
    Channel channel;
    channel.delay = 300000;
    channel.snr_db = 0;
    channel.sps = 10;
    // An empty symbol list passed through a channel with 300000 samples of delay at 0 dB gives
    // samples with no transmission in them, which must also give no events.
    const auto noise = through_channel({}, channel);
    EXPECT_TRUE(receive(noise, 10, 0.5, 4096).empty());
    std::vector<float> wild{1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    wild.resize(5000, 1e30f);
    // Huge, infinite and NaN samples at sps 2, fed in chunks of 7, must produce no event.
    EXPECT_TRUE(receive(wild, 2, 0.5, 7).empty());
}

TEST(Receiver, RefusesSettingsOutsideItsRange) {
    const auto handler = [](const zelk_rx_event_t*, void*) {};
    struct Case {
        uint32_t sps;
        float rolloff;
        bool made;
    };
    // The table accepts sps from 1 to 64 and refuses 0 and 65; a rolloff of 0 is accepted at sps 1
    // but refused at sps 10, as are 1.5 and NaN.
    for (const Case c : {Case{0, 0.5f, false}, Case{1, 0.0f, true}, Case{2, 0.5f, true},
                         Case{64, 1.0f, true}, Case{65, 0.5f, false}, Case{10, 0.0f, false},
                         Case{10, 1.5f, false}, Case{10, NAN, false}}) {
        zelk_rx_t* rx = zelk_rx_new(c.sps, c.rolloff, handler, nullptr);
        EXPECT_EQ(rx != nullptr, c.made) << c.sps << " " << c.rolloff;
        // zelk_rx_free is called whether or not the receiver was made, so it receives nullptr for
        // each refused case.
        zelk_rx_free(rx);
    }
    // A null handler is refused even with settings that are otherwise accepted.
    EXPECT_EQ(zelk_rx_new(10, 0.5f, nullptr, nullptr), nullptr);
}

}  // namespace
