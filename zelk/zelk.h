/* zelk: frames of a digital voice and data radio protocol.
 *
 * Callsigns as 48-bit base-40 numbers, the protocol's 16-bit CRC, the 30-byte
 * link setup record (LSF) and its link information channel (LICH) chunks, the
 * bit randomizer, and the emission of whole transmissions as a stream of float
 * symbols.
 *
 * Ground rules for every operation below:
 * - The caller owns every buffer. The library allocates nothing, keeps no
 *   state, checks no buffer size and never prints; the sizes each operation
 *   needs are stated at its declaration.
 * - No operation keeps shared mutable state, so all of them may run on any
 *   number of threads at once on separate buffers.
 * - Unpacked bits are one bit per byte, each byte 0 or 1.
 *
 * The header compiles as C (C11) and as C++.
 */
#ifndef ZELK_ZELK_H
#define ZELK_ZELK_H

#include <stddef.h>
#include <stdint.h>

/* Marks the library's public symbols; the shared library hides the rest. */
#if defined(__GNUC__) || defined(__clang__)
#define ZELK_API __attribute__((visibility("default")))
#else
#define ZELK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Sizes
 * ------------------------------------------------------------------------- */

/// Characters of a callsign text, without the terminator, that the encoders accept.
#define ZELK_CALLSIGN_MAX_CHARS 9
/// Bytes a decode buffer must hold: a `#`, nine characters and the terminator.
#define ZELK_CALLSIGN_TEXT_SIZE 11
/// Bytes of the big-endian callsign form carried in the record's address fields.
#define ZELK_CALLSIGN_BYTES 6

/// Bytes of the link setup record.
#define ZELK_LSF_BYTES 30
/// Leading bytes of the record that its CRC covers.
#define ZELK_LSF_CRC_COVERED_BYTES 28

/// Bytes of one LICH chunk: five record bytes and the counter byte.
#define ZELK_LICH_CHUNK_BYTES 6
/// Record bytes carried by one LICH chunk.
#define ZELK_LICH_DATA_BYTES 5
/// Number of chunks that together carry the whole record (counters 0 to 5).
#define ZELK_LICH_CHUNKS 6
/// Bytes of an encoded LICH chunk.
#define ZELK_LICH_ENCODED_BYTES 12
/// Unpacked bits of an encoded LICH chunk.
#define ZELK_LICH_BITS 96

/// Unpacked bits of one frame payload.
#define ZELK_PAYLOAD_BITS 368
/// Bytes of the randomizer sequence (one bit per payload bit).
#define ZELK_RAND_SEQ_BYTES 46

/// Symbols written by send_preamble.
#define ZELK_PREAMBLE_SYMBOLS 192
/// Symbols written by send_syncword.
#define ZELK_SYNC_SYMBOLS 8
/// Symbols written by send_data (two payload bits per symbol).
#define ZELK_PAYLOAD_SYMBOLS 184
/// Symbols written by send_eot.
#define ZELK_EOT_SYMBOLS 192
/// Symbols written by send_frame: the sync word and the payload.
#define ZELK_FRAME_SYMBOLS 192

/// Bytes of `data` that send_frame reads for a stream frame.
#define ZELK_STREAM_DATA_BYTES 16
/// Bytes of `data` that send_frame reads for a packet frame.
#define ZELK_PACKET_DATA_BYTES 26

/// Symbol level of the preamble; it alternates between plus and minus this.
#define ZELK_PREAMBLE_LEVEL 3.0f

/* ---------------------------------------------------------------------------
 * Callsigns
 *
 * A callsign is a text of at most nine characters from the 40-character
 * alphabet " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/." (digit 0 is the space),
 * read as a base-40 number whose least significant digit is the first
 * character. Values:
 *   0 .. 40^9 - 1           ordinary callsigns
 *   40^9 .. 40^9 + 40^8     `#` callsigns: 40^9 plus the value of the text after the `#`
 *   0xFFFFFFFFFFFF          the broadcast address "@ALL"
 * Every other value has no text form.
 * ------------------------------------------------------------------------- */

/// Lowest value of the `#` range (40^9).
#define ZELK_CALLSIGN_HASH_FIRST 0xEE6B28000000ULL
/// Highest value of the `#` range (40^9 + 40^8), included.
#define ZELK_CALLSIGN_HASH_LAST 0xF46109000000ULL
/// Value of the broadcast address "@ALL".
#define ZELK_CALLSIGN_BROADCAST 0xFFFFFFFFFFFFULL

