// The emit command: a whole transmission as symbols or shaped samples.
#ifndef ZELK_TOOLS_EMIT_H
#define ZELK_TOOLS_EMIT_H

#include <cstddef>
#include <string>

#include "samples.h"
#include "transmission.h"

namespace zelk::tool {

/// Samples per symbol that --sps accepts at most.
inline constexpr unsigned MAX_SAMPLES_PER_SYMBOL = 64;
/// The roll-off and sample rate that emit uses unless told otherwise.
inline constexpr double DEFAULT_ROLLOFF = 0.5;
inline constexpr unsigned DEFAULT_RATE = 48000;

/// What the command line asked emit for.
struct EmitOptions {
    std::string src;
    std::string dst;
    PayloadKind kind = PayloadKind::NONE;
    std::string payload_path;  // for a stream or packet payload
    std::string voice_path;    // speech (8 kHz mono WAV) for voice stream frames, or empty
    size_t frames = 0;         // 0: as many as the payload needs
    SampleFormat format = SampleFormat::F32;
    unsigned sps = 1;  // 1: the symbols themselves, unshaped
    double rolloff = DEFAULT_ROLLOFF;
    unsigned rate = DEFAULT_RATE;
    std::string output = "-";
    bool output_named = false;  // -o given: standard output even when it is a terminal
};

/// emit_command: runs emit; returns the exit status.
int emit_command(const EmitOptions& options);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_EMIT_H
