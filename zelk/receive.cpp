// Frame decoding and symbol demapping: the stateless half of the receive path.
#include "zelk/receive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "coding/coding.h"
#include "phy/decode_frame.h"

namespace {

// Soft-bit units per unit of likelihood ratio (in the demapper's units, where
// adjacent levels are 2 apart): a ratio of 4 or more is a certain bit.
constexpr float SOFT_PER_RATIO = 32767.5f / 4.0f;
constexpr float SOFT_MIDDLE = 32767.5f;
// The decoder's margin, in thousandths of a mean soft bit's certainty,
// below which a payload is doubted. Measured on the soft decoder given noisy
// symbols near the code's limit (10.3 dB, stream frames): it doubts 30 of
// 36 wrong payloads and 129 of 2964 sound ones; at 12 dB all 4 wrong ones
// and 16 sound ones in 3000.
constexpr uint32_t PLAUSIBLE_MARGIN = 1000;
// Level between the inner (+-1) and outer (+-3) symbols.
constexpr float OUTER_THRESHOLD = 2.0f;

uint16_t soft_from_ratio(float ratio) {
    const float soft = std::clamp(SOFT_MIDDLE + ratio * SOFT_PER_RATIO, 0.0f, 65535.0f);
    return static_cast<uint16_t>(std::lround(soft));
}

}  // namespace

extern "C" {

// The map is Gray: the more significant bit is the sign (1 for negative
// levels), the other one tells outer levels (1) from inner ones (0). The
// max-log ratios below lean to 1 when positive; both bits share one scale,
// so that the decoder weighs them alike.
void zelk_demap_symbol(float level, uint16_t out[2]) {
    if (!std::isfinite(level)) {
        level = 0.0f;
    }
    const float magnitude = std::abs(level);
    // Past the outer threshold the nearest level of the other sign is two
    // steps away instead of one, so the sign's ratio grows twice as fast.
    const float sign_ratio =
        magnitude <= OUTER_THRESHOLD ? magnitude : 2.0f * magnitude - OUTER_THRESHOLD;
    out[0] = soft_from_ratio(level < 0.0f ? sign_ratio : -sign_ratio);
    out[1] = soft_from_ratio(magnitude - OUTER_THRESHOLD);
}

int zelk_decode_frame(zelk_frame_t* out, frame_t kind,
                      const uint16_t soft_bits[ZELK_PAYLOAD_BITS]) {
    return zelk::decode_frame(out, kind, soft_bits, nullptr);
}

int zelk_payload_plausible(frame_t kind, const uint16_t soft_bits[ZELK_PAYLOAD_BITS]) {
    if (kind != FRAME_STR && kind != FRAME_PKT) {
        return -1;
    }
    zelk_frame_t frame{};
    int plausible = 0;
    zelk::decode_frame(&frame, kind, soft_bits, &plausible);
    return plausible;
}

}  // extern "C"

namespace zelk {

int decode_frame(zelk_frame_t* out, frame_t kind, const uint16_t soft_bits[ZELK_PAYLOAD_BITS],
                 int* payload_plausible) {
    if (kind != FRAME_LSF && kind != FRAME_STR && kind != FRAME_PKT) {
        return -1;
    }
    uint16_t derandomized[ZELK_PAYLOAD_BITS];
    std::memcpy(derandomized, soft_bits, sizeof derandomized);
    randomize_soft_bits(derandomized);
    uint16_t encoded[ZELK_PAYLOAD_BITS];
    unreorder_soft_bits(encoded, derandomized);

    zelk_frame_t frame{};
    frame.kind = kind;
    uint32_t margin = UINT32_MAX;
    switch (kind) {
        case FRAME_LSF:
            frame.corrected = conv_decode_LSF(&frame.lsf, encoded);
            frame.lsf_crc_ok =
                CRC_ZELK(reinterpret_cast<const uint8_t*>(&frame.lsf), ZELK_LSF_BYTES) == 0 ? 1 : 0;
            break;
        case FRAME_STR:
            frame.lich_corrected = decode_LICH(frame.lich, encoded);
            frame.corrected = coding::decode_stream_frame(frame.payload, &frame.number,
                                                          encoded + ZELK_LICH_BITS, &margin);
            frame.payload_bytes = ZELK_STREAM_DATA_BYTES;
            break;
        case FRAME_PKT:
            frame.corrected = coding::decode_packet_frame(frame.payload, encoded, &margin);
            frame.payload_bytes = ZELK_PACKET_DATA_BYTES;
            break;
    }
    if (payload_plausible != nullptr) {
        *payload_plausible = margin >= PLAUSIBLE_MARGIN ? 1 : 0;
    }
    *out = frame;
    return 0;
}

}  // namespace zelk
