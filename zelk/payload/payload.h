// Payload units: the callsign codec, the CRC and the LICH chunks. Their
// operations are declared in the public header; this header adds the tables
// they share with tests and benchmarks.
#ifndef ZELK_PAYLOAD_PAYLOAD_H
#define ZELK_PAYLOAD_PAYLOAD_H

#include "zelk/zelk.h"

#ifdef __cplusplus
#include <string_view>

namespace zelk::payload {

/// The callsign alphabet; a character's position is its base-40 digit.
inline constexpr std::string_view callsign_alphabet = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/.";
static_assert(callsign_alphabet.size() == 40, "the callsign alphabet has 40 characters");

/// The broadcast address's text.
inline constexpr std::string_view broadcast_text = "@ALL";

/// Highest ordinary callsign value, 40^9 - 1.
inline constexpr uint64_t ordinary_last = ZELK_CALLSIGN_HASH_FIRST - 1;

}  // namespace zelk::payload
#endif

#endif  // ZELK_PAYLOAD_PAYLOAD_H
