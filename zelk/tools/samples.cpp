/*
 * Writes float samples to an Output in one of several forms, behind the SampleWriter interface,
 * and make_sample_writer picks the form by format. The forms are raw float32 as the floats lie in
 * memory, int16 scaled by S16_PER_LEVEL, text with one number per line, or a mono WAV. The WAV
 * writer must know the sample count and rate in advance. make_sample_writer writes its header at
 * once through open, each write then streams converted samples, and finish checks that exactly the
 * announced count came. wav_full_scale gives the level that the WAV writer maps to full scale.
 */
#include "samples.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "phy/shaper.h"

namespace zelk::tool {
namespace {

// F32Writer passes the floats' memory through unchanged, so the bytes are little-endian only on a
// little-endian host; the build stops on any other.
static_assert(std::endian::native == std::endian::little,
              "raw samples are written as they lie in memory");

class F32Writer final : public SampleWriter {
public:
    explicit F32Writer(Output& output) : output_(output) {}
    Status write(std::span<const float> samples) override {
        return output_.write(std::as_bytes(samples));
    }
    Status finish() override { return {}; }

private:
    Output& output_;
};

class S16Writer final : public SampleWriter {
public:
    explicit S16Writer(Output& output) : output_(output) {}
    // Each sample is multiplied by S16_PER_LEVEL, rounded to nearest and clamped to the int16
    // range, so values past either end saturate instead of wrapping.
    Status write(std::span<const float> samples) override {
        // converted_ is a member reused on every call, so its capacity carries over from one call
        // to the next.
        converted_.clear();
        for (float sample : samples) {
            const float scaled =
                std::clamp(std::round(sample * S16_PER_LEVEL), -32768.0f, 32767.0f);
            converted_.push_back(static_cast<int16_t>(scaled));
        }
        return output_.write(std::as_bytes(std::span(converted_)));
    }
    Status finish() override { return {}; }

private:
    Output& output_;
    std::vector<int16_t> converted_;
};

// One sample per line, in the shortest form that reads back as the same float.
class TextWriter final : public SampleWriter {
public:
    explicit TextWriter(Output& output) : output_(output) {}
    Status write(std::span<const float> samples) override {
        text_.clear();
        for (float sample : samples) {
            char number[32];
            // std::to_chars with no format gives the shortest text that parses back to the same
            // float, which fits easily in 32 characters.
            const auto end = std::to_chars(number, number + sizeof number, sample).ptr;
            text_.append(number, end);
            text_ += '\n';
        }
        return output_.write(text_);
    }
    Status finish() override { return {}; }

private:
    Output& output_;
    std::string text_;
};

// Mono WAV with its sizes known in advance, so that the header goes first
// and the samples stream after it, to a pipe as well as to a file.
// 16-bit PCM uses the plain format chunk; 32-bit float the extensible one
// with a fact chunk, which is what readers expect of a format other than PCM.
class WavWriter final : public SampleWriter {
public:
    WavWriter(Output& output, const WavShape& shape, bool float32)
        : output_(output), shape_(shape), float32_(float32) {}

    // Builds the whole header from shape_ before any sample is written. It refuses when the RIFF
    // size, which counts everything after its own field, would not fit in 32 bits.
    Status open() {
        const uint64_t data_bytes = shape_.samples * sample_bytes();
        // For 16-bit PCM and 1000 samples: data is 2000 bytes and riff = 4 + 24 + 0 + 8 + 2000 =
        // 2036. For float32 the fmt chunk body is 42 bytes and the fact chunk adds 12.
        const uint64_t riff_bytes = 4 + (8 + format_bytes()) + (float32_ ? 12 : 0) + 8 + data_bytes;
        if (riff_bytes > UINT32_MAX) {
            return std::unexpected("the transmission is too long for a WAV file (" +
                                   std::to_string(shape_.samples) + " samples)");
        }
        header_.clear();
        put_text("RIFF");
        put(static_cast<uint32_t>(riff_bytes), 4);
        put_text("WAVE");
        put_text("fmt ");
        put(format_bytes(), 4);
        put(float32_ ? FORMAT_EXTENSIBLE : FORMAT_PCM, 2);
        put(1, 2);  // mono
        put(shape_.rate, 4);
        // Byte rate and block alignment follow from a single channel: e.g. 48000 × 2 = 96000 bytes
        // per second for 16-bit samples.
        put(shape_.rate * sample_bytes(), 4);
        put(sample_bytes(), 2);
        put(8 * sample_bytes(), 2);
        if (float32_) {
            // The extension holds its size, the valid bits, the channel mask and the subformat,
            // followed by the zero trailer that format_bytes counts.
            put(EXTENSION_BYTES, 2);
            put(8 * sample_bytes(), 2);  // valid bits
            put(SPEAKER_FRONT_CENTER, 4);
            header_.insert(header_.end(), FLOAT_SUBFORMAT.begin(), FLOAT_SUBFORMAT.end());
            put(0, FORMAT_TRAILER_BYTES);
            // The fact chunk holds the number of samples per channel, which for mono is
            // shape_.samples.
            put_text("fact");
            put(4, 4);
            put(static_cast<uint32_t>(shape_.samples), 4);
        }
        put_text("data");
        put(static_cast<uint32_t>(data_bytes), 4);
        return output_.write(header_);
    }

