// Decoders for the channel-coding units, used to check that what the encoders
// and send_frame produce carries its input: a hard-decision Viterbi decoder
// for the punctured convolutional code, a nearest-code-word Golay decoder and
// the inverse of a whole frame's symbol path.
#ifndef ZELK_TESTS_DECODER_H
#define ZELK_TESTS_DECODER_H
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <zelk/zelk.h>

namespace zelk_test {

/// Received bits of the unpunctured code word: 0, 1, or erased (-1) where the
/// puncturing dropped the bit.
std::vector<int8_t> depuncture(std::span<const uint8_t> kept, size_t mother);

/// The `input_bits` most likely input bits (unpacked) of a code word that the
/// encoder ended in the zero state with its tail.
std::vector<uint8_t> viterbi_decode(std::span<const int8_t> mother_bits, size_t input_bits);

/// Convenience: depuncture `kept` and decode `input_bits` bits, packed into bytes.
std::vector<uint8_t> conv_decode_bytes(std::span<const uint8_t> kept, size_t input_bits);

/// The 12-bit data of the Golay code word nearest to `word` (24 bits).
uint16_t golay_decode(uint32_t word);

/// The 6-byte LICH chunk carried by 12 encoded bytes.
std::array<uint8_t, ZELK_LICH_CHUNK_BYTES> decode_LICH(
    std::span<const uint8_t, ZELK_LICH_ENCODED_BYTES> encoded);

/// The 368 encoded bits of a frame (before reordering and randomizing), read
/// back from its 184 payload symbols; absent if a symbol is not a map level.
std::optional<std::array<uint8_t, ZELK_PAYLOAD_BITS>> frame_encoded_bits(
    std::span<const float> payload_symbols);

}  // namespace zelk_test

#endif  // ZELK_TESTS_DECODER_H
