/*
 * Links WAV audio and the voice codec in both directions. encode_speech reads a file block by
 * block through a SampleReader and checks once that it is WAV at the codec's rate and mono. It
 * converts the samples to int16, encodes each full codec frame into ZELK_STREAM_DATA_BYTES of
 * payload, and pads the last frame with silence. SpeechWriter goes the other way: open writes a
 * 16-bit mono header whose sizes are SIZE_UNKNOWN, frame decodes one payload frame and appends its
 * samples, and finish rewrites the header with the real sizes when possible and then commits the
 * output.
 */
#include "voice.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "sample_reader.h"

namespace zelk::tool {
namespace {

constexpr size_t WAV_HEADER_BYTES = 44;
// Stands for an unknown size and is also the largest 32-bit value.
constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFF;

// Stores the low `bytes` bytes of `value`, least significant first.
void put_le(uint8_t* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A plain PCM header; sizes SIZE_UNKNOWN until the length is known.
std::array<uint8_t, WAV_HEADER_BYTES> wav_header(uint32_t riff_size, uint32_t data_size) {
    std::array<uint8_t, WAV_HEADER_BYTES> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put_le(h.data() + 4, riff_size, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    // fmt chunk length 16, then format tag and channel count; byte rate is 2 bytes a sample; block
    // align 2 and 16 bits a sample follow.
    put_le(h.data() + 16, 16, 4);
    put_le(h.data() + 20, 1, 2);  // PCM
    put_le(h.data() + 22, 1, 2);  // mono
    put_le(h.data() + 24, ZELK_VOICE_SAMPLE_RATE, 4);
    put_le(h.data() + 28, ZELK_VOICE_SAMPLE_RATE * 2, 4);
    put_le(h.data() + 32, 2, 2);
    put_le(h.data() + 34, 16, 2);
    std::memcpy(h.data() + 36, "data", 4);
    put_le(h.data() + 40, data_size, 4);
    return h;
}

// The reader's samples, in [-1, 1), as the codec's 16-bit ones: exact for
// 16-bit PCM, rounded and clipped for the other forms.
int16_t to_s16(float sample) {
    // 0.5 becomes 16384. 1.0 would be 32768 and is clipped to 32767, while -1.0 stays -32768.
    const float scaled = std::round(sample * 32768.0f);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Lets unique_ptr free the codec on every return path.
struct VoiceDeleter {
    void operator()(zelk_voice_t* voice) const { zelk_voice_free(voice); }
};

}  // namespace

// An empty string means voice is available, and callers test for emptiness.
std::string voice_missing() {
    if (zelk_voice_available() != 0) {
        return {};
    }
    return "built without Codec2 (Debian's libcodec2-dev): voice is not available";
}

std::expected<std::vector<uint8_t>, std::string> encode_speech(const std::string& path,
                                                               size_t max_frames) {
    const std::string name = path == "-" ? "standard input" : path;
    const std::unique_ptr<zelk_voice_t, VoiceDeleter> voice(zelk_voice_new());
    // A null codec while voice is available is reported as a lack of memory.
    if (!voice) {
        const std::string missing = voice_missing();
        return std::unexpected(missing.empty() ? "cannot make a voice codec: out of memory"
                                               : missing);
    }
    SampleReader reader(SampleFormat::S16);
    std::vector<float> samples;
    std::vector<int16_t> frame;
    std::vector<uint8_t> payload;
    // check does its work on its first call only. That call comes with the first samples, after
    // the header has been parsed, or after finish for input that gave none.
    bool checked = false;
    const auto check = [&]() -> Status {
        if (checked) {
            return {};
        }
        checked = true;
        if (!reader.wav()) {
            return std::unexpected(name + ": not a WAV file: voice takes 8000 Hz mono WAV speech");
        }
        if (reader.rate() != ZELK_VOICE_SAMPLE_RATE || reader.channels() != 1) {
            return std::unexpected(name + ": " + std::to_string(reader.rate()) + " Hz, " +
                                   std::to_string(reader.channels()) +
                                   (reader.channels() == 1 ? " channel" : " channels") +
                                   ": voice takes 8000 Hz mono speech; convert it first (for "
                                   "example: sox IN.wav -r 8000 -c 1 OUT.wav)");
        }
        return {};
    };
    const auto encode_frame = [&]() -> Status {
        // Refuses before encoding one frame too many: with max_frames 2, the third frame fails
        // once payload already holds two frames.
        if (payload.size() / ZELK_STREAM_DATA_BYTES >= max_frames) {
            return std::unexpected(name + ": the speech is longer than " +
                                   std::to_string(max_frames) + " stream frames of 40 ms carry");
        }
        // The payload grows first, and the codec then writes into the new tail.
        payload.resize(payload.size() + ZELK_STREAM_DATA_BYTES);
        zelk_voice_encode(voice.get(), payload.data() + payload.size() - ZELK_STREAM_DATA_BYTES,
                          frame.data());
        frame.clear();
        return {};
    };
    // Converts the pending samples and encodes each full frame. A part-frame remainder stays in
    // `frame` for the next call.
    const auto take = [&]() -> Status {
        if (samples.empty()) {
            return {};
        }
        if (auto checked_now = check(); !checked_now) {
            return checked_now;
        }
        for (float sample : samples) {
            frame.push_back(to_s16(sample));
            if (frame.size() == ZELK_VOICE_FRAME_SAMPLES) {
                if (auto encoded = encode_frame(); !encoded) {
                    return encoded;
                }
            }
        }
        // Cleared so the reader's next samples are not taken twice.
        samples.clear();
        return {};
    };
    auto read = read_blocks(path, [&](std::span<const uint8_t> bytes) -> Status {
        if (auto fed = reader.feed(bytes, samples); !fed) {
            return std::unexpected(name + ": " + fed.error());
        }
        return take();
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    // finish may produce the last samples, which the following take encodes.
    if (auto finished = reader.finish(samples); !finished) {
        return std::unexpected(name + ": " + finished.error());
    }
    if (auto taken = take(); !taken) {
        return std::unexpected(taken.error());
    }
    // Input that never gave a sample still gets its format checked, so a wrong file reports that
    // before "holds no speech".
    if (auto checked_now = check(); !checked_now) {
        return std::unexpected(checked_now.error());
    }
    if (!frame.empty()) {
        // With 100 samples left over, the remaining ZELK_VOICE_FRAME_SAMPLES - 100 samples are
        // zeros.
        frame.resize(ZELK_VOICE_FRAME_SAMPLES, 0);  // the last frame ends in silence
        if (auto encoded = encode_frame(); !encoded) {
            return std::unexpected(encoded.error());
        }
    }
    // Format checks have passed by this point, so an empty payload means the file had no samples.
    if (payload.empty()) {
        return std::unexpected(name + ": the WAV file holds no speech");
    }
    return payload;
}

std::expected<std::unique_ptr<SpeechWriter>, std::string> SpeechWriter::open(
    const std::string& path) {
    std::unique_ptr<zelk_voice_t, VoiceDeleter> voice(zelk_voice_new());
    if (!voice) {
        const std::string missing = voice_missing();
        return std::unexpected(missing.empty() ? "cannot make a voice codec: out of memory"
                                               : missing);
    }
    auto output = Output::open(path);
    if (!output) {
        return std::unexpected(output.error());
    }
    // Only a named file that can seek has its sizes filled in later; standard output keeps
    // SIZE_UNKNOWN.
    const bool pending = path != "-" && output->seekable();
    const auto header = wav_header(SIZE_UNKNOWN, SIZE_UNKNOWN);
    if (auto written = output->write(std::as_bytes(std::span(header))); !written) {
        return std::unexpected(written.error());
    }
    // release hands the codec to the writer, whose destructor frees it.
    return std::unique_ptr<SpeechWriter>(
        new SpeechWriter(std::move(*output), voice.release(), pending));
}

SpeechWriter::~SpeechWriter() {
    zelk_voice_free(voice_);
}

Status SpeechWriter::frame(const uint8_t* payload) {
    int16_t speech[ZELK_VOICE_FRAME_SAMPLES];
    zelk_voice_decode(voice_, speech, payload);
    uint8_t bytes[sizeof speech];
    // Written byte by byte, so the file is little-endian whatever the host's byte order.
    for (size_t i = 0; i < ZELK_VOICE_FRAME_SAMPLES; ++i) {
        put_le(bytes + 2 * i, static_cast<uint16_t>(speech[i]), 2);
    }
    samples_ += ZELK_VOICE_FRAME_SAMPLES;
    return output_.write(std::as_bytes(std::span(bytes)));
}

Status SpeechWriter::finish() {
    if (pending_) {
        // Buffered samples are written out before the header is rewritten through the raw
        // descriptor.
        if (auto flushed = output_.flush(); !flushed) {
            return flushed;
        }
        const uint64_t data = samples_ * 2;
        // Sizes are filled in only while the RIFF size, data + 36, stays below SIZE_UNKNOWN. A
        // longer file keeps the unknown sizes.
        if (data + WAV_HEADER_BYTES - 8 <= SIZE_UNKNOWN - 1) {
            const auto header = wav_header(static_cast<uint32_t>(data + WAV_HEADER_BYTES - 8),
                                           static_cast<uint32_t>(data));
            // pwrite at offset 0 leaves the file position unchanged, and a short write is treated
            // as a failure.
            if (::pwrite(output_.descriptor(), header.data(), header.size(), 0) !=
                static_cast<ssize_t>(header.size())) {
                return std::unexpected("cannot write " + output_.name() + ": " +
                                       std::strerror(errno));
            }
        }
    }
    // Commits whether or not the sizes were filled in.
    return output_.commit();
}

}  // namespace zelk::tool
