// Channel coding of the radio library: these units stand in for the library's
// channel-coding units (convolutional encoders, LICH encoder, bit reordering,
// soft-bit complement) and the constant tables that go with them (symbol map,
// end-of-transmission pattern, sync words). Frame emission relies only on the
// contracts below, so another implementation can replace this folder.
//
// Contracts that frame emission relies on:
// - conv_encode_LSF and conv_encode_packet_frame write exactly 368 unpacked
//   bits, conv_encode_stream_frame exactly 272, each 0 or 1;
// - encode_LICH fills all 12 bytes of its output;
// - reorder_bits writes 368 unpacked bits, each 0 or 1 (a fixed permutation);
// - soft_bit_NOT returns the soft complement of a 16-bit soft bit.
//
// The decoders below undo the encoders for the receive path. They take soft
// bits: 0 is a certain 0, 0xFFFF a certain 1, and the values between say how
// sure the demapper was.
//
// Design: a constraint-length-5, rate-1/2 convolutional code (generators 23
// and 35 octal, free distance 7) with a 4-bit zero tail, punctured evenly to
// the frame's bit count; the extended (24,12) Golay code for the LICH (four
// 12-bit words per chunk); a quadratic permutation polynomial of the 368
// positions for the reordering. These are internal: the shared library does
// not export them.
#ifndef ZELK_CODING_CODING_H
#define ZELK_CODING_CODING_H

#include <stddef.h>
#include <stdint.h>

#include "zelk/zelk.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Encoded bits that the stream encoder writes after the 96 LICH bits.
#define ZELK_STREAM_ENCODED_BITS 272

/// conv_encode_LSF: the 368 encoded bits of a whole link setup record.
void conv_encode_LSF(uint8_t out[ZELK_PAYLOAD_BITS], const lsf_t* in);

/// conv_encode_stream_frame: 272 encoded bits of the frame number `fn`
/// followed by ZELK_STREAM_DATA_BYTES bytes of `in`.
void conv_encode_stream_frame(uint8_t out[ZELK_STREAM_ENCODED_BITS], const uint8_t* in,
                              uint16_t fn);

/// conv_encode_packet_frame: 368 encoded bits of ZELK_PACKET_DATA_BYTES bytes of `in`.
void conv_encode_packet_frame(uint8_t out[ZELK_PAYLOAD_BITS], const uint8_t* in);

/// encode_LICH: the 12-byte encoding of a 6-byte LICH chunk: four 24-bit
/// Golay code words, one per 12 bits of the chunk, most significant first.
void encode_LICH(uint8_t out[ZELK_LICH_ENCODED_BYTES], const uint8_t in[ZELK_LICH_CHUNK_BYTES]);

/// reorder_bits: out[i] = in[reorder_source(i)], normalised to 0 or 1.
void reorder_bits(uint8_t out[ZELK_PAYLOAD_BITS], const uint8_t in[ZELK_PAYLOAD_BITS]);

/// soft_bit_NOT: the soft complement of a soft bit, 0xFFFF minus it.
uint16_t soft_bit_NOT(uint16_t a);

/// conv_decode_LSF: the record whose 368 encoded bits are most likely to have
/// given the soft bits `in` (soft-decision Viterbi). Returns the number of
/// kept code bits whose hard decision the decoded record's encoding
/// contradicts: the channel errors it corrected.
uint32_t conv_decode_LSF(lsf_t* out, const uint16_t in[ZELK_PAYLOAD_BITS]);

/// conv_decode_stream_frame: the frame number and ZELK_STREAM_DATA_BYTES
/// bytes behind 272 soft bits; returns the errors corrected as above.
uint32_t conv_decode_stream_frame(uint8_t* out, uint16_t* fn,
                                  const uint16_t in[ZELK_STREAM_ENCODED_BITS]);

/// conv_decode_packet_frame: the ZELK_PACKET_DATA_BYTES bytes behind 368 soft
/// bits; returns the errors corrected as above.
uint32_t conv_decode_packet_frame(uint8_t* out, const uint16_t in[ZELK_PAYLOAD_BITS]);

