#include "emit.h"

#include <console/progress.h>
#include <console/tool.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "callsign.h"
#include "io.h"
#include "phy/rrc.h"
#include "phy/shaper.h"
#include "voice.h"

namespace zelk::tool {
namespace {

// The payload, read no further than the frames can carry plus one byte, so
// that an oversized input is told apart without being read whole.
std::expected<std::vector<uint8_t>, std::string> read_payload(const EmitOptions& options) {
    if (options.kind == PayloadKind::NONE) {
        return std::vector<uint8_t>{};
    }
    if (!options.voice_path.empty()) {
        return encode_speech(options.voice_path, MAX_FRAMES);
    }
    const size_t frames = options.frames != 0 ? options.frames : MAX_FRAMES;
    const size_t capacity = frames * payload_bytes_per_frame(options.kind);
    auto input = read_input(options.payload_path, capacity);
    if (!input) {
        return std::unexpected(input.error());
    }
    if (input->over_limit) {
        input->bytes.push_back(0);  // one byte more than fits, for plan_transmission to refuse
    }
    return std::move(input->bytes);
}

// Symbols through the optional shaper into the sample writer.
class Pipeline {
public:
    Pipeline(SampleWriter& writer, const EmitOptions& options) : writer_(writer) {
        if (options.sps > 1) {
            shaper_.emplace(options.sps, options.rolloff);
        }
    }

    Status push(std::span<const float> symbols) {
        if (!shaper_) {
            return writer_.write(symbols);
        }
        samples_.clear();
        shaper_->push(symbols, samples_);
        return writer_.write(samples_);
    }

    Status finish() {
        if (shaper_) {
            samples_.clear();
            shaper_->finish(samples_);
            if (auto written = writer_.write(samples_); !written) {
                return written;
            }
        }
        return writer_.finish();
    }

private:
    SampleWriter& writer_;
    std::optional<phy::Shaper> shaper_;
    std::vector<float> samples_;
};

// A progress line on standard error for long emissions, only when standard
// error is a terminal, so that pipes and logs see nothing of it.
// Only a long emission shows its progress.
constexpr size_t PROGRESS_MIN_PARTS = 4096;

// A failure that concerns no file is the command's: "emit: --src: ...".
// Failures of an input or output name it first instead.
std::unexpected<std::string> emit_failure(const std::string& message) {
    return std::unexpected("emit: " + message);
}

Status run_emit(const EmitOptions& options) {
    const auto src = callsign_value(options.src);
    if (!src) {
        return emit_failure("--src: " + src.error());
    }
    const auto dst = callsign_value(options.dst);
    if (!dst) {
        return emit_failure("--dst: " + dst.error());
    }
    auto payload = read_payload(options);
    if (!payload) {
        return std::unexpected(payload.error());
    }
    auto transmission =
        plan_transmission(*src, *dst, options.kind, std::move(*payload), options.frames);
    if (!transmission) {
        return emit_failure(transmission.error());
    }
    if (!options.voice_path.empty()) {
        // The record says voice, and its CRC covers that.
        lsf_t& lsf = transmission->lsf;
        lsf.type[0] = static_cast<uint8_t>(ZELK_LSF_TYPE_STREAM_VOICE >> 8);
        lsf.type[1] = static_cast<uint8_t>(ZELK_LSF_TYPE_STREAM_VOICE & 0xFF);
        const uint16_t crc = LSF_CRC(&lsf);
        lsf.crc[0] = static_cast<uint8_t>(crc >> 8);
        lsf.crc[1] = static_cast<uint8_t>(crc & 0xFF);
    }

    // Samples on a terminal are noise to the person and can upset it.
    if (options.output == "-" && !options.output_named && ::isatty(STDOUT_FILENO) == 1) {
        return std::unexpected(
            "standard output is a terminal: write the samples to a file with -o FILE, or "
            "give -o - to send them to the terminal anyway");
    }
    auto output = Output::open(options.output);
    if (!output) {
        return std::unexpected(output.error());
    }
    const size_t symbols = transmission_symbols(*transmission);
    WavShape wav;
    wav.rate = options.rate;
    wav.samples = options.sps > 1 ? (symbols + phy::RRC_SPAN_SYMBOLS) * options.sps : symbols;
    wav.full_scale = wav_full_scale(options.sps, options.rolloff);
    auto writer = make_sample_writer(options.format, *output, wav);
    if (!writer) {
        return std::unexpected(output->name() + ": " + writer.error());
    }
    Pipeline pipeline(**writer, options);
    const size_t parts = symbols / ZELK_FRAME_SYMBOLS;
    std::optional<console::Progress> progress;
    if (parts >= PROGRESS_MIN_PARTS) progress.emplace("zelk-tool: emit:", parts, "parts");
    size_t done = 0;
    bool output_failed = false;
    if (auto sent = emit_transmission(*transmission,
                                      [&](std::span<const float> part) {
                                          if (progress) progress->update(++done);
                                          Status pushed = pipeline.push(part);
                                          output_failed = !pushed;
                                          return pushed;
                                      });
        !sent) {
        // A failure of the output names it; a frame the library refused is
        // the command's.
        return output_failed ? sent : emit_failure(sent.error());
    }
    if (progress) progress->clear();
    if (auto finished = pipeline.finish(); !finished) {
        return finished;
    }
    writer->reset();  // releases the output before it is committed
    return output->commit();
}

}  // namespace

int emit_command(const EmitOptions& options) {
    if (auto emitted = run_emit(options); !emitted) {
        return console::report("", emitted.error());
    }
    return console::EXIT_OK;
}

}  // namespace zelk::tool