    // The count is checked before any conversion, so a call that would go past the announced count
    // writes none of its samples.
    Status write(std::span<const float> samples) override {
        written_ += samples.size();
        if (written_ > shape_.samples) {
            return std::unexpected("more samples than the WAV header of " + output_.name() +
                                   " states");
        }
        // Divides by full_scale and clamps to [-1, 1]; e.g. with full_scale 3 a sample of 1.5
        // becomes 0.5, which 16 bits store as lround(0.5 × 32767) = 16384.
        const double scale = 1.0 / shape_.full_scale;
        converted_.clear();
        for (float sample : samples) {
            const double value = std::clamp(sample * scale, -1.0, 1.0);
            if (float32_) {
                const auto bits = std::bit_cast<uint32_t>(static_cast<float>(value));
                append_little_endian(converted_, bits, 4);
            } else {
                const auto pcm = static_cast<int16_t>(std::lround(value * PCM_FULL_SCALE));
                append_little_endian(converted_, static_cast<uint16_t>(pcm), 2);
            }
        }
        return output_.write(converted_);
    }

    // Only a short count is left to check here, since write already refused a long one.
    Status finish() override {
        if (written_ != shape_.samples) {
            return std::unexpected("fewer samples than the WAV header of " + output_.name() +
                                   " states");
        }
        return {};
    }

private:
    static constexpr uint32_t FORMAT_PCM = 1;
    static constexpr uint32_t FORMAT_EXTENSIBLE = 0xFFFE;
    static constexpr uint32_t EXTENSION_BYTES = 22;
    // sox 14.4 reads two bytes past an extensible format and warns when the
    // chunk ends there; two zero bytes after the extension satisfy it, and
    // readers that go by the extension's size skip them.
    static constexpr int FORMAT_TRAILER_BYTES = 2;
    static constexpr uint32_t SPEAKER_FRONT_CENTER = 4;
    static constexpr double PCM_FULL_SCALE = 32767.0;
    // The float sample subformat's identifier, as it lies in the file.
    static constexpr std::array<std::byte, 16> FLOAT_SUBFORMAT{
        std::byte{0x03}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00},
        std::byte{0x00}, std::byte{0x00}, std::byte{0x10}, std::byte{0x00},
        std::byte{0x80}, std::byte{0x00}, std::byte{0x00}, std::byte{0xAA},
        std::byte{0x00}, std::byte{0x38}, std::byte{0x9B}, std::byte{0x71}};

    static void append_little_endian(std::vector<std::byte>& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFU));
        }
    }
    uint32_t sample_bytes() const { return float32_ ? 4 : 2; }
    // 18 is the plain 16-byte chunk plus the 2-byte extension size field; with 22 bytes of
    // extension and the 2-byte trailer, the float chunk is 42 bytes.
    uint32_t format_bytes() const {
        return float32_ ? 18 + EXTENSION_BYTES + FORMAT_TRAILER_BYTES : 16;
    }
    void put(uint32_t value, int bytes) { append_little_endian(header_, value, bytes); }
    void put_text(const char* four) {
        for (int i = 0; i < 4; ++i) {
            header_.push_back(static_cast<std::byte>(four[i]));
        }
    }

    Output& output_;
    WavShape shape_;
    bool float32_;
    uint64_t written_ = 0;
    std::vector<std::byte> header_;
    std::vector<std::byte> converted_;
};

}  // namespace

// Full scale is LARGEST_LEVEL times phy::rrc_peak_gain for this sps and rolloff.
double wav_full_scale(unsigned sps, double rolloff) {
    constexpr double LARGEST_LEVEL = 3.0;
    return LARGEST_LEVEL * phy::rrc_peak_gain(sps, rolloff);
}

// Only the WAV formats use `wav`, and only they can fail here, when the header cannot hold their
// size; the other writers put out nothing until their first write.
std::expected<std::unique_ptr<SampleWriter>, std::string> make_sample_writer(SampleFormat format,
                                                                             Output& output,
                                                                             const WavShape& wav) {
    switch (format) {
        case SampleFormat::F32:
            return std::make_unique<F32Writer>(output);
        case SampleFormat::S16:
            return std::make_unique<S16Writer>(output);
        case SampleFormat::TEXT:
            return std::make_unique<TextWriter>(output);
        case SampleFormat::WAV:
        case SampleFormat::WAV_F32: {
            auto writer = std::make_unique<WavWriter>(output, wav, format == SampleFormat::WAV_F32);
            if (auto opened = writer->open(); !opened) {
                return std::unexpected(opened.error());
            }
            return writer;
        }
    }
    // Reached only for a format value outside the enumerators handled above.
    return std::unexpected("unknown sample format");
}

}  // namespace zelk::tool
