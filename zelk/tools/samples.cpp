#include "tools/samples.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace zelk::tool {
namespace {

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
    Status write(std::span<const float> samples) override {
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

// A growable file in memory for libsndfile, for outputs it cannot seek in.
struct MemoryFile {
    std::vector<std::byte> bytes;
    sf_count_t position = 0;
};

sf_count_t memory_length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? file->position
                                                 : static_cast<sf_count_t>(file->bytes.size());
    if (base + offset < 0) {
        return -1;
    }
    file->position = base + offset;
    return file->position;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file->bytes.size());
    const sf_count_t available = std::clamp<sf_count_t>(size - file->position, 0, count);
    if (available > 0) {
        std::memcpy(destination, file->bytes.data() + file->position,
                    static_cast<size_t>(available));
    }
    file->position += available;
    return available;
}

sf_count_t memory_write(const void* source, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto end = static_cast<size_t>(file->position + count);
    if (end > file->bytes.size()) {
        file->bytes.resize(end);
    }
    if (count > 0) {
        std::memcpy(file->bytes.data() + file->position, source, static_cast<size_t>(count));
    }
    file->position += count;
    return count;
}

sf_count_t memory_tell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

// Mono float WAV through libsndfile: straight into a seekable output, or into
// memory and then out for a pipe or terminal, which libsndfile cannot go back
// in to fill in the header's sizes.
class WavWriter final : public SampleWriter {
public:
    explicit WavWriter(Output& output) : output_(output) {}
    ~WavWriter() override {
        if (file_ != nullptr) {
            sf_close(file_);
        }
    }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    Status open(unsigned rate) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        if (output_.seekable()) {
            file_ = sf_open_fd(output_.descriptor(), SFM_WRITE, &info, SF_FALSE);
        } else {
            in_memory_ = true;
            file_ = sf_open_virtual(&callbacks_, SFM_WRITE, &info, &memory_);
        }
        if (file_ == nullptr) {
            return std::unexpected("cannot write a WAV file to " + output_.name() + ": " +
                                   sf_strerror(nullptr));
        }
        // A float WAV would otherwise carry a peak chunk stamped with the
        // time of writing, and the same arguments must give the same bytes.
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        return {};
    }

    Status write(std::span<const float> samples) override {
        const auto count = static_cast<sf_count_t>(samples.size());
        if (sf_write_float(file_, samples.data(), count) != count) {
            return std::unexpected("cannot write " + output_.name() + ": " + sf_strerror(file_));
        }
        return {};
    }

    Status finish() override {
        const int closed = sf_close(std::exchange(file_, nullptr));
        if (closed != 0) {
            return std::unexpected("cannot write " + output_.name() + ": " +
                                   sf_error_number(closed));
        }
        if (in_memory_) {
            return output_.write(memory_.bytes);
        }
        return {};
    }

private:
    Output& output_;
    SNDFILE* file_ = nullptr;
    bool in_memory_ = false;
    MemoryFile memory_;
    SF_VIRTUAL_IO callbacks_{memory_length, memory_seek, memory_read, memory_write, memory_tell};
};

}  // namespace

std::expected<std::unique_ptr<SampleWriter>, std::string> make_sample_writer(SampleFormat format,
                                                                             Output& output,
                                                                             unsigned rate) {
    switch (format) {
        case SampleFormat::F32:
            return std::make_unique<F32Writer>(output);
        case SampleFormat::S16:
            return std::make_unique<S16Writer>(output);
        case SampleFormat::TEXT:
            return std::make_unique<TextWriter>(output);
        case SampleFormat::WAV: {
            auto writer = std::make_unique<WavWriter>(output);
            if (auto opened = writer->open(rate); !opened) {
                return std::unexpected(opened.error());
            }
            return writer;
        }
    }
    return std::unexpected("unknown sample format");
}

}  // namespace zelk::tool
