// Voice through zelk-tool: speech sent with emit --voice and received with
// receive --voice at a clean channel is exactly what Codec2's own programs
// give for it (c2enc 3200, then c2dec 3200).
#include <gtest/gtest.h>
#include <zelk/voice.h>

#include <testing/program_runner.h>

#include "tool_scratch.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class VoiceTest : public zelk_test::ToolScratch {
protected:
    VoiceTest() : ToolScratch("zelk-voice") {}
    void SetUp() override {
        if (zelk_voice_available() == 0) {
            GTEST_SKIP() << "built without Codec2";
        }
        ToolScratch::SetUp();
    }
};

std::string le(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
    return out;
}

std::string wav_of(const std::string& pcm, uint32_t rate, uint16_t channels) {
    return "RIFF" + le(static_cast<uint32_t>(36 + pcm.size()), 4) + "WAVEfmt " + le(16, 4) +
           le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * 2 * channels, 4) +
           le(2 * channels, 2) + le(16, 2) + "data" + le(static_cast<uint32_t>(pcm.size()), 4) +
           pcm;
}

// A voiced sound: harmonics of a gliding pitch under two formant-like
// peaks, with a little breath noise; 16-bit samples, little-endian.
std::string speech_pcm(size_t samples) {
    std::mt19937 random(17);
    std::normal_distribution<double> breath(0.0, 300.0);
    std::string pcm;
    double phase = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / ZELK_VOICE_SAMPLE_RATE;
        const double pitch = 110.0 + 40.0 * std::sin(2 * M_PI * 1.5 * t);
        phase += 2 * M_PI * pitch / ZELK_VOICE_SAMPLE_RATE;
        double value = 0;
        for (int h = 1; h * pitch < 3800.0; ++h) {
            const double f = h * pitch;
            const double envelope = std::exp(-std::pow((f - 700.0) / 250.0, 2)) +
                                    0.5 * std::exp(-std::pow((f - 1200.0) / 300.0, 2)) + 0.05;
            value += envelope * std::sin(h * phase);
        }
        const auto sample =
            static_cast<int16_t>(std::clamp(3000.0 * value + breath(random), -32768.0, 32767.0));
        pcm += le(static_cast<uint16_t>(sample), 2);
    }
    return pcm;
}

bool have_codec2_programs() {
    return fs::exists("/usr/bin/c2enc") && fs::exists("/usr/bin/c2dec");
}

