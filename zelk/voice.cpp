// Speech in stream frames through Codec2 at 3200 bit/s: two codec frames of
// 160 samples and 8 bytes each make a stream frame's 320 samples and 16 bytes.
#include "zelk/voice.h"

#include <cstring>
#include <new>

#ifdef ZELK_HAVE_CODEC2
#include <codec2/codec2.h>
#endif

namespace {

constexpr int CODEC_FRAMES = 2;
constexpr int CODEC_SAMPLES = ZELK_VOICE_FRAME_SAMPLES / CODEC_FRAMES;
constexpr int CODEC_BYTES = ZELK_STREAM_DATA_BYTES / CODEC_FRAMES;

}  // namespace

#ifdef ZELK_HAVE_CODEC2

struct zelk_voice_t {
    CODEC2* codec;
};

extern "C" {

int zelk_voice_available(void) {
    return 1;
}

zelk_voice_t* zelk_voice_new(void) {
    CODEC2* codec = codec2_create(CODEC2_MODE_3200);
    if (codec == nullptr) {
        return nullptr;
    }
    // The layout above is the mode's: anything else would misplace bytes.
    if (codec2_samples_per_frame(codec) != CODEC_SAMPLES ||
        codec2_bytes_per_frame(codec) != CODEC_BYTES) {
        codec2_destroy(codec);
        return nullptr;
    }
    auto* voice = new (std::nothrow) zelk_voice_t{codec};
    if (voice == nullptr) {
        codec2_destroy(codec);
    }
    return voice;
}

void zelk_voice_encode(zelk_voice_t* voice, uint8_t payload[ZELK_STREAM_DATA_BYTES],
                       const int16_t speech[ZELK_VOICE_FRAME_SAMPLES]) {
    for (int f = 0; f < CODEC_FRAMES; ++f) {
        // Codec2 takes its input without const.
        short samples[CODEC_SAMPLES];
        std::memcpy(samples, speech + f * CODEC_SAMPLES, sizeof samples);
        codec2_encode(voice->codec, payload + f * CODEC_BYTES, samples);
    }
}

void zelk_voice_decode(zelk_voice_t* voice, int16_t speech[ZELK_VOICE_FRAME_SAMPLES],
                       const uint8_t* payload) {
    if (payload == nullptr) {
        std::memset(speech, 0, ZELK_VOICE_FRAME_SAMPLES * sizeof speech[0]);
        return;
    }
    for (int f = 0; f < CODEC_FRAMES; ++f) {
        codec2_decode(voice->codec, speech + f * CODEC_SAMPLES, payload + f * CODEC_BYTES);
    }
}

void zelk_voice_free(zelk_voice_t* voice) {
    if (voice != nullptr) {
        codec2_destroy(voice->codec);
        delete voice;
    }
}

}  // extern "C"

#else  // built without Codec2: the calls exist and say so

struct zelk_voice_t {};

extern "C" {

int zelk_voice_available(void) {
    return 0;
}

zelk_voice_t* zelk_voice_new(void) {
    return nullptr;
}

void zelk_voice_encode(zelk_voice_t*, uint8_t payload[ZELK_STREAM_DATA_BYTES], const int16_t*) {
    std::memset(payload, 0, ZELK_STREAM_DATA_BYTES);
}

void zelk_voice_decode(zelk_voice_t*, int16_t speech[ZELK_VOICE_FRAME_SAMPLES], const uint8_t*) {
    std::memset(speech, 0, ZELK_VOICE_FRAME_SAMPLES * sizeof speech[0]);
}

void zelk_voice_free(zelk_voice_t*) {}

}  // extern "C"

#endif
