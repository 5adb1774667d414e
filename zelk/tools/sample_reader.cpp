/*
 * Turns input bytes, fed in pieces of any size, into float samples through a stage machine. feed
 * first gathers 12 bytes to tell a RIFF/WAVE header from raw samples. For a WAV it then walks the
 * chunk headers, reads the format chunk through parse_format, skips other chunks and decodes the
 * data. decode and sample_at turn each whole frame into its first channel's sample. pending_ holds
 * both partly gathered headers and a partial frame, and is emptied whenever a stage hands over, so
 * the two uses never mix. finish must follow the last feed, so that an input shorter than a header
 * is still decoded as raw.
 */
#include "sample_reader.h"

#include <bit>
#include <cstring>

#include "samples.h"

namespace zelk::tool {
namespace {

constexpr size_t RIFF_HEADER_BYTES = 12;
constexpr size_t CHUNK_HEADER_BYTES = 8;
constexpr size_t FORMAT_MIN_BYTES = 16;
constexpr size_t FORMAT_MAX_BYTES = 1024;
constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// A data chunk size that streaming writers put when they do not know it.
constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFF;

// Reads `count` bytes, at most 4, as an unsigned little-endian number by shifting in from the last
// byte down; e.g. bytes 0x34 0x12 with count 2 give 0x1234.
uint32_t little_endian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Compares exactly four bytes with the identifier, so a chunk id such as "fmt " must keep its
// trailing space.
bool is_id(const uint8_t* bytes, const char* id) {
    return std::memcmp(bytes, id, 4) == 0;
}

}  // namespace

std::expected<void, std::string> SampleReader::feed(std::span<const uint8_t> bytes,
                                                    std::vector<float>& out) {
    // Each pass runs one stage; a stage short of bytes returns, keeps what it gathered in
    // pending_, and carries on at the next feed.
    while (!bytes.empty()) {
        // Moves up to `wanted` bytes into pending_; true once it holds them.
        auto gather = [&](size_t wanted) {
            // Takes only what is still missing, so a header split across calls, e.g. 5 bytes then
            // 7, completes on the second call with exactly 12 in pending_.
            const size_t take = std::min(wanted - pending_.size(), bytes.size());
            pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + take);
            bytes = bytes.subspan(take);
            return pending_.size() == wanted;
        };
        switch (stage_) {
            case Stage::START:
                if (!gather(RIFF_HEADER_BYTES)) {
                    return {};
                }
                // Bytes 0 to 3 must read RIFF and 8 to 11 WAVE; the RIFF size between them is not
                // used.
                if (is_id(pending_.data(), "RIFF") && is_id(pending_.data() + 8, "WAVE")) {
                    wav_ = true;
                    stage_ = Stage::CHUNK_HEADER;
                    pending_.clear();
                } else {
                    // Raw samples: the bytes gathered are the first of them.
                    stage_ = Stage::RAW;
                    bits_ = raw_ == SampleFormat::F32 ? 32 : 16;
                    encoding_ = raw_ == SampleFormat::F32 ? Encoding::FLOAT : Encoding::PCM;
                    block_ = bits_ / 8;
                    // decode treats any bytes in pending_ as a partial frame, so the gathered
                    // bytes are taken out first; 12 bytes make 3 float32 or 6 int16 samples with
                    // none left over.
                    const std::vector<uint8_t> first = std::move(pending_);
                    pending_.clear();
                    decode(first, out);
                }
                break;
            case Stage::CHUNK_HEADER: {
                if (!gather(CHUNK_HEADER_BYTES)) {
                    return {};
                }
                // A chunk header is a four-byte identifier followed by the body size as a
                // little-endian 32-bit number.
                const uint32_t size = little_endian(pending_.data() + 4, 4);
                const bool format = is_id(pending_.data(), "fmt ");
                const bool data = is_id(pending_.data(), "data");
                pending_.clear();
                if (data) {
                    if (!has_format_) {
                        return std::unexpected("WAV data comes before its format chunk");
                    }
                    stage_ = Stage::DATA;
                    data_seen_ = true;
                    // A size of 0 or SIZE_UNKNOWN makes the data run to the end of the input, and
                    // remaining_ is then not counted down.
                    data_to_end_ = size == SIZE_UNKNOWN || size == 0;
                    remaining_ = size;
                } else if (format) {
                    // The 16-byte minimum covers every field parse_format reads, up to offset 15;
                    // the cap bounds what gather buffers.
                    if (size < FORMAT_MIN_BYTES || size > FORMAT_MAX_BYTES) {
                        return std::unexpected("WAV format chunk of " + std::to_string(size) +
                                               " bytes");
                    }
                    stage_ = Stage::FORMAT_CHUNK;
                    // The pad byte is gathered along with the body, e.g. 17 bytes become 18, so
                    // parse_format sees it after the fields.
                    remaining_ = size + (size & 1U);
                } else {
                    stage_ = Stage::SKIP;
                    remaining_ = size + (size & 1U);  // chunks are padded to even sizes
                }
                break;
            }
            case Stage::FORMAT_CHUNK:
                if (!gather(remaining_)) {
                    return {};
                }
                if (auto parsed = parse_format(); !parsed) {
                    return parsed;
                }
                pending_.clear();
                stage_ = Stage::CHUNK_HEADER;
                break;
            case Stage::SKIP: {
                // Discards bytes without buffering them; a large chunk may take many feeds to
                // pass.
                const auto skip = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
                bytes = bytes.subspan(skip);
                remaining_ -= skip;
                if (remaining_ == 0) {
                    stage_ = Stage::CHUNK_HEADER;
                }
                break;
            }
            case Stage::DATA: {
                size_t take = bytes.size();
                if (!data_to_end_) {
                    take = static_cast<size_t>(std::min<uint64_t>(remaining_, take));
                    remaining_ -= take;
                }
                decode(bytes.first(take), out);
                bytes = bytes.subspan(take);
                // Once a sized data chunk is used up, remaining_ is set beyond any count the input
                // can reach, so the rest of the input is skipped to its end.
                if (!data_to_end_ && remaining_ == 0) {
                    stage_ = Stage::SKIP;  // whatever follows the data is not read
                    remaining_ = UINT64_MAX;
                }
                break;
            }
            case Stage::RAW:
                // Raw input has no end marker: every byte goes to decode, which carries a trailing
                // partial sample over to the next call.
                decode(bytes, out);
                bytes = {};
                break;
        }
    }
    return {};
}

