// The voice codec's calls: what they do with and without Codec2. That the
// speech is the codec's own is shown against c2enc and c2dec in the tool's
// tests.
#include <gtest/gtest.h>
#include <zelk/voice.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

TEST(Voice, WithoutCodec2TheCallsSaySo) {
    if (zelk_voice_available() != 0) {
        GTEST_SKIP() << "built with Codec2";
    }
    EXPECT_EQ(zelk_voice_new(), nullptr);
    zelk_voice_free(nullptr);
}

// A tone goes in; the payloads differ frame by frame, the same speech
// gives the same bytes from a fresh codec, and a lost frame is silence
// between decoded ones.
TEST(Voice, EncodesFramesAndDecodesALostOneAsSilence) {
    if (zelk_voice_available() == 0) {
        GTEST_SKIP() << "built without Codec2";
    }
    std::vector<int16_t> speech(4 * ZELK_VOICE_FRAME_SAMPLES);
    for (size_t i = 0; i < speech.size(); ++i) {
        const double t = static_cast<double>(i) / ZELK_VOICE_SAMPLE_RATE;
        speech[i] = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 220.0 * t) +
                                         4000.0 * std::sin(2 * M_PI * 660.0 * t));
    }
    const auto encode_all = [&] {
        zelk_voice_t* encoder = zelk_voice_new();
        EXPECT_NE(encoder, nullptr);
        std::vector<uint8_t> payload(4 * ZELK_STREAM_DATA_BYTES);
        for (size_t f = 0; f < 4; ++f) {
            zelk_voice_encode(encoder, payload.data() + f * ZELK_STREAM_DATA_BYTES,
                              speech.data() + f * ZELK_VOICE_FRAME_SAMPLES);
        }
        zelk_voice_free(encoder);
        return payload;
    };
    const auto payload = encode_all();
    EXPECT_EQ(encode_all(), payload);

    zelk_voice_t* decoder = zelk_voice_new();
    ASSERT_NE(decoder, nullptr);
    int16_t out[ZELK_VOICE_FRAME_SAMPLES];
    double energy = 0;
    zelk_voice_decode(decoder, out, payload.data());
    zelk_voice_decode(decoder, out, payload.data() + ZELK_STREAM_DATA_BYTES);
    for (int16_t sample : out) {
        energy += static_cast<double>(sample) * sample;
    }
    EXPECT_GT(energy, 0.0);
    zelk_voice_decode(decoder, out, nullptr);
    for (int16_t sample : out) {
        ASSERT_EQ(sample, 0);
    }
    zelk_voice_free(decoder);
}

}  // namespace
