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
inline constexpr std::string_view CALLSIGN_ALPHABET = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/.";
static_assert(CALLSIGN_ALPHABET.size() == 40, "the callsign alphabet has 40 characters");

/// The broadcast address's text.
inline constexpr std::string_view BROADCAST_TEXT = "@ALL";

/// Highest ordinary callsign value, 40^9 - 1.
inline constexpr uint64_t ORDINARY_LAST = ZELK_CALLSIGN_HASH_FIRST - 1;

/// crc_update_table: the CRC register after the `len` bytes at `in` have
/// entered the register `crc`, by table lookups (eight bytes at a time).
uint16_t crc_update_table(uint16_t crc, const uint8_t* in, size_t len);

/// crc_update_folded: the same register, by carry-less multiplication folding
/// of 16-byte blocks. Call it only when crc_folding_available() is true.
uint16_t crc_update_folded(uint16_t crc, const uint8_t* in, size_t len);

/// crc_folding_available: whether this CPU has the carry-less multiply and
/// byte shuffle instructions that crc_update_folded uses.
bool crc_folding_available();

}  // namespace zelk::payload
#endif

#endif  // ZELK_PAYLOAD_PAYLOAD_H