// Reads the fields at their fixed offsets: tag at 0, channels at 2, rate at 4, block alignment at
// 12 and bits per sample at 14; the byte rate at 8 is not read.
std::expected<void, std::string> SampleReader::parse_format() {
    const uint8_t* f = pending_.data();
    uint16_t tag = static_cast<uint16_t>(little_endian(f, 2));
    channels_ = little_endian(f + 2, 2);
    rate_ = little_endian(f + 4, 4);
    block_ = little_endian(f + 12, 2);
    bits_ = little_endian(f + 14, 2);
    // For the extensible tag, the tag is taken from the first two bytes of the subformat at offset
    // 24; a chunk under 26 bytes keeps the extensible tag and is refused below.
    if (tag == FORMAT_EXTENSIBLE && pending_.size() >= 26) {
        tag = static_cast<uint16_t>(little_endian(f + 24, 2));  // the subformat's first bytes
    }
    const bool pcm = tag == FORMAT_PCM && (bits_ == 8 || bits_ == 16 || bits_ == 24 || bits_ == 32);
    const bool floating = tag == FORMAT_FLOAT && (bits_ == 32 || bits_ == 64);
    // The block must hold one sample of every channel: 2 channels of 16 bits need block_ of at
    // least 4. A larger block is accepted, and decode steps over its extra bytes.
    if ((!pcm && !floating) || channels_ == 0 || block_ < channels_ * (bits_ / 8)) {
        return std::unexpected("unsupported WAV samples (format " + std::to_string(tag) + ", " +
                               std::to_string(bits_) + " bits, " + std::to_string(channels_) +
                               " channels)");
    }
    encoding_ = pcm ? Encoding::PCM : Encoding::FLOAT;
    has_format_ = true;
    return {};
}

