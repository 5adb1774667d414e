/*
 * Turns two addresses, a payload kind and payload bytes into a Transmission, and a Transmission
 * into symbols. plan_transmission fills the link setup record (addresses and type stored
 * big-endian, then its CRC) and pads the payload to whole frames. transmission_symbols counts what
 * emit_transmission will produce. emit_transmission calls the library's preamble, frame and
 * end-of-transmission builders into one frame-sized buffer, handing the buffer to the sink after
 * each part. emit_transmission reads frames * per_frame payload bytes, which only a planned
 * Transmission is sure to hold.
 */
#include "transmission.h"

#include <array>

namespace zelk::tool {
namespace {

// Stores the low `bytes` bytes of `value`, most significant first, and drops the higher ones:
// 0x0102 in 2 bytes becomes 01 02.
void store_big_endian(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out[bytes - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

size_t payload_bytes_per_frame(PayloadKind kind) {
    switch (kind) {
        case PayloadKind::STREAM:
            return ZELK_STREAM_DATA_BYTES;
        case PayloadKind::PACKET:
            return ZELK_PACKET_DATA_BYTES;
        case PayloadKind::NONE:
            break;
    }
    return 0;
}

const char* payload_kind_name(PayloadKind kind) {
    // Any kind but PACKET, NONE included, is named "stream".
    return kind == PayloadKind::PACKET ? "packet" : "stream";
}

std::expected<Transmission, std::string> plan_transmission(uint64_t src, uint64_t dst,
                                                           PayloadKind kind,
                                                           std::vector<uint8_t> payload,
                                                           size_t frames) {
    Transmission transmission;
    store_big_endian(transmission.lsf.dst, dst, ZELK_CALLSIGN_BYTES);
    store_big_endian(transmission.lsf.src, src, ZELK_CALLSIGN_BYTES);
    const uint16_t type = kind == PayloadKind::PACKET ? LSF_TYPE_PACKET_DATA : LSF_TYPE_STREAM_DATA;
    store_big_endian(transmission.lsf.type, type, sizeof transmission.lsf.type);
    // The CRC is computed only after the addresses and type are in place.
    store_big_endian(transmission.lsf.crc, LSF_CRC(&transmission.lsf), sizeof transmission.lsf.crc);
    transmission.kind = kind;
    // With no payload kind, the given payload and frame count are ignored, and the transmission
    // keeps 0 frames.
    if (kind == PayloadKind::NONE) {
        return transmission;
    }

    const size_t per_frame = payload_bytes_per_frame(kind);
    const std::string name = payload_kind_name(kind);
    if (frames == 0) {
        if (payload.empty()) {
            return std::unexpected(
                "the " + name +
                " payload is empty; give --frames N to send N frames of zero bytes, "
                "or leave out --" +
                name + " to send the link setup frame alone");
        }
        // Rounds up, so one byte more than two full frames' worth needs three frames.
        frames = (payload.size() + per_frame - 1) / per_frame;
    }
    // This also rejects an explicit frame count too small for the payload. The message states the
    // capacity of the smaller of the requested and the largest frame count.
    if (frames > MAX_FRAMES || payload.size() > frames * per_frame) {
        const size_t most = std::min(frames, MAX_FRAMES);
        return std::unexpected("the " + name + " payload is larger than the " +
                               std::to_string(most * per_frame) + " bytes that " +
                               std::to_string(most) + " " + name + " frames carry (" +
                               std::to_string(per_frame) + " bytes each, at most " +
                               std::to_string(MAX_FRAMES) + " frames)");
    }
    // The check above means this only pads with zeros and never cuts the payload.
    payload.resize(frames * per_frame, 0);
    transmission.payload = std::move(payload);
    transmission.frames = frames;
    return transmission;
}

size_t transmission_symbols(const Transmission& transmission) {
    // One preamble, the link setup frame, the payload frames and the end of transmission. The
    // static_assert below keeps each of them one frame long.
    return ZELK_PREAMBLE_SYMBOLS + ZELK_FRAME_SYMBOLS * (1 + transmission.frames) +
           ZELK_EOT_SYMBOLS;
}

Status emit_transmission(const Transmission& transmission, const SymbolSink& sink) {
    static_assert(
        ZELK_PREAMBLE_SYMBOLS == ZELK_FRAME_SYMBOLS && ZELK_EOT_SYMBOLS == ZELK_FRAME_SYMBOLS,
        "every part fits one buffer");
    // One buffer is overwritten for every part, so a sink that keeps symbols must copy them before
    // returning.
    std::array<float, ZELK_FRAME_SYMBOLS> symbols{};
    uint32_t count = 0;
    // count is zero before each builder that takes it, here and again before the end of
    // transmission.
    send_preamble(symbols.data(), &count, PREAM_LSF);
    if (auto sent = sink(symbols); !sent) {
        return sent;
    }
    if (send_frame(symbols.data(), nullptr, FRAME_LSF, &transmission.lsf, 0, 0) != 0) {
        return std::unexpected("the library refused the link setup frame");
    }
    if (auto sent = sink(symbols); !sent) {
        return sent;
    }

    const size_t per_frame = payload_bytes_per_frame(transmission.kind);
    for (size_t frame = 0; frame < transmission.frames; ++frame) {
        const uint8_t* data = transmission.payload.data() + frame * per_frame;
        int8_t sent_frame = -1;
        if (transmission.kind == PayloadKind::STREAM) {
            const bool last = frame + 1 == transmission.frames;
            // The frame index carries the last-frame bit on the final frame: with 3 frames the
            // numbers are 0, 1 and 0x8002. MAX_FRAMES keeps every index within 15 bits.
            const auto number = static_cast<uint16_t>(frame | (last ? LAST_STREAM_FRAME : 0U));
            // The counter cycles from 0 through ZELK_LICH_CHUNKS - 1, one step per stream frame.
            const auto lich_counter = static_cast<uint8_t>(frame % ZELK_LICH_CHUNKS);
            sent_frame = send_frame(symbols.data(), data, FRAME_STR, &transmission.lsf,
                                    lich_counter, number);
        } else {
            // Packet frames are built without the record.
            sent_frame = send_frame(symbols.data(), data, FRAME_PKT, nullptr, 0, 0);
        }
        if (sent_frame != 0) {
            return std::unexpected("the library refused frame " + std::to_string(frame));
        }
        if (auto sent = sink(symbols); !sent) {
            return sent;
        }
    }

    count = 0;
    send_eot(symbols.data(), &count);
    // The sink's result for the last part is the result of the whole transmission.
    return sink(symbols);
}

}  // namespace zelk::tool
