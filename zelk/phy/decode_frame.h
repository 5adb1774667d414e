// The frame decoder behind zelk_decode_frame, which also judges the
// payload, for the receiver.
#ifndef ZELK_PHY_DECODE_FRAME_H
#define ZELK_PHY_DECODE_FRAME_H

#include "zelk/receive.h"

#ifdef __cplusplus
namespace zelk {

/// decode_frame: zelk_decode_frame; with `payload_plausible`, also what
/// zelk_payload_plausible answers for a stream or packet frame (1 for an
/// LSF frame).
int decode_frame(zelk_frame_t* out, frame_t kind, const uint16_t soft_bits[ZELK_PAYLOAD_BITS],
                 int* payload_plausible);

}  // namespace zelk
#endif

#endif  // ZELK_PHY_DECODE_FRAME_H
