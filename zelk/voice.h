/* zelk voice: speech carried in stream frames.
 *
 * A stream frame carries 16 bytes per 40 ms: two 20 ms frames of the Codec2
 * speech codec at 3200 bit/s, 320 samples of 8 kHz speech in all. A voice
 * codec (zelk_voice_t) turns such speech into a frame's payload or back;
 * the codec keeps the state of one direction, so a program that both sends
 * and receives makes one of each.
 *
 * The library takes Codec2 when it was built with it; zelk_voice_available
 * tells, and without it zelk_voice_new returns NULL. A program linking the
 * static library and using these calls also links Codec2
 * (`pkg-config --libs codec2`).
 * The header compiles as C (C11) and as C++.
 */
#ifndef ZELK_VOICE_H
#define ZELK_VOICE_H

#include <stdint.h>

#include "zelk/zelk.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The speech sample rate, in samples per second.
#define ZELK_VOICE_SAMPLE_RATE 8000
/// Speech samples one stream frame carries (40 ms).
#define ZELK_VOICE_FRAME_SAMPLES 320
/// The link setup record's type word of a voice stream: bit 0 set for a
/// stream, bits 2..1 = 10 for voice.
#define ZELK_LSF_TYPE_STREAM_VOICE 0x0005

/// zelk_voice_t: a voice codec's state, owned by the caller between
/// zelk_voice_new and zelk_voice_free.
typedef struct zelk_voice_t zelk_voice_t;

/// zelk_voice_available: 1 when the library was built with Codec2, else 0.
ZELK_API int zelk_voice_available(void);

/// zelk_voice_new: a codec for one direction, encoding or decoding. NULL
/// when the library was built without Codec2 or memory runs out.
ZELK_API zelk_voice_t* zelk_voice_new(void);

/// zelk_voice_encode: the 16 payload bytes of a stream frame from 320
/// samples of 8 kHz speech, in order.
ZELK_API void zelk_voice_encode(zelk_voice_t* voice, uint8_t payload[ZELK_STREAM_DATA_BYTES],
                                const int16_t speech[ZELK_VOICE_FRAME_SAMPLES]);

/// zelk_voice_decode: the 320 speech samples of a stream frame's payload;
/// a NULL payload stands for a frame that never came and gives silence,
/// so that the speech keeps its timing.
ZELK_API void zelk_voice_decode(zelk_voice_t* voice, int16_t speech[ZELK_VOICE_FRAME_SAMPLES],
                                const uint8_t* payload);

/// zelk_voice_free: releases the codec. NULL is allowed.
ZELK_API void zelk_voice_free(zelk_voice_t* voice);

#ifdef __cplusplus
}
#endif

#endif /* ZELK_VOICE_H */
