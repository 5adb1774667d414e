// Sample formats that software-radio and audio tools read: raw little-endian
// float32 or int16, text, and mono WAV (16-bit PCM or 32-bit float).
#ifndef ZELK_TOOLS_SAMPLES_H
#define ZELK_TOOLS_SAMPLES_H

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "formats.h"
#include "io.h"

namespace zelk::tool {

/// int16 steps per unit of level in the s16 format: a level of 3 is 18432,
/// leaving room for the shaped signal's peaks (about 4.4) below 32767.
inline constexpr float S16_PER_LEVEL = 6144.0f;

/// Writes samples to an Output in one format.
class SampleWriter {
public:
    virtual ~SampleWriter() = default;
    /// write: appends samples.
    virtual Status write(std::span<const float> samples) = 0;
    /// finish: completes the format (the WAV header's sizes, say); the
    /// Output is committed by the caller.
    virtual Status finish() = 0;
};

/// What a WAV header states, and the level that becomes full scale.
struct WavShape {
    unsigned rate = 48000;
    uint64_t samples = 0;  // the samples the writer will be given in all
    double full_scale = 1.0;
};

/// wav_full_scale: the largest magnitude the samples can reach, which WAV
/// writes as full scale: the largest level, 3, for plain symbols (`sps` 1);
/// for shaped ones 3 times the filter's peak gain, phy::rrc_peak_gain (4.38
/// at roll-off 0.5, whatever `sps`).
double wav_full_scale(unsigned sps, double rolloff);

/// make_sample_writer: a writer of `format` into `output`; a WAV writer
/// writes its header at once from `wav` and must then be given exactly
/// `wav.samples` samples.
std::expected<std::unique_ptr<SampleWriter>, std::string> make_sample_writer(SampleFormat format,
                                                                             Output& output,
                                                                             const WavShape& wav);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_SAMPLES_H
