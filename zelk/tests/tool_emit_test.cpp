// Console tests of zelk-tool: emit, the parts of a transmission, what its frames
// carry, the sample formats and the shaping filter.
#include "tool_runner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <string>

#include "coding/coding.h"
#include "decoder.h"

namespace {

using namespace zelk_test;

// Splits a 16-bit sync word into 8 symbols, two bits at a time from the most significant pair
// down, each pair mapped through symbol_map.
std::vector<float> sync_symbols(uint16_t word) {
    std::vector<float> symbols;
    for (int shift = 14; shift >= 0; shift -= 2) {
        symbols.push_back(static_cast<float>(symbol_map[(word >> shift) & 3]));
    }
    return symbols;
}

// The length check comes first, so a sync word that would run past the end gives false instead of
// reading out of range.
bool sync_at(const std::vector<float>& symbols, size_t position, uint16_t word) {
    const auto expected = sync_symbols(word);
    return position + expected.size() <= symbols.size() &&
           std::equal(expected.begin(), expected.end(),
                      symbols.begin() + static_cast<ptrdiff_t>(position));
}

struct EmitShape {
    const char* option;  // --stream, --packet or nothing
    size_t payload_bytes;
    const char* frames;  // --frames value, or nothing
    size_t expected_frames;
};

TEST_F(ToolTest, EmitWritesTheExactSymbolsOfEachPart) {
    // Payload sizes straddle one frame's capacity: 16 and 17 stream bytes give 1 and 2 frames, 26
    // and 27 packet bytes the same. --frames sets the count outright, even for an empty payload.
    // With no option, only the link setup frame is sent.
    const std::array<EmitShape, 8> shapes{{
        {nullptr, 0, nullptr, 0},
        {"--stream", 1, nullptr, 1},
        {"--stream", 16, nullptr, 1},
        {"--stream", 17, nullptr, 2},
        {"--stream", 0, "4", 4},
        {"--packet", 26, nullptr, 1},
        {"--packet", 27, nullptr, 2},
        {"--packet", 10, "3", 3},
    }};
    for (const auto& shape : shapes) {
        write_file(path("payload"), random_bytes(shape.payload_bytes, 7));
        std::vector<std::string> args{"--src", "N0CALL", "--dst", "@ALL"};
        if (shape.option != nullptr) {
            args.insert(args.end(), {shape.option, "payload"});
        }
        if (shape.frames != nullptr) {
            args.insert(args.end(), {"--frames", shape.frames});
        }
        const auto symbols = emit(args);
        const std::string label = std::string(shape.option ? shape.option : "lsf") + " " +
                                  std::to_string(shape.payload_bytes);
        // Preamble, LSF frame and end of transmission take one part each, plus one part per frame;
        // for example, --stream with 17 bytes gives PART * 5 symbols.
        ASSERT_EQ(symbols.size(), PART * (3 + shape.expected_frames)) << label;

        for (size_t i = 0; i < ZELK_PREAMBLE_SYMBOLS; ++i) {
            // The preamble alternates +3 and -3, starting with +3.
            ASSERT_EQ(symbols[i], i % 2 == 0 ? 3.0f : -3.0f) << label << " preamble " << i;
        }
        EXPECT_TRUE(sync_at(symbols, PART, SYNC_LSF)) << label;
        // Packet frames carry SYNC_PKT and stream frames SYNC_STR; with no frames the loop below
        // never runs, so the choice does not matter there.
        const uint16_t frame_sync =
            shape.option && std::string(shape.option) == "--packet" ? SYNC_PKT : SYNC_STR;
        for (size_t frame = 0; frame < shape.expected_frames; ++frame) {
            // Frame k starts after the preamble and the LSF frame, at part 2 + k.
            EXPECT_TRUE(sync_at(symbols, PART * (2 + frame), frame_sync))
                << label << " frame " << frame;
        }
        const size_t eot = symbols.size() - ZELK_EOT_SYMBOLS;
        for (size_t i = 0; i < ZELK_EOT_SYMBOLS; ++i) {
            // The end of transmission repeats the same 8 symbols until it is full.
            ASSERT_EQ(symbols[eot + i], eot_symbols[i % 8]) << label << " EOT " << i;
        }
    }
}

// The frames carry what they should: the record with both callsigns and its
// CRC, and the stream payload with numbered frames, the last one marked.
TEST_F(ToolTest, EmittedFramesCarryTheRecordAndThePayload) {
    const std::string payload = random_bytes(40, 3);  // 3 stream frames, the last one padded
    write_file(path("payload"), payload);
    const auto symbols = emit({"--src", "N0CALL", "--dst", "#TALK", "--stream", "payload"});
    // Six parts: preamble, LSF frame, three stream frames and the end of transmission.
    ASSERT_EQ(symbols.size(), PART * 6);

    // Skips the sync symbols at the start of a part and takes only its payload symbols.
    auto frame_payload = [&](size_t part) {
        return std::span<const float>(symbols).subspan(PART * part + ZELK_SYNC_SYMBOLS,
                                                       ZELK_PAYLOAD_SYMBOLS);
    };
    // The LSF frame's symbols go back to code bits and are then decoded into the record's bytes,
    // which are copied into lsf_t to read its fields.
    const auto lsf_bits = zelk_test::frame_encoded_bits(frame_payload(1));
    ASSERT_TRUE(lsf_bits.has_value());
    const auto record = zelk_test::conv_decode_bytes(*lsf_bits, zelk::coding::LSF_INPUT_BITS);
    lsf_t lsf{};
    std::memcpy(&lsf, record.data(), sizeof lsf);
    char text[ZELK_CALLSIGN_TEXT_SIZE] = "";
    decode_callsign_bytes(text, lsf.src);
    EXPECT_STREQ(text, "N0CALL");
    decode_callsign_bytes(text, lsf.dst);
    EXPECT_STREQ(text, "#TALK");
    const uint16_t crc = LSF_CRC(&lsf);
    // The CRC is stored high byte first.
    EXPECT_EQ(lsf.crc[0], crc >> 8);
    EXPECT_EQ(lsf.crc[1], crc & 0xFF);

    std::string carried;
    for (size_t frame = 0; frame < 3; ++frame) {
        const auto bits = zelk_test::frame_encoded_bits(frame_payload(2 + frame));
        ASSERT_TRUE(bits.has_value());
        // A stream frame starts with its LICH bits; only what follows is convolutionally decoded,
        // and its first two bytes hold the frame number, high byte first.
        const auto content =
            zelk_test::conv_decode_bytes(std::span<const uint8_t>(*bits).subspan(ZELK_LICH_BITS),
                                         zelk::coding::STREAM_INPUT_BITS);
        const unsigned number = content[0] << 8 | content[1];
        // Frame numbers count from 0, and the last frame has the top bit set: 0x8000 | 2 gives
        // 0x8002.
        EXPECT_EQ(number, frame == 2 ? 0x8002U : frame) << frame;
        carried.append(content.begin() + 2, content.end());
    }
    // 40 bytes fill three 16-byte frames, 48 bytes in all, so 8 zero bytes of padding follow the
    // payload.
    EXPECT_EQ(carried, payload + std::string(8, '\0'));
}

TEST_F(ToolTest, EmitReadsThePayloadFromStandardInput) {
    write_file(path("payload"), random_bytes(50, 5));
    // The same payload, given by name or through standard input, must give identical symbols.
    EXPECT_EQ(emit({"--src", "A", "--dst", "B", "--packet", "payload"}),
              emit({"--src", "A", "--dst", "B", "--packet", "-"}, "payload"));
}

TEST_F(ToolTest, SameArgumentsGiveTheSameBytesInEveryFormat) {
    write_file(path("payload"), random_bytes(100, 9));
    // Each format is run twice with the same arguments, and the outputs must match byte for byte.
    for (const char* format : {"f32", "s16", "text", "wav"}) {
        std::vector<std::string> args{"emit",    "--src",    "N0CALL", "--dst", "@ALL", "--stream",
                                      "payload", "--format", format,   "--sps", "5"};
        const Result first = run(args);
        const Result second = run(args);
        ASSERT_EQ(first.status, 0) << format << first.err;
        EXPECT_FALSE(first.out.empty());
        EXPECT_EQ(first.out, second.out) << format;
    }
}

TEST_F(ToolTest, S16AndTextCarryTheSameSamplesAsF32) {
    const std::vector<std::string> args{"--src", "N0CALL", "--dst", "@ALL", "--sps", "4"};
    const auto samples = emit(args);
    auto with_format = [&](const char* format) {
        auto formatted = args;
        formatted.insert(formatted.end(), {"--format", format});
        formatted.insert(formatted.begin(), "emit");
        return run(formatted).out;
    };
    const std::string s16 = with_format("s16");
    ASSERT_EQ(s16.size(), samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t value = 0;
        std::memcpy(&value, s16.data() + 2 * i, 2);
        // s16 is each sample times 6144, rounded, two bytes each in host byte order; for example,
        // 3.0 becomes 18432.
        ASSERT_EQ(value, static_cast<int16_t>(std::lround(samples[i] * 6144.0f))) << i;
    }
    const std::string text = with_format("text");
    size_t line_start = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t line_end = text.find('\n', line_start);
        ASSERT_NE(line_end, std::string::npos) << i;
        float value = 0;
        std::from_chars(text.data() + line_start, text.data() + line_end, value);
        // An exact match means the text form prints enough digits for each float to read back
        // unchanged.
        ASSERT_EQ(value, samples[i]) << i;
        line_start = line_end + 1;
    }
    // After the last sample's line there is nothing left.
    EXPECT_EQ(line_start, text.size());
}