/// encode_callsign_value: the value of the zero-terminated text `inp`.
///
/// Returns 0 and stores the value in `*out`, or -1 (leaving `*out` untouched)
/// if the text is longer than nine characters. "@ALL" (exactly) is the
/// broadcast value; a leading `#` selects the `#` range. Characters outside
/// the alphabet (lower case, `@`, a second `#`, any other byte) are dropped,
/// not reported. Trailing spaces do not change the value.
ZELK_API int8_t encode_callsign_value(uint64_t* out, const char* inp);

/// encode_callsign_bytes: the 6-byte big-endian form of the text `inp`.
///
/// Same rules as encode_callsign_value. Returns 0 and writes the value's low
/// 48 bits into `out[0..5]`, most significant byte first, or -1 (leaving `out`
/// untouched).
ZELK_API int8_t encode_callsign_bytes(uint8_t out[ZELK_CALLSIGN_BYTES], const char* inp);

/// decode_callsign_value: the text of the value `inp`, zero-terminated.
///
/// `outp` must hold ZELK_CALLSIGN_TEXT_SIZE (11) bytes. A value with no text
/// form leaves `outp` exactly as it was, so callers that need to know clear
/// or mark it first. 0 decodes to the empty text.
ZELK_API void decode_callsign_value(char* outp, uint64_t inp);

/// decode_callsign_bytes: the text of a 6-byte big-endian callsign form.
///
/// As decode_callsign_value, on the value whose bits 47..0 are `inp[0..5]`.
ZELK_API void decode_callsign_bytes(char* outp, const uint8_t inp[ZELK_CALLSIGN_BYTES]);

/* ---------------------------------------------------------------------------
 * Link setup record, CRC and LICH
 * ------------------------------------------------------------------------- */

/// lsf_t: the 30-byte link setup record, byte arrays only, no gaps.
typedef struct lsf_t {
    uint8_t dst[6];    ///< destination address, 6-byte callsign form
    uint8_t src[6];    ///< source address, 6-byte callsign form
    uint8_t type[2];   ///< type word; not interpreted here
    uint8_t meta[14];  ///< metadata; not interpreted here
    uint8_t crc[2];    ///< CRC of bytes 0 to 27, filled by the caller
} lsf_t;

#ifdef __cplusplus
#define ZELK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZELK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ZELK_STATIC_ASSERT(sizeof(lsf_t) == ZELK_LSF_BYTES, "lsf_t is 30 bytes");
ZELK_STATIC_ASSERT(offsetof(lsf_t, dst) == 0, "dst at offset 0");
ZELK_STATIC_ASSERT(offsetof(lsf_t, src) == 6, "src at offset 6");
ZELK_STATIC_ASSERT(offsetof(lsf_t, type) == 12, "type at offset 12");
ZELK_STATIC_ASSERT(offsetof(lsf_t, meta) == 14, "meta at offset 14");
ZELK_STATIC_ASSERT(offsetof(lsf_t, crc) == ZELK_LSF_CRC_COVERED_BYTES, "crc at offset 28");

/// ZELK_CRC_POLY: the CRC's generator polynomial, 0x5935.
ZELK_API extern const uint16_t ZELK_CRC_POLY;

/// CRC_ZELK: the 16-bit CRC of `len` bytes at `in`.
///
/// Polynomial 0x5935, initial value 0xFFFF, bits taken most significant first,
/// no reflection, no final exclusive-or. A length of 0 gives 0xFFFF without
/// reading `in`. Check values: "abc" gives 0x95DB, "123456789" gives 0x772B.
ZELK_API uint16_t CRC_ZELK(const uint8_t* in, uint16_t len);

/// LSF_CRC: the CRC of the record's first 28 bytes (all but `crc`).
///
/// Writes nothing; storing the value in `crc` is the caller's business. Stored
/// high byte first, it makes the CRC_ZELK of all 30 bytes 0.
ZELK_API uint16_t LSF_CRC(const lsf_t* in);

/// extract_LICH: LICH chunk number `cnt` of the record `inp`.
///
/// For a counter of 0 to 5, `outp[0..4]` receive record bytes 5*cnt to
/// 5*cnt + 4. `outp[5]` always receives the counter in bits 7..5 (cnt << 5,
/// kept to 8 bits). For a counter above 5, `outp[0..4]` keep what they held.
ZELK_API void extract_LICH(uint8_t outp[ZELK_LICH_CHUNK_BYTES], uint8_t cnt, const lsf_t* inp);

/// unpack_LICH: the 96 bits of an encoded LICH chunk, one per byte.
///
/// `out[8*i + j]` receives bit 7 - j of `in[i]`: each byte's most significant
/// bit first.
ZELK_API void unpack_LICH(uint8_t out[ZELK_LICH_BITS], const uint8_t in[ZELK_LICH_ENCODED_BYTES]);

