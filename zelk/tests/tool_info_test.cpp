// Console tests of zelk-tool: info on what emit wrote, on streams cut short and
// on input that is no transmission, and its SVG picture.
#include "tool_runner.h"

#include <array>
#include <random>
#include <string>

namespace {

using namespace zelk_test;

// Three transmissions are emitted separately and joined, and info must list every part of each one
// in order.
TEST_F(ToolTest, InfoFindsEveryFrameOfWhatEmitWrote) {
    write_file(path("payload"), random_bytes(60, 13));
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "-o", "stream.f32"}).status,
        0);
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--packet", "payload", "-o", "packet.f32"}).status,
        0);
    ASSERT_EQ(run({"emit", "--src", "A", "--dst", "B", "-o", "lsf.f32"}).status, 0);
    // The joined file holds, in order: stream, packet, then the transmission with only a link
    // setup frame.
    write_file(path("all.f32"), read_file(path("stream.f32")) + read_file(path("packet.f32")) +
                                    read_file(path("lsf.f32")));

    const Result result = run({"info", "all.f32"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // 4 stream frames, then 3 packet frames, then the link setup frame alone.
    EXPECT_EQ(result.out,
              "symbols: 3072\n"
              "    symbol  part                 length\n"
              "         0  preamble                192\n"
              "       192  LSF frame               192  sync 0x4BE6\n"
              "       384  stream frame            192  sync 0xB419\n"
              "       576  stream frame            192  sync 0xB419\n"
              "       768  stream frame            192  sync 0xB419\n"
              "       960  stream frame            192  sync 0xB419\n"
              "      1152  end of transmission     192\n"
              "      1344  preamble                192\n"
              "      1536  LSF frame               192  sync 0x4BE6\n"
              "      1728  packet frame            192  sync 0x2D7C\n"
              "      1920  packet frame            192  sync 0x2D7C\n"
              "      2112  packet frame            192  sync 0x2D7C\n"
              "      2304  end of transmission     192\n"
              "      2496  preamble                192\n"
              "      2688  LSF frame               192  sync 0x4BE6\n"
              "      2880  end of transmission     192\n"
              "transmissions: 3\n"
              "frames: 3 LSF, 4 stream, 3 packet\n"
              "end of transmission: at symbol 1152, 2304, 2880\n");
}

// Payload symbols may happen to spell a sync word or the preamble's pattern;
// reading part after part keeps them from being taken for frames.
TEST_F(ToolTest, InfoCountsTheFramesOfLongRandomPayloads) {
    for (unsigned seed = 0; seed < 4; ++seed) {
        // Seeds alternate stream and packet; 4000 bytes make 4000 / 16 = 250 stream frames, or
        // 4000 / 26 rounded up to 154 packet frames.
        write_file(path("payload"), random_bytes(4000, 100 + seed));
        const char* kind = seed % 2 == 0 ? "--stream" : "--packet";
        ASSERT_EQ(run({"emit", "--src", "A", "--dst", "B", kind, "payload", "-o", "tx.f32"}).status,
                  0);
        const Result result = run({"info", "tx.f32"});
        EXPECT_EQ(result.status, 0) << seed << result.err;
        const std::string counts = seed % 2 == 0 ? "frames: 1 LSF, 250 stream, 0 packet\n"
                                                 : "frames: 1 LSF, 0 stream, 154 packet\n";
        EXPECT_NE(result.out.find(counts), std::string::npos) << seed;
    }
}

struct Cut {
    size_t bytes;          // where the stream is cut
    const char* reported;  // what info must say
};

TEST_F(ToolTest, InfoReportsAStreamThatEndsEarly) {
    write_file(path("payload"), random_bytes(32, 17));  // 2 stream frames: 5 parts of 768 bytes
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "-o", "whole.f32"}).status,
        0);
    const std::string whole = read_file(path("whole.f32"));
    // Five parts of PART floats, each float 4 bytes.
    ASSERT_EQ(whole.size(), 5 * PART * 4);
    // Cuts are byte offsets, 4 per symbol: 4 * (192 + 58) ends 58 symbols into the LSF frame at
    // 192; 4 * 768 ends right after the second stream frame, before the end of transmission; size
    // - 2 leaves half a float.
    const std::array<Cut, 6> cuts{{
        // A preamble shows only with its first sync word.
        {4 * 100, "100 symbols at symbol 0 belong to no part of a transmission"},
        {4 * (192 + 58), "the stream ends inside an LSF frame at symbol 192: 58 of 192 symbols"},
        {4 * (384 + 191),
         "the stream ends inside a stream frame at symbol 384: 191 of 192 symbols"},
        {4 * 768, "the stream ends without an end of transmission"},
        {4 * (768 + 40),
         "the stream ends inside an end of transmission at symbol 768: 40 of 192 symbols"},
        {whole.size() - 2, "the stream ends inside a symbol: 2 bytes after the last whole float"},
    }};
    for (const auto& cut : cuts) {
        write_file(path("cut.f32"), whole.substr(0, cut.bytes));
        const Result result = run({"info", "cut.f32"});
        // Each cut gives status 1, a "problem: " line on standard output, and the same words on
        // standard error.
        EXPECT_EQ(result.status, 1) << cut.reported;
        EXPECT_NE(result.out.find(std::string("problem: ") + cut.reported), std::string::npos)
            << result.out;
        EXPECT_NE(result.err.find(cut.reported), std::string::npos) << result.err;
    }

    // The frame after the LSF frame is told by its sync word: a packet frame here.
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--packet", "payload", "-o", "packet.f32"}).status,
        0);
    // The cut falls 100 symbols into the frame at symbol 384.
    write_file(path("cut.f32"), read_file(path("packet.f32")).substr(0, 4 * (384 + 100)));
    const Result packet = run({"info", "cut.f32"});
    EXPECT_EQ(packet.status, 1);
    EXPECT_NE(packet.err.find("the stream ends inside a packet frame at symbol 384: 100 of 192"),
              std::string::npos)
        << packet.err;
}