/// decode_LICH: the 6-byte chunk behind 96 soft bits (four Golay words).
/// Returns the bit errors corrected, or -1 when a word had more errors than
/// the code corrects (four are detected); `out` is filled either way.
int decode_LICH(uint8_t out[ZELK_LICH_CHUNK_BYTES], const uint16_t in[ZELK_LICH_BITS]);

/// unreorder_soft_bits: undoes reorder_bits on soft bits, out[reorder_source(i)] = in[i].
void unreorder_soft_bits(uint16_t out[ZELK_PAYLOAD_BITS], const uint16_t in[ZELK_PAYLOAD_BITS]);

#ifdef __cplusplus
}

// The code's parameters, for decoders and tests.
namespace zelk::coding {

/// Constraint length of the convolutional code.
inline constexpr unsigned CONV_CONSTRAINT = 5;
/// Tail of zero bits that returns the encoder to state 0.
inline constexpr unsigned CONV_TAIL_BITS = CONV_CONSTRAINT - 1;
/// Generator taps; bit 0 is the newest input bit.
inline constexpr unsigned CONV_GENERATOR_1 = 023;
inline constexpr unsigned CONV_GENERATOR_2 = 035;

/// Unpunctured length of the code word for `input_bits` input bits.
constexpr size_t conv_mother_bits(size_t input_bits) {
    return 2 * (input_bits + CONV_TAIL_BITS);
}

/// Whether the evenly spread puncturing that cuts `mother` bits down to
/// `kept` keeps bit `index`. Exactly `kept` of the `mother` bits are kept.
constexpr bool puncture_keeps(size_t index, size_t mother, size_t kept) {
    return (index + 1) * kept / mother != index * kept / mother;
}

/// Input bits of each encoder.
inline constexpr size_t LSF_INPUT_BITS = 8 * ZELK_LSF_BYTES;
inline constexpr size_t STREAM_INPUT_BITS = 16 + 8 * ZELK_STREAM_DATA_BYTES;
inline constexpr size_t PACKET_INPUT_BITS = 8 * ZELK_PACKET_DATA_BYTES;

/// Generator polynomial of the (23,12) Golay code, x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1.
inline constexpr uint32_t GOLAY_POLYNOMIAL = 0xC75;

/// The extended (24,12) Golay code word of a 12-bit value: the data in bits
/// 23..12, the cyclic check bits in 11..1 and the overall parity in bit 0.
uint32_t golay_encode(uint16_t data);

/// The position of the encoded bits that reorder_bits puts at `index`.
size_t reorder_source(size_t index);

/// Soft bits of a certain 0 and a certain 1.
inline constexpr uint16_t SOFT_ZERO = 0;
inline constexpr uint16_t SOFT_ONE = 0xFFFF;

/// The hard decision of a soft bit.
constexpr unsigned hard_bit(uint16_t soft) {
    return soft >= 0x8000 ? 1U : 0U;
}

/// decode_stream_frame, decode_packet_frame: conv_decode_stream_frame and
/// conv_decode_packet_frame, also telling in `*margin` (when not NULL) how
/// sure the decoder was: the smallest amount by which the decoded path beat
/// the other path into a state it went through, in thousandths of the mean
/// certainty of a kept soft bit (the mean of |2 * soft - 0xFFFF|); a wrong
/// decode goes with a near tie somewhere, a sound one with none. UINT32_MAX
/// when no two paths met or every bit was uncertain.
uint32_t decode_stream_frame(uint8_t* out, uint16_t* fn,
                             const uint16_t in[ZELK_STREAM_ENCODED_BITS], uint32_t* margin);
uint32_t decode_packet_frame(uint8_t* out, const uint16_t in[ZELK_PAYLOAD_BITS], uint32_t* margin);

/// The 12 data bits of the extended Golay word nearest to the 24-bit `word`,
/// in `*data`. Returns the bits it corrected (0 to 3), or -1 for a word with
/// four errors, which the code detects but cannot place (`*data` then holds
/// the data bits as received).
int golay_decode(uint32_t word, uint16_t* data);

}  // namespace zelk::coding
#endif

#endif  // ZELK_CODING_CODING_H
