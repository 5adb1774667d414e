// Console tests of zelk-tool receive and of the WAV forms emit writes: what
// emit sends, in every sample format, comes back byte for byte; damaged,
// cut and empty inputs fail with a summary that says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <testing/program_runner.h>

#include "coding/coding.h"
#include "tool_scratch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ReceiveTest : public zelk_test::ToolScratch {
protected:
    ReceiveTest() : ToolScratch("zelk-receive") {}
};

std::string random_text(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random());
    }
    return bytes;
}

uint32_t little_endian(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

// What the frames of a payload carry: the payload padded to whole frames.
std::string carried(const std::string& payload, size_t frame_bytes) {
    const size_t frames = (payload.size() + frame_bytes - 1) / frame_bytes;
    return payload + std::string(frames * frame_bytes - payload.size(), '\0');
}

struct RoundTrip {
    const char* name;
    const char* kind;  // --stream or --packet
    std::vector<std::string> emit_options;
    std::vector<std::string> receive_options;
    const char* described;  // what the summary calls the input
};

class ReceiveRoundTrip : public ReceiveTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(ReceiveRoundTrip, GivesBackThePayloadAsCarried) {
    const RoundTrip& c = GetParam();
    const std::string payload = random_text(100, 7);
    write("payload", payload);
    std::vector<std::string> emit{"emit", "--src",   "N0CALL", "--dst", "#TALK",
                                  c.kind, "payload", "-o",     "tx"};
    emit.insert(emit.end(), c.emit_options.begin(), c.emit_options.end());
    const auto emitted = run(emit);
    ASSERT_TRUE(emitted.exited(0)) << emitted.describe();

    std::vector<std::string> receive{"receive", "tx", "-o", "out"};
    receive.insert(receive.end(), c.receive_options.begin(), c.receive_options.end());
    const auto received = run(receive);
    EXPECT_TRUE(received.exited(0)) << received.describe();
    const size_t frame_bytes = std::string(c.kind) == "--stream" ? 16 : 26;
    EXPECT_EQ(read("out"), carried(payload, frame_bytes));
    const size_t frames = (payload.size() + frame_bytes - 1) / frame_bytes;
    const bool stream = frame_bytes == 16;
    std::vector<std::string> lines;
    std::istringstream summary(received.err);
    const bool sps_given = std::find(c.receive_options.begin(), c.receive_options.end(), "--sps") !=
                           c.receive_options.end();
    bool sps_found = false;
    for (std::string line; std::getline(summary, line);) {
        if (line == "samples per symbol: 1, found from the first preamble (--sps sets them)") {
            sps_found = true;
            continue;
        }
        lines.push_back(line);
    }
    EXPECT_EQ(sps_found, !sps_given) << received.err;
    ASSERT_EQ(lines.size(), 6U) << received.err;
    EXPECT_EQ(lines[0], "receive: tx (" + std::string(c.described) + ") to out");
    EXPECT_EQ(lines[1], std::string("transmission 1 at sample 0: N0CALL to #TALK, type ") +
                            (stream ? "0x0003" : "0x0002") + ", LSF CRC good");
    EXPECT_EQ(lines[2].substr(0, lines[2].find(" end")),
              "transmission 1: " + std::to_string(frames + 1) + " frames,");
    EXPECT_EQ(lines[3], "frames: 1 LSF, " + std::to_string(stream ? frames : 0) + " stream, " +
                            std::to_string(stream ? 0 : frames) +
                            " packet received; 0 code bits corrected; " +
                            std::to_string(frames * frame_bytes) + " bytes written");
    EXPECT_EQ(lines[4], "payload frames: " + std::to_string(frames) + " intact, 0 wrong, 0 lost");
    EXPECT_EQ(lines[5], "LICH chunks: 0 lost");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReceiveRoundTrip,
    ::testing::Values(
        RoundTrip{"symbols", "--stream", {}, {}, "raw float32"},
        RoundTrip{"s16", "--packet", {"--format", "s16"}, {"--format", "s16"}, "raw int16"},
        RoundTrip{"shaped",
                  "--packet",
                  {"--sps", "5", "--rolloff", "0.3"},
                  {"--sps", "5", "--rolloff", "0.3"},
                  "raw float32"},
        RoundTrip{"wav",
                  "--stream",
                  {"--sps", "10", "--format", "wav"},
                  {"--sps", "10"},
                  "WAV, 16-bit PCM, 48000 Hz"},
        RoundTrip{"wav_f32",
                  "--packet",
                  {"--sps", "2", "--format", "wav-f32", "--rate", "9600"},
                  {"--sps", "2", "--format", "s16"},  // the header decides, not --format
                  "WAV, 32-bit float, 9600 Hz"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, ReadsStandardInputAndWritesStandardOutput) {
    write("payload", "hello, radio");
    const auto piped = shell(
        "$TOOL emit --src N0CALL --dst @ALL --packet payload --sps 10 --format wav | "
        "$TOOL receive --sps 10 - 2>summary");
    EXPECT_TRUE(piped.exited(0)) << piped.describe();
    EXPECT_EQ(piped.out, carried("hello, radio", 26));
    EXPECT_EQ(read("summary").substr(0, 70),
              "receive: standard input (WAV, 16-bit PCM, 48000 Hz) to standard output");
}

// A receiver estimates gain and offset: any scale and shift of the samples,
// with noise on top, still decodes.
TEST_F(ReceiveTest, UndoesAnyScaleAndOffset) {
    const std::string payload = random_text(64, 9);
    write("payload", payload);
    ASSERT_TRUE(run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "--sps", "8", "-o",
                     "tx.f32"})
                    .exited(0));
    const std::string clean = read("tx.f32");
    std::string scaled = std::string(4000, '\0');  // silence first
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t at = 0; at < clean.size(); at += 4) {
        float sample = 0;
        std::memcpy(&sample, clean.data() + at, 4);
        sample = sample * 0.02f + 0.3f + noise(random) * 0.02f;
        scaled.append(reinterpret_cast<const char*>(&sample), 4);
    }
    write("scaled.f32", scaled);
    const auto received = run({"receive", "--sps", "8", "scaled.f32", "-o", "out"});
    EXPECT_TRUE(received.exited(0)) << received.describe();
    EXPECT_EQ(read("out"), carried(payload, 16));
}

