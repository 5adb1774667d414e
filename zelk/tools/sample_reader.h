// Received samples from a byte stream: a WAV file in any of its common forms
// (PCM of 8 to 32 bits, float of 32 or 64 bits, plain or extensible format
// chunk), recognised by its header, or raw little-endian float32 or int16.
// Bytes go in as they come; samples come out, without holding the file.
#ifndef ZELK_TOOLS_SAMPLE_READER_H
#define ZELK_TOOLS_SAMPLE_READER_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "formats.h"

namespace zelk::tool {

/// Reads samples of a WAV file, or raw ones of the format given: F32, or
/// S16 (any other format is taken as S16).
class SampleReader {
public:
    explicit SampleReader(SampleFormat raw) : raw_(raw) {}

    /// feed: the next bytes of the input; appends the samples they complete
    /// to `out` (the first channel of a WAV with several). Fails with a
    /// message for a WAV header it cannot read.
    std::expected<void, std::string> feed(std::span<const uint8_t> bytes, std::vector<float>& out);
    /// finish: the input has ended; appends the samples of an input too
    /// short to tell by its header. Fails for a WAV file that ends before
    /// its data.
    std::expected<void, std::string> finish(std::vector<float>& out);

    /// What the input turned out to be, for messages: "WAV, 16-bit PCM, 48000 Hz",
    /// "raw float32", ...
    std::string description() const;
    /// Whether the input is a WAV file, and its sample rate and channels
    /// once its format chunk was read.
    bool wav() const { return wav_; }
    unsigned rate() const { return rate_; }
    unsigned channels() const { return channels_; }

private:
    enum class Stage { START, CHUNK_HEADER, FORMAT_CHUNK, SKIP, DATA, RAW };
    enum class Encoding { PCM, FLOAT };

    std::expected<void, std::string> parse_format();
    void decode(std::span<const uint8_t> bytes, std::vector<float>& out);
    float sample_at(const uint8_t* bytes) const;

    SampleFormat raw_;
    Stage stage_ = Stage::START;
    std::vector<uint8_t> pending_;  // bytes of a header or sample not yet whole
    uint64_t remaining_ = 0;        // bytes left in the chunk being skipped or read
    bool has_format_ = false;
    bool wav_ = false;
    bool data_seen_ = false;
    bool data_to_end_ = false;  // a data chunk whose size the writer could not state
    Encoding encoding_ = Encoding::PCM;
    unsigned bits_ = 16;
    unsigned channels_ = 1;
    unsigned block_ = 2;  // bytes per frame of all channels
    unsigned rate_ = 0;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_SAMPLE_READER_H