TEST_F(VoiceTest, CleanRoundTripIsExactlyTheCodecsOwn) {
    if (!have_codec2_programs()) {
        GTEST_SKIP() << "c2enc and c2dec (Debian's codec2) are not installed";
    }
    const std::string pcm = speech_pcm(25 * ZELK_VOICE_FRAME_SAMPLES);  // 1 s, 25 frames
    write("speech.raw", pcm);
    write("speech.wav", wav_of(pcm, ZELK_VOICE_SAMPLE_RATE, 1));
    auto result = shell("c2enc 3200 speech.raw speech.c2 && c2dec 3200 speech.c2 expected.raw");
    ASSERT_TRUE(result.exited(0)) << result.describe();
    const std::string expected = read("expected.raw");
    ASSERT_EQ(expected.size(), pcm.size());

    result = shell(
        "$TOOL emit --src N0CALL --dst @ALL --voice speech.wav --sps 10 --format wav -o tx.wav && "
        "$TOOL receive --sps 10 tx.wav --voice out.wav");
    ASSERT_TRUE(result.exited(0)) << result.describe();
    EXPECT_NE(result.err.find("to out.wav (voice)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("N0CALL to @ALL, type 0x0005, LSF CRC good"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("payload frames: 25 intact"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");  // with --voice alone, no payload bytes
    const std::string out = read("out.wav");
    EXPECT_EQ(out, wav_of(expected, ZELK_VOICE_SAMPLE_RATE, 1));

    // Through pipes both ways the speech is the same; the header then
    // cannot know the length.
    result = shell(
        "$TOOL emit --src N0CALL --dst @ALL --voice - --format s16 < speech.wav | "
        "$TOOL receive --format s16 - --voice - > piped.wav");
    ASSERT_TRUE(result.exited(0)) << result.describe();
    const std::string piped = read("piped.wav");
    ASSERT_GT(piped.size(), 44U);
    EXPECT_EQ(piped.substr(40, 4), le(0xFFFFFFFF, 4));
    EXPECT_EQ(piped.substr(44), expected);
}

// A stream frame cut out of the transmission never comes: the speech keeps
// its time with 40 ms of silence in its place, and the reception fails.
TEST_F(VoiceTest, ALostFrameIsSilenceInTheSpeech) {
    const std::string pcm = speech_pcm(10 * ZELK_VOICE_FRAME_SAMPLES);
    write("speech.wav", wav_of(pcm, ZELK_VOICE_SAMPLE_RATE, 1));
    auto result = shell("$TOOL emit --src A --dst B --voice speech.wav -o tx.f32");
    ASSERT_TRUE(result.exited(0)) << result.describe();
    // Preamble, LSF frame, stream frames 0 to 3, then 5 onwards: frame 4 is gone.
    const std::string whole = read("tx.f32");
    const size_t frame_bytes = 192 * 4;
    write("cut.f32", whole.substr(0, 6 * frame_bytes) + whole.substr(7 * frame_bytes));
    result = shell("$TOOL receive cut.f32 --voice - > heard.wav");
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_NE(result.err.find("failed: 1 stream frame lost before stream frame 5"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("payload frames: 9 intact, 0 wrong, 1 lost"), std::string::npos)
        << result.err;
    const std::string heard = read("heard.wav");
    ASSERT_EQ(heard.size(), 44U + 2 * 10 * ZELK_VOICE_FRAME_SAMPLES);
    const std::string silence(2 * ZELK_VOICE_FRAME_SAMPLES, '\0');
    EXPECT_EQ(heard.substr(44 + 4 * silence.size(), silence.size()), silence);
    EXPECT_NE(heard.substr(44 + 3 * silence.size(), silence.size()), silence);
    EXPECT_NE(heard.substr(44 + 5 * silence.size(), silence.size()), silence);
    // A file named by --voice appears only when the reception succeeded.
    result = shell("$TOOL receive cut.f32 --voice never.wav");
    EXPECT_TRUE(result.exited(1)) << result.describe();
    EXPECT_FALSE(fs::exists(directory_ / "never.wav"));
}

// Speech a frame does not fit into whole: the last frame ends in silence.
// Speech of another rate or several channels is refused, saying why.
TEST_F(VoiceTest, EmitTakesEightKilohertzMonoSpeechOnly) {
    write("short.wav", wav_of(speech_pcm(500), ZELK_VOICE_SAMPLE_RATE, 1));
    auto result = shell(
        "$TOOL emit --src A --dst B --voice short.wav -o tx.f32 && "
        "$TOOL receive tx.f32 --voice out.wav");
    ASSERT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(read("out.wav").size(), 44U + 2 * 2 * ZELK_VOICE_FRAME_SAMPLES);

    struct Case {
        std::string file;
        std::string message;
    };
    write("cd.wav", wav_of(speech_pcm(800), 44100, 1));
    write("stereo.wav", wav_of(speech_pcm(800), ZELK_VOICE_SAMPLE_RATE, 2));
    write("raw.s16", speech_pcm(800));
    for (const Case& c :
         {Case{"cd.wav", "cd.wav: 44100 Hz, 1 channel: voice takes 8000 Hz mono speech"},
          Case{"stereo.wav", "stereo.wav: 8000 Hz, 2 channels: voice takes 8000 Hz mono"},
          Case{"raw.s16", "raw.s16: not a WAV file"}}) {
        result = shell("$TOOL emit --src A --dst B --voice " + c.file + " -o tx.f32");
        EXPECT_TRUE(result.exited(1)) << result.describe();
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    result = shell("$TOOL emit --src A --dst B --voice short.wav --stream short.wav -o tx.f32");
    EXPECT_TRUE(result.exited(2)) << result.describe();
}

}  // namespace