// The verdict follows the payload: the exit status is 1 when a payload
// frame was lost or wrong, a record never came whole, or nothing was found;
// then a file named by -o is not written (or replaced).
TEST_F(ReceiveTest, FailuresAreSummarisedWithStatusOne) {
    write("payload", random_text(200, 3));
    ASSERT_TRUE(
        run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "-o", "tx.f32"}).exited(0));
    const std::string whole = read("tx.f32");
    const auto negate = [](std::string& samples, size_t from, size_t to) {
        for (size_t symbol = from; symbol < to; ++symbol) {
            float level = 0;
            std::memcpy(&level, samples.data() + symbol * 4, 4);
            level = -level;
            std::memcpy(samples.data() + symbol * 4, &level, 4);
        }
    };
    write("out", "kept");

    // Cut inside the fifth stream frame: four come out, the rest is lost.
    write("cut.f32", whole.substr(0, (192 * 6 + 50) * 4));
    auto result = run({"receive", "cut.f32", "-o", "out"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_EQ(read("out"), "kept");
    EXPECT_NE(result.err.find("failed: transmission 1 broke off at sample"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("payload frames: 4 intact, 0 wrong, 0 or more lost"),
              std::string::npos)
        << result.err;
    // To standard output the frames that came have gone out as they came.
    result = run({"receive", "cut.f32"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_EQ(result.out.size(), 4U * 16);

    // The record's payload symbols swapped for others: its CRC fails, but
    // the stream frames' LICH chunks carry it whole.
    std::string damaged = whole;
    negate(damaged, 192 + 8, 192 + 60);
    write("damaged.f32", damaged);
    result = run({"receive", "damaged.f32", "-o", "out"});
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_NE(result.err.find("LSF CRC wrong"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("LSF frame of transmission 1 at sample 192: CRC wrong"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("record put together from LICH chunks, CRC good"), std::string::npos)
        << result.err;

    // A packet transmission has no LICH: a damaged record is lost.
    ASSERT_TRUE(
        run({"emit", "--src", "A", "--dst", "B", "--packet", "payload", "-o", "tx.f32"}).exited(0));
    std::string packets = read("tx.f32");
    negate(packets, 192 + 8, 192 + 60);
    write("damaged.f32", packets);
    write("out", "kept");
    result = run({"receive", "damaged.f32", "-o", "out"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_EQ(read("out"), "kept");
    EXPECT_NE(result.err.find("failed: transmission 1: the link setup record was not received "
                              "whole"),
              std::string::npos)
        << result.err;

    // A stream frame's payload symbols turned over: the decoder sees it,
    // and the frame counts as wrong.
    damaged = whole;
    negate(damaged, 192 * 3 + 8 + 48, 192 * 3 + 8 + 184);
    write("damaged.f32", damaged);
    result = run({"receive", "damaged.f32", "-o", "out"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_NE(result.err.find("failed: stream frame 2 of transmission 1 at sample 576: payload "
                              "wrong"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("payload frames: 12 intact, 1 wrong, 0 lost"), std::string::npos)
        << result.err;

    // Nothing in the input.
    write("noise.f32", random_text(40000, 4).substr(0, 40000));
    result = run({"receive", "--sps", "4", "noise.f32", "-o", "out"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_NE(result.err.find("no transmission found"), std::string::npos) << result.err;
    EXPECT_EQ(read("out"), "kept");
    EXPECT_FALSE(fs::exists(directory_ / "never"));
    result = run({"receive", "--sps", "4", "noise.f32", "-o", "never"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_FALSE(fs::exists(directory_ / "never"));
}

// A LICH chunk lost alone costs no payload: reported, but no failure.
TEST_F(ReceiveTest, ALichChunkLostAloneIsNoFailure) {
    write("payload", random_text(200, 3));
    ASSERT_TRUE(
        run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "-o", "tx.f32"}).exited(0));
    std::string samples = read("tx.f32");
    // Four wrong bits in the first Golay word of stream frame 2's chunk: the
    // code detects them and cannot correct them; the payload is untouched.
    const size_t frame_start = 192 * 3 + ZELK_SYNC_SYMBOLS;
    for (size_t position = 0; position < ZELK_PAYLOAD_BITS; ++position) {
        if (zelk::coding::reorder_source(position) >= 4) {
            continue;
        }
        const size_t at = (frame_start + position / 2) * 4;
        float level = 0;
        std::memcpy(&level, samples.data() + at, 4);
        // The first bit of a symbol is its sign, the second tells outer from inner.
        level = position % 2 == 0 ? -level : (std::abs(level) > 2 ? level / 3 : level * 3);
        std::memcpy(samples.data() + at, &level, 4);
    }
    write("damaged.f32", samples);
    const auto result = run({"receive", "damaged.f32", "-o", "out"});
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_NE(result.err.find("LICH chunk lost: stream frame 2 of transmission 1 at sample 576"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("payload frames: 13 intact, 0 wrong, 0 lost"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("LICH chunks: 1 lost"), std::string::npos) << result.err;
    EXPECT_EQ(read("out"), carried(read("payload"), 16));
}

TEST_F(ReceiveTest, BadInputsAndCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string input;  // written to "in" first when not empty
        int status;
        std::string message;
    };
    const std::string riff = std::string("RIFF\x24\0\0\0WAVE", 12);
    const std::vector<Case> cases{
        {{"receive", "missing"}, "", 1, "zelk-tool: missing: cannot read: No such file"},
        {{"receive", "in"}, riff + "fmt ", 1, "the WAV file ends before its data"},
        {{"receive", "in"},
         riff + std::string("data\4\0\0\0abcd", 12),
         1,
         "WAV data comes before its format chunk"},
        {{"receive", "in"},
         riff + std::string("fmt \x10\0\0\0\x55\0\1\0\x80\xbb\0\0\0\0\0\0\2\0\x10\0", 24),
         1,
         "unsupported WAV samples (format 85"},
        {{"receive", "--format", "wav", "in"}, "x", 2, "--format"},
        {{"receive", "--sps", "65", "in"}, "x", 2, "--sps"},
        {{"receive", "--rolloff", "0.5", "in"}, "x", 2, "--rolloff"},
        {{"receive"}, "", 2, "IN"},
    };
    for (const auto& c : cases) {
        if (!c.input.empty()) {
            write("in", c.input);
        }
        const auto result = run(c.args);
        EXPECT_TRUE(result.exited(c.status)) << c.message << ": " << result.describe();
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// From a pipe, each frame's bytes and the summary's lines come out as soon
// as the frame is decoded, while the sender is still sending: the test writes part of a
// transmission, reads the frames it holds, and only then ends the input. (A receiver that waited
// for the end would leave the read hanging; the poll's long limit only turns such a hang into a
// failure.)
TEST_F(ReceiveTest, FramesComeOutOfAPipeAsTheyAreDecoded) {
    const std::string payload = random_text(160, 12);  // 10 stream frames
    write("payload", payload);
    ASSERT_TRUE(run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "--format", "s16",
                     "-o", "tx.s16"})
                    .exited(0));
    const std::string whole = read("tx.s16");
    int to_tool[2];
    int from_tool[2];
    int summary[2];
    ASSERT_EQ(::pipe(to_tool), 0);
    ASSERT_EQ(::pipe(from_tool), 0);
    ASSERT_EQ(::pipe(summary), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(to_tool[0], STDIN_FILENO);
        ::dup2(from_tool[1], STDOUT_FILENO);
        ::dup2(summary[1], STDERR_FILENO);
        for (int fd :
             {to_tool[0], to_tool[1], from_tool[0], from_tool[1], summary[0], summary[1]}) {
            ::close(fd);
        }
        ::execl(ZELK_TOOL_PATH, ZELK_TOOL_PATH, "receive", "--format", "s16", "-",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_tool[0]);
    ::close(from_tool[1]);
    ::close(summary[1]);
    // Preamble, LSF frame, three stream frames and the fourth's sync word
    // with a few symbols more: three frames' bytes are due.
    const size_t symbols = 192 * 5 + 8 + 4;
    const std::string part = whole.substr(0, symbols * 2);
    ASSERT_EQ(::write(to_tool[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    std::string out;
    while (out.size() < 3 * 16) {
        pollfd ready{from_tool[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "no output while the input is open";
        char buffer[256];
        const ssize_t got = ::read(from_tool[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        out.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(out, payload.substr(0, 3 * 16));
    // The summary's lines come as they are known, not at the end.
    std::string said;
    while (said.find("LSF CRC good\n") == std::string::npos) {
        pollfd ready{summary[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "no summary line while the input is open";
        char buffer[256];
        const ssize_t got = ::read(summary[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        said.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_NE(said.find("transmission 1 at sample 0: A to B"), std::string::npos) << said;
    const std::string rest = whole.substr(part.size());
    ASSERT_EQ(::write(to_tool[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(to_tool[1]);
    for (;;) {
        char buffer[256];
        const ssize_t got = ::read(from_tool[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(from_tool[0]);
    ::close(summary[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, payload);
}

// Without --sps, the first preamble tells the samples per symbol, and the
// summary says so; input without one is taken as symbols, saying why.
TEST_F(ReceiveTest, FindsTheSamplesPerSymbolWithoutSps) {
    write("payload", "hello, radio");
    ASSERT_TRUE(run({"emit", "--src", "A", "--dst", "B", "--packet", "payload", "--sps", "10",
                     "--format", "wav", "-o", "tx.wav"})
                    .exited(0));
    auto result = run({"receive", "tx.wav", "-o", "out"});
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_NE(result.err.find("samples per symbol: 10, found from the first preamble (--sps sets "
                              "them)"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read("out"), carried("hello, radio", 26));

    write("noise.f32", random_text(40000, 4));
    result = run({"receive", "noise.f32", "-o", "out"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_NE(result.err.find("samples per symbol: no preamble told them in the first 10000 "
                              "samples; taking the samples as symbols (--sps sets them)"),
              std::string::npos)
        << result.err;
}

// A WAV of a few samples is short, not empty.
TEST_F(ReceiveTest, InfoOnAFewSamplesSaysTheyAreLessThanASymbol) {
    ASSERT_TRUE(
        run({"emit", "--src", "A", "--dst", "B", "--format", "wav", "-o", "w.wav"}).exited(0));
    const std::string wav = read("w.wav");
    const size_t data = wav.find("data");
    std::string header = wav.substr(0, data);
    const uint32_t riff_size = static_cast<uint32_t>(header.size() + 8 + 6 - 8);
    header.replace(4, 4, reinterpret_cast<const char*>(&riff_size), 4);
    const uint32_t data_size = 6;
    write("three.wav", header + "data" + std::string(reinterpret_cast<const char*>(&data_size), 4) +
                           wav.substr(data + 8, 6));
    const auto result = run({"info", "--sps", "4", "three.wav"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_NE(result.err.find("no symbols: 3 samples are less than one symbol"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("empty"), std::string::npos) << result.err;
}

// Samples are not for a terminal: emit refuses one unless -o - insists.
TEST_F(ReceiveTest, EmitRefusesATerminalUnlessTold) {
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "script(1), which gives a command a terminal, is not installed";
    }
    auto result = shell("script -qec '$TOOL emit --src A --dst B' /dev/null");
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_NE(result.out.find("zelk-tool: standard output is a terminal"), std::string::npos)
        << result.out;
    result = shell("script -qec '$TOOL emit --src A --dst B --format text -o -' /dev/null");
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_NE(result.out.find("-3"), std::string::npos) << result.out;
}

// ---- the WAV forms emit writes -----------------------------------------------

struct WavChunks {
    std::string format;
    std::string fact;
    std::string data;
};

WavChunks chunks_of(const std::string& wav) {
    WavChunks chunks;
    for (size_t at = 12; at + 8 <= wav.size();) {
        const std::string id = wav.substr(at, 4);
        const uint32_t size = little_endian(wav, at + 4, 4);
        const std::string body = wav.substr(at + 8, size);
        if (id == "fmt ") {
            chunks.format = body;
        } else if (id == "fact") {
            chunks.fact = body;
        } else if (id == "data") {
            chunks.data = body;
        }
        at += 8 + size + (size & 1U);
    }
    return chunks;
}

TEST_F(ReceiveTest, WavIsSixteenBitPcmScaledIntoFullScale) {
    write("payload", random_text(500, 8));
    ASSERT_TRUE(run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "--sps", "10",
                     "--format", "wav", "--rate", "24000", "-o", "tx.wav"})
                    .exited(0));
    const std::string wav = read("tx.wav");
    ASSERT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(little_endian(wav, 4, 4), wav.size() - 8);
    const WavChunks chunks = chunks_of(wav);
    ASSERT_EQ(chunks.format.size(), 16U);
    EXPECT_EQ(little_endian(chunks.format, 0, 2), 1U);      // PCM
    EXPECT_EQ(little_endian(chunks.format, 2, 2), 1U);      // mono
    EXPECT_EQ(little_endian(chunks.format, 4, 4), 24000U);  // sample rate
    EXPECT_EQ(little_endian(chunks.format, 8, 4), 48000U);  // bytes per second
    EXPECT_EQ(little_endian(chunks.format, 12, 2), 2U);     // block align
    EXPECT_EQ(little_endian(chunks.format, 14, 2), 16U);    // bits
    const size_t symbols = 192 * (3 + 32);                  // 500 bytes: 32 stream frames
    ASSERT_EQ(chunks.data.size(), (symbols + 8) * 10 * 2);
    int peak = 0;
    for (size_t at = 0; at < chunks.data.size(); at += 2) {
        peak = std::max(peak, std::abs(static_cast<int16_t>(little_endian(chunks.data, at, 2))));
    }
    // Scaled by the largest magnitude the filter can reach: none clips, and
    // the signal's own peaks come near full scale.
    EXPECT_LT(peak, 32767);
    EXPECT_GT(peak, 32767 * 0.7);
}

TEST_F(ReceiveTest, WavF32HasTheExtensibleFormatAndAFactChunk) {
    ASSERT_TRUE(
        run({"emit", "--src", "A", "--dst", "B", "--format", "wav-f32", "-o", "tx.wav"}).exited(0));
    const WavChunks chunks = chunks_of(read("tx.wav"));
    ASSERT_GE(chunks.format.size(), 40U);
    EXPECT_EQ(little_endian(chunks.format, 0, 2), 0xFFFEU);  // extensible
    EXPECT_EQ(little_endian(chunks.format, 14, 2), 32U);     // bits
    EXPECT_EQ(little_endian(chunks.format, 16, 2), 22U);     // extension size
    EXPECT_EQ(little_endian(chunks.format, 18, 2), 32U);     // valid bits
    EXPECT_EQ(little_endian(chunks.format, 24, 2), 3U);      // float subformat
    EXPECT_EQ(chunks.format.substr(26, 14),
              std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14));
    const uint32_t samples = 3 * 192;  // preamble, LSF frame, end: the symbols themselves
    EXPECT_EQ(little_endian(chunks.fact, 0, 4), samples);
    ASSERT_EQ(chunks.data.size(), samples * 4);
    // The symbols divided by the largest level: the preamble starts at +1.
    float first = 0;
    std::memcpy(&first, chunks.data.data(), 4);
    EXPECT_EQ(first, 1.0f);
}

// ---- info through the receiver ---------------------------------------------

TEST_F(ReceiveTest, InfoListsThePartsOfShapedSamplesAndWav) {
    write("payload", random_text(40, 2));
    ASSERT_TRUE(run({"emit", "--src", "A", "--dst", "B", "--packet", "payload", "--sps", "10",
                     "--format", "wav", "-o", "tx.wav"})
                    .exited(0));
    const std::string listing =
        "symbols: 968\n"
        "    symbol  part                 length\n"
        "         0  preamble                192\n"
        "       192  LSF frame               192  sync 0x4BE6\n"
        "       384  packet frame            192  sync 0x2D7C\n"
        "       576  packet frame            192  sync 0x2D7C\n"
        "       768  end of transmission     192\n"
        "transmissions: 1\n"
        "frames: 1 LSF, 0 stream, 2 packet\n"
        "end of transmission: at symbol 768\n";
    auto result = run({"info", "--sps", "10", "tx.wav"});
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.out, listing);
    // Without --sps the first preamble tells them, and info says so.
    result = run({"info", "tx.wav"});
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(
        result.out,
        "samples per symbol: 10, found from the first preamble (--sps sets them)\n" + listing);
    EXPECT_EQ(result.err, "");

    // Cut inside the second packet frame.
    write("cut.wav", read("tx.wav").substr(0, 44 + 2 * 10 * (192 * 3 + 100)));
    result = run({"info", "--sps", "10", "cut.wav"});
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_NE(result.err.find("zelk-tool: cut.wav: the stream ends inside a packet frame at symbol "
                              "576: 100 of 192 symbols"),
              std::string::npos)
        << result.err;
}

// A long transmission's picture: runs of narrow parts become one labelled
// band, and levels that would only fill the plot are left out.
TEST_F(ReceiveTest, InfoSvgOfALongTransmissionIsAnOverview) {
    write("payload", random_text(16 * 2000, 6));
    ASSERT_TRUE(
        run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "-o", "tx.f32"}).exited(0));
    const auto result = run({"info", "tx.f32", "--svg", "tx.svg"});
    EXPECT_TRUE(result.exited(0)) << result.describe();
    const std::string svg = read("tx.svg");
    EXPECT_NE(svg.find(">2000 stream</text>"), std::string::npos);
    EXPECT_NE(svg.find("2000 × stream frame at symbol 384, 384000 symbols"), std::string::npos);
    EXPECT_NE(svg.find("levels not drawn at this scale"), std::string::npos);
    EXPECT_EQ(svg.find("<path"), std::string::npos);
    EXPECT_LT(svg.size(), 4000U);
}

}  // namespace
