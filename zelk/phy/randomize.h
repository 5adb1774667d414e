// Bit randomizer: every frame payload is XORed with a fixed 368-bit sequence
// (rand_seq) so that long runs of equal bits do not reach the air. The
// operations are declared in the public header; this header names the
// sequence's bits for the units that walk them.
#ifndef ZELK_PHY_RANDOMIZE_H
#define ZELK_PHY_RANDOMIZE_H

#include "zelk/zelk.h"

#ifdef __cplusplus
namespace zelk::phy {

/// Bit `index` (0 to 367) of the randomizer sequence: each byte's most
/// significant bit first.
inline bool rand_seq_bit(size_t index) {
    return ((rand_seq[index / 8] >> (7 - index % 8)) & 1U) != 0;
}

}  // namespace zelk::phy
#endif

#endif  // ZELK_PHY_RANDOMIZE_H