/* ---------------------------------------------------------------------------
 * Symbols and frames
 *
 * A symbol stream is an array of floats owned by the caller. The appending
 * emitters write each symbol at the position `*cnt` holds and then add one to
 * `*cnt`; the caller guarantees room for the symbols each one writes.
 * ------------------------------------------------------------------------- */

/* The emitters take a preamble or frame kind from C callers as any int, and
 * the library itself is C++: there an enumeration without a fixed underlying
 * type holds only the values its enumerators span, and reading any other one
 * is undefined. So in C++ both kinds are fixed to int, the same width and
 * passing as in C, and every int value is a valid kind on both sides. */
#ifdef __cplusplus
#define ZELK_KIND_TYPE : int
#else
#define ZELK_KIND_TYPE
#endif

/// pream_t: the kind of preamble.
typedef enum pream_t ZELK_KIND_TYPE { PREAM_LSF = 0, PREAM_BERT = 1 } pream_t;

/// frame_t: the kind of frame.
typedef enum frame_t ZELK_KIND_TYPE { FRAME_LSF = 0, FRAME_STR = 1, FRAME_PKT = 2 } frame_t;
#undef ZELK_KIND_TYPE

/// rand_seq: the randomizer sequence, 368 bits, each byte's most significant bit first.
ZELK_API extern const uint8_t rand_seq[ZELK_RAND_SEQ_BYTES];

/// symbol_map: the symbol level of each 2-bit value 0 to 3.
ZELK_API extern const int8_t symbol_map[4];
/// eot_symbols: the end-of-transmission pattern, repeated by send_eot.
ZELK_API extern const float eot_symbols[8];
/// SYNC_LSF: sync word of an LSF frame.
ZELK_API extern const uint16_t SYNC_LSF;
/// SYNC_STR: sync word of a stream frame.
ZELK_API extern const uint16_t SYNC_STR;
/// SYNC_PKT: sync word of a packet frame.
ZELK_API extern const uint16_t SYNC_PKT;

/// send_preamble: 192 symbols alternating between +3.0 and -3.0.
///
/// A BERT preamble starts with -3.0; PREAM_LSF and any other value start with +3.0.
ZELK_API void send_preamble(float* out, uint32_t* cnt, pream_t type);

/// send_syncword: the 8 symbols of a 16-bit sync word, its two most significant bits first.
ZELK_API void send_syncword(float* out, uint32_t* cnt, uint16_t syncword);

/// send_data: 184 symbols from 368 unpacked bits, two bits per symbol.
///
/// Symbol i is symbol_map[2*b + c] for bits b = in[2i] and c = in[2i + 1]. A
/// byte other than 0 counts as a 1 bit.
ZELK_API void send_data(float* out, uint32_t* cnt, const uint8_t in[ZELK_PAYLOAD_BITS]);

/// send_eot: 192 symbols, the 8-symbol eot_symbols pattern 24 times.
ZELK_API void send_eot(float* out, uint32_t* cnt);

/// send_frame: one whole frame, written at positions 0 to 191 of `out`.
///
/// The sync word of the frame kind (8 symbols), then 184 payload symbols: the
/// channel-coded content, reordered and randomized. It takes no counter and
/// changes none.
/// - FRAME_LSF: the record `lsf`. `data`, `lich_cnt` and `fn` are not used.
/// - FRAME_STR: LICH chunk `lich_cnt` (0 to 5) of `lsf`, the frame number `fn`
///   and ZELK_STREAM_DATA_BYTES bytes of `data`.
/// - FRAME_PKT: ZELK_PACKET_DATA_BYTES bytes of `data`. `lsf`, `lich_cnt` and
///   `fn` are not used.
/// Returns 0 after writing the frame. Returns -1, and writes nothing to `out`,
/// for a frame kind outside the three or a stream frame whose LICH counter is
/// above 5.
ZELK_API int8_t send_frame(float* out, const uint8_t* data, frame_t type, const lsf_t* lsf,
                           uint8_t lich_cnt, uint16_t fn);

/// randomize_bits: inverts each of the 368 unpacked bits whose sequence bit is 1.
///
/// An inverted byte that was non-zero becomes 0 and a zero byte becomes 1; the
/// others are left as they are. Applying it twice restores bits of 0 and 1.
ZELK_API void randomize_bits(uint8_t inp[ZELK_PAYLOAD_BITS]);

/// randomize_soft_bits: replaces each of the 368 soft bits whose sequence bit
/// is 1 with its soft complement (as the channel coders define it: 0xFFFF minus
/// the value); the others are left as they are.
ZELK_API void randomize_soft_bits(uint16_t inp[ZELK_PAYLOAD_BITS]);

#ifdef __cplusplus
}
#endif

#endif /* ZELK_ZELK_H */