uint32_t little_endian(const std::string& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        // The cast through uint8_t keeps bytes of 0x80 and above from sign-extending; bytes are
        // combined least significant first.
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

TEST_F(ToolTest, WavHeaderFieldsReadBack) {
    const auto samples = emit({"--src", "N0CALL", "--dst", "@ALL", "--sps", "10"});
    ASSERT_EQ(run({"emit", "--src", "N0CALL", "--dst", "@ALL", "--sps", "10", "--format", "wav-f32",
                   "--rate", "24000", "-o", "tx.wav"})
                  .status,
              0);
    const std::string wav = read_file(path("tx.wav"));
    ASSERT_GE(wav.size(), 12U);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes of id and size.
    EXPECT_EQ(little_endian(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 4), "WAVE");

    bool format_seen = false;
    std::optional<std::string> data;
    for (size_t chunk = 12; chunk + 8 <= wav.size();) {
        const std::string id = wav.substr(chunk, 4);
        const uint32_t size = little_endian(wav, chunk + 4, 4);
        // Nothing whose bytes depend on when the file was written.
        EXPECT_NE(id, "PEAK");
        EXPECT_NE(id, "LIST");
        if (id == "fmt ") {
            format_seen = true;
            // These offsets count from the chunk's start, including its 8-byte header, so the
            // format tag is at +8 and the float subformat code at +32.
            EXPECT_EQ(little_endian(wav, chunk + 8, 2), 0xFFFEU);      // extensible
            EXPECT_EQ(little_endian(wav, chunk + 32, 2), 3U);          // IEEE float samples
            EXPECT_EQ(little_endian(wav, chunk + 10, 2), 1U);          // mono
            EXPECT_EQ(little_endian(wav, chunk + 12, 4), 24000U);      // sample rate
            // Mono 32-bit float at 24000 Hz: 24000 samples of 4 bytes each per second.
            EXPECT_EQ(little_endian(wav, chunk + 16, 4), 24000U * 4);  // bytes per second
            EXPECT_EQ(little_endian(wav, chunk + 20, 2), 4U);          // block align
            EXPECT_EQ(little_endian(wav, chunk + 22, 2), 32U);         // bits per sample
        }
        if (id == "data") {
            data = wav.substr(chunk + 8, size);
        }
        // Chunk bodies are padded to an even length: a size of 13 moves on 8 + 13 + 1 = 22 bytes.
        chunk += 8 + size + (size & 1);
    }
    EXPECT_TRUE(format_seen);
    ASSERT_TRUE(data.has_value());
    ASSERT_EQ(data->size(), samples.size() * 4);
    // The samples, all scaled by one factor into full scale.
    const auto scaled = floats_of(*data);
    // One factor, taken from the middle sample, must map every WAV sample back to its emitted
    // value; a factor above 3 means the samples were scaled down into the range of ±1.
    const double factor = samples[samples.size() / 2] / scaled[samples.size() / 2];
    EXPECT_GT(factor, 3.0);
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_NEAR(scaled[i] * factor, samples[i], 1e-5) << "sample " << i;
        ASSERT_LE(std::abs(scaled[i]), 1.0f) << "sample " << i;
    }
}

