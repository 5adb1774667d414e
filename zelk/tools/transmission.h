// A whole transmission as the library emits it: preamble, link setup frame,
// the stream or packet frames that carry a payload, end of transmission.
#ifndef ZELK_TOOLS_TRANSMISSION_H
#define ZELK_TOOLS_TRANSMISSION_H

#include <zelk/zelk.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "io.h"

namespace zelk::tool {

/// What follows the link setup frame.
enum class PayloadKind { NONE, STREAM, PACKET };

/// Most payload frames in one transmission: a stream frame's number has 15
/// bits, the 16th marks the last frame.
inline constexpr size_t MAX_FRAMES = 32768;
/// Frame number bit that marks the last stream frame.
inline constexpr uint16_t LAST_STREAM_FRAME = 0x8000;

/// Type words the tool puts in the link setup record: bit 0 set for a stream,
/// bits 2..1 = 01 for data.
inline constexpr uint16_t LSF_TYPE_STREAM_DATA = 0x0003;
inline constexpr uint16_t LSF_TYPE_PACKET_DATA = 0x0002;

/// A transmission ready to emit.
struct Transmission {
    lsf_t lsf{};
    PayloadKind kind = PayloadKind::NONE;
    std::vector<uint8_t> payload;  // padded with zeros to whole frames
    size_t frames = 0;             // payload frames
};

/// payload_bytes_per_frame: input bytes one frame of `kind` carries.
size_t payload_bytes_per_frame(PayloadKind kind);

/// payload_kind_name: "stream" or "packet".
const char* payload_kind_name(PayloadKind kind);

/// plan_transmission: the record for `src` and `dst` (6-byte forms) with its
/// CRC, and the payload cut into frames: as many as the payload needs, or
/// exactly `frames` when that is not 0 (the payload padded with zeros). Fails
/// with a message for an empty payload without a frame count, or a payload
/// that does not fit.
std::expected<Transmission, std::string> plan_transmission(uint64_t src, uint64_t dst,
                                                           PayloadKind kind,
                                                           std::vector<uint8_t> payload,
                                                           size_t frames);

/// transmission_symbols: symbols emit_transmission passes on in total.
size_t transmission_symbols(const Transmission& transmission);

/// A receiver of symbols, one part (192 symbols) at a time.
using SymbolSink = std::function<Status(std::span<const float>)>;

/// emit_transmission: passes the transmission's parts to `sink` in order and
/// stops at the first failure, which it returns.
Status emit_transmission(const Transmission& transmission, const SymbolSink& sink);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_TRANSMISSION_H
