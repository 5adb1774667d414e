// Sample formats that software-radio and audio tools read: raw little-endian
// float32 or int16, text, and mono float WAV.
#ifndef ZELK_TOOLS_SAMPLES_H
#define ZELK_TOOLS_SAMPLES_H

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "tools/io.h"

namespace zelk::tool {

/// The formats emit writes.
enum class SampleFormat { F32, S16, TEXT, WAV };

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

/// make_sample_writer: a writer of `format` into `output`; `rate` is the
/// sample rate a WAV header states.
std::expected<std::unique_ptr<SampleWriter>, std::string> make_sample_writer(SampleFormat format,
                                                                             Output& output,
                                                                             unsigned rate);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_SAMPLES_H