// Converts the sample at `bytes` by the encoding and width that the format chunk set, or that the
// raw format set at the START stage.
float SampleReader::sample_at(const uint8_t* bytes) const {
    if (encoding_ == Encoding::FLOAT) {
        if (bits_ == 64) {
            uint64_t word = 0;
            std::memcpy(&word, bytes, 8);
            return static_cast<float>(std::bit_cast<double>(word));
        }
        return std::bit_cast<float>(little_endian(bytes, 4));
    }
    // PCM: 8-bit samples are unsigned, wider ones signed; all come to [-1, 1),
    // except raw int16, which is in the unit emit writes it in.
    switch (bits_) {
        case 8:
            return (static_cast<float>(bytes[0]) - 128.0f) / 128.0f;
        case 16: {
            const auto value = static_cast<int16_t>(little_endian(bytes, 2));
            return wav_ ? static_cast<float>(value) / 32768.0f
                        : static_cast<float>(value) / S16_PER_LEVEL;
        }
        case 24: {
            // Moves the 24 bits to the top of 32 and shifts them back arithmetically to extend the
            // sign: 0xFFFFFF becomes -1, giving -1/8388608.
            const auto value = static_cast<int32_t>(little_endian(bytes, 3) << 8) >> 8;
            return static_cast<float>(value) / 8388608.0f;
        }
        default:
            // The quotient is formed in double and rounded to float only once.
            return static_cast<float>(static_cast<int32_t>(little_endian(bytes, 4)) / 2147483648.0);
    }
}

// Whole frames of `block_` bytes, the first channel of each; a partial frame
// waits in pending_ for the next bytes.
void SampleReader::decode(std::span<const uint8_t> bytes, std::vector<float>& out) {
    // First completes a frame left over from the last call; if the new bytes still fall short, all
    // of them wait in pending_.
    if (!pending_.empty()) {
        const size_t take = std::min(block_ - pending_.size(), bytes.size());
        pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
        if (pending_.size() < block_) {
            return;
        }
        out.push_back(sample_at(pending_.data()));
        pending_.clear();
    }
    // Then steps through whole frames; e.g. 10 bytes with block_ 4 give 2 samples and leave 2
    // bytes in pending_.
    const size_t frames = bytes.size() / block_;
    for (size_t i = 0; i < frames; ++i) {
        out.push_back(sample_at(bytes.data() + i * block_));
    }
    pending_.assign(bytes.begin() + frames * block_, bytes.end());
}

// An input under 12 bytes never left START, so its bytes are decoded here as raw; e.g. 6 bytes of
// float32 give one sample and leave 2 bytes unread in pending_.
std::expected<void, std::string> SampleReader::finish(std::vector<float>& out) {
    if (stage_ == Stage::START) {
        stage_ = Stage::RAW;
        block_ = raw_ == SampleFormat::F32 ? 4 : 2;
        bits_ = 8 * block_;
        encoding_ = raw_ == SampleFormat::F32 ? Encoding::FLOAT : Encoding::PCM;
        const std::vector<uint8_t> first = std::move(pending_);
        pending_.clear();
        decode(first, out);
    }
    // A WAV that never reached its data chunk fails, while one that ends part way through its data
    // does not.
    if (wav_ && !data_seen_) {
        return std::unexpected("the WAV file ends before its data");
    }
    return {};
}

// With no RIFF/WAVE header seen, gives the raw format named at construction; otherwise the
// encoding, width and rate that parse_format read.
std::string SampleReader::description() const {
    if (!wav_) {
        return raw_ == SampleFormat::F32 ? "raw float32" : "raw int16";
    }
    const std::string kind = encoding_ == Encoding::FLOAT ? std::to_string(bits_) + "-bit float"
                                                          : std::to_string(bits_) + "-bit PCM";
    return "WAV, " + kind + ", " + std::to_string(rate_) + " Hz";
}

}  // namespace zelk::tool