TEST_F(ToolTest, WavThroughAPipeEqualsWavIntoAFile) {
    ASSERT_EQ(run({"emit", "--src", "A", "--dst", "B", "--format", "wav", "-o", "file.wav"}).status,
              0);
    // The runner's standard output is a pipe, which the tool cannot seek back in.
    const Result piped = run({"emit", "--src", "A", "--dst", "B", "--format", "wav"});
    ASSERT_EQ(piped.status, 0) << piped.describe();
    EXPECT_EQ(piped.out, read_file(path("file.wav")));
}

struct ShapingCase {
    const char* sps;
    const char* rolloff;
};

// A receiver's matched filter (the taps divided by sps) applied to the shaped
// output gives each symbol's level back at its centre, and the energy there
// is the symbols' energy: the filter's scale is what emit's help says.
TEST_F(ToolTest, ShapedEmissionHasTheStatedLengthAndEnergyAtSymbolCentres) {
    write_file(path("payload"), random_bytes(160, 11));
    for (const ShapingCase shaping :
         {ShapingCase{"10", "0.5"}, ShapingCase{"4", "0.35"}, ShapingCase{"8", "1"}}) {
        const std::vector<std::string> args{"--src", "N0CALL",   "--dst",
                                            "@ALL",  "--stream", "payload"};
        const auto symbols = emit(args);
        auto shaped_args = args;
        shaped_args.insert(shaped_args.end(), {"--sps", shaping.sps, "--rolloff", shaping.rolloff});
        const auto samples = emit(shaped_args);
        const size_t sps = std::stoul(shaping.sps);
        // The filter adds RRC_SPAN symbols of tail; for example, with sps 10 the output has
        // (symbols + RRC_SPAN) * 10 samples.
        ASSERT_EQ(samples.size(), (symbols.size() + RRC_SPAN) * sps) << shaping.sps;

        // The matched filter: the root-raised-cosine taps, computed here from
        // the textbook formula, scaled as emit's help states, divided by sps.
        constexpr double PI = std::numbers::pi;
        const double rolloff = std::stod(shaping.rolloff);
        std::vector<double> taps(RRC_SPAN * sps + 1);
        double energy = 0;
        for (size_t i = 0; i < taps.size(); ++i) {
            // t is the time from the middle tap in symbol periods; there are RRC_SPAN * sps + 1
            // taps, so a middle tap exists.
            const double t =
                (static_cast<double>(i) - static_cast<double>(taps.size() - 1) / 2) / sps;
            const double a = rolloff;
            double h = 0;
            // At t = 0 the general formula is 0/0, so its limit is used instead.
            if (t == 0) {
                h = 1 - a + 4 * a / PI;
            } else if (std::abs(std::abs(4 * a * t) - 1) < 1e-9) {
                h = a / std::sqrt(2.0) *
                    ((1 + 2 / PI) * std::sin(PI / (4 * a)) + (1 - 2 / PI) * std::cos(PI / (4 * a)));
            } else {
                h = (std::sin(PI * t * (1 - a)) + 4 * a * t * std::cos(PI * t * (1 + a))) /
                    (PI * t * (1 - 16 * a * a * t * t));
            }
            taps[i] = h;
            energy += h * h;
        }
        for (double& tap : taps) {
            // This rescales the taps so that their squares sum to sps.
            tap *= std::sqrt(sps / energy);
        }

        double symbol_energy = 0;
        double centre_energy = 0;
        double worst = 0;
        // Each filter delays by half its span, RRC_SPAN * sps / 2, and the two together delay by
        // RRC_SPAN * sps.
        const size_t delay = RRC_SPAN * sps;  // the centre of symbol k after both filters
        for (size_t k = 0; k < symbols.size(); ++k) {
            double matched = 0;
            for (size_t i = 0; i < taps.size(); ++i) {
                // This is a convolution index: n stays at 0 or above for k = 0 because i never
                // exceeds delay, and its largest value, (symbols - 1) * sps + delay, is below the
                // sample count.
                const size_t n = k * sps + delay - i;
                matched += samples[n] * taps[i] / static_cast<double>(sps);
            }
            // worst tracks the largest distance between a recovered level and its symbol; the two
            // energy sums compare the levels at symbol centres with the symbols' own.
            worst = std::max(worst, std::abs(matched - symbols[k]));
            symbol_energy += symbols[k] * symbols[k];
            centre_energy += matched * matched;
        }
        // Cutting the filter off at 8 symbols leaves a little interference,
        // far inside the distance of 1 to the decision threshold.
        EXPECT_LT(worst, 0.15) << "sps " << shaping.sps << " rolloff " << shaping.rolloff;
        EXPECT_NEAR(centre_energy / symbol_energy, 1.0, 0.01) << shaping.sps;

        double sample_energy = 0;
        for (float sample : samples) {
            sample_energy += static_cast<double>(sample) * sample;
        }
        // The whole output's energy, per sps samples, must match the symbols' energy within 2%.
        EXPECT_NEAR(sample_energy / sps / symbol_energy, 1.0, 0.02) << shaping.sps;
    }
}

}  // namespace