TEST_F(ToolTest, InfoReportsInputThatHoldsNoTransmission) {
    write_file(path("empty.f32"), "");
    // An empty file holds no symbols, and that counts as a failure.
    const Result empty = run({"info", "empty.f32"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("no symbols"), std::string::npos) << empty.err;

    std::vector<float> noise(500);
    std::mt19937 random(1);
    for (float& value : noise) {
        // random() % 4 * 2 - 3 gives -3, -1, 1 or 3, and the added 0.5 moves each value off every
        // level: -2.5, -0.5, 1.5 or 3.5.
        value = static_cast<float>(random() % 4) * 2.0f - 3.0f + 0.5f;  // no level at all
    }
    write_file(path("noise.f32"),
               std::string(reinterpret_cast<const char*>(noise.data()), noise.size() * 4));
    const Result result = run({"info", "noise.f32"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("500 symbols at symbol 0 belong to no part"), std::string::npos)
        << result.out;
}

TEST_F(ToolTest, InfoDrawsEveryPartIntoTheSvg) {
    write_file(path("payload"), random_bytes(20, 19));
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--packet", "payload", "-o", "tx.f32"}).status, 0);
    ASSERT_EQ(run({"info", "tx.f32", "--svg", "tx.svg"}).status, 0);
    const std::string svg = read_file(path("tx.svg"));
    // An rfind at position 0 tests only whether the text starts with this prefix.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0U);
    // The last 7 characters must be the closing tag and its newline.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    for (const char* label : {">preamble<", ">LSF<", ">packet<", ">EOT<"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    ASSERT_EQ(run({"info", "tx.f32", "--svg", "again.svg"}).status, 0);
    // A second run on the same input must draw the identical picture, byte for byte.
    EXPECT_EQ(read_file(path("again.svg")), svg);
}

}  // namespace
