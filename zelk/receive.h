/* zelk receive path: transmissions back from received samples.
 *
 * Two levels:
 * - zelk_decode_frame turns the 368 soft bits of one frame, in the order its
 *   symbols carried them, back into what the frame carries; zelk_demap_symbol
 *   makes those soft bits from a symbol level. Neither keeps state.
 * - A receiver (zelk_rx_t) takes a stream of float samples in chunks of any
 *   size: RRC-shaped samples at 2 to 64 samples per symbol, or plain symbols.
 *   It filters them, finds each transmission by its preamble and first sync
 *   word, estimates gain, DC offset and symbol timing, follows the frames
 *   sync word by sync word, decodes each, and reports what it found to a
 *   handler as it goes. It holds a bounded history of samples, whatever
 *   the length of the stream.
 *
 * Soft bits are 16-bit: 0 is a certain 0, 0xFFFF a certain 1.
 * The header compiles as C (C11) and as C++.
 */
#ifndef ZELK_RECEIVE_H
#define ZELK_RECEIVE_H

#include <stddef.h>
#include <stdint.h>

#include "zelk/zelk.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Most payload bytes one frame carries (a packet frame's).
#define ZELK_FRAME_PAYLOAD_MAX 26

/// Lowest and highest samples per symbol of shaped input; 1 means plain symbols.
#define ZELK_RX_SPS_MIN 2
#define ZELK_RX_SPS_MAX 64

/// zelk_frame_t: what one decoded frame carried.
typedef struct zelk_frame_t {
    frame_t kind;     ///< FRAME_LSF, FRAME_STR or FRAME_PKT
    lsf_t lsf;        ///< FRAME_LSF: the record as decoded
    int lsf_crc_ok;   ///< FRAME_LSF: 1 when the record's CRC matches it
    uint16_t number;  ///< FRAME_STR: the frame number; bit 15 marks the last frame
    uint8_t lich[ZELK_LICH_CHUNK_BYTES];  ///< FRAME_STR: the LICH chunk
    int lich_corrected;  ///< FRAME_STR: bits the Golay words corrected, -1 if one could not be
    uint8_t payload[ZELK_FRAME_PAYLOAD_MAX];  ///< FRAME_STR and FRAME_PKT: the data bytes
    uint32_t payload_bytes;  ///< 16 for a stream frame, 26 for a packet frame, else 0
    uint32_t corrected;      ///< code bits whose hard decision the decoder overruled
} zelk_frame_t;

/// zelk_demap_symbol: the two soft bits of a symbol whose level, gain and
/// offset removed, is `level` (nominally -3, -1, +1 or +3): out[0] the more
/// significant bit of symbol_map's index, out[1] the other. Each soft bit is
/// the bit's max-log likelihood ratio, scaled alike for both and clipped.
ZELK_API void zelk_demap_symbol(float level, uint16_t out[2]);

/// zelk_decode_frame: decodes a frame of kind `kind` from the 368 soft bits
/// of its 184 payload symbols, in the order the symbols carried them: it
/// undoes the randomizer and the reordering, then decodes the convolutional
/// code (and for a stream frame the LICH chunk's Golay words), and checks an
/// LSF's CRC. Fills `*out` and returns 0; returns -1 and leaves `*out` alone
/// for a kind outside the three.
ZELK_API int zelk_decode_frame(zelk_frame_t* out, frame_t kind,
                               const uint16_t soft_bits[ZELK_PAYLOAD_BITS]);

/// zelk_payload_plausible: whether the decoder is sure of the payload of a
/// stream or packet frame, which carries no check of its own, decoded from
/// the same soft bits as zelk_decode_frame takes: 1 when the decoded path
/// beat every other path it met by a clear margin (a mean soft bit's
/// certainty), 0 when a near tie somewhere makes it doubtful. Near the
/// code's limit it is an estimate: it doubts most wrong payloads and some
/// sound ones. -1 for a kind other than FRAME_STR and FRAME_PKT (an LSF
/// frame is judged by its CRC).
ZELK_API int zelk_payload_plausible(frame_t kind, const uint16_t soft_bits[ZELK_PAYLOAD_BITS]);

/// zelk_find_sps: the samples per symbol of the preambles in `samples`,
/// for a caller that was not told how they were sent: 1 for plain symbols,
/// ZELK_RX_SPS_MIN to ZELK_RX_SPS_MAX for shaped ones; 0 when no preamble
/// shows, or `samples` is NULL. A preamble shows when it lies in the
/// samples with its first sync word; the work grows with their number
/// (about 256 additions per sample), so a caller looks at the start of a
/// stream. It allocates a receiver for a moment to confirm a candidate.
ZELK_API uint32_t zelk_find_sps(const float* samples, size_t count);

/// zelk_rx_event_kind_t: what a receiver reports.
typedef enum zelk_rx_event_kind_t {
    ZELK_RX_START = 0,     ///< a preamble and a first sync word: a transmission begins
    ZELK_RX_FRAME = 1,     ///< a frame was decoded (`frame`, `ok`)
    ZELK_RX_LICH_LSF = 2,  ///< the six LICH chunks of stream frames gave a whole record (`lsf`)
    ZELK_RX_END = 3,       ///< the end-of-transmission pattern
    ZELK_RX_LOST = 4       ///< the transmission broke off: no sync word where one was due,
                           ///< or the input ended inside it
} zelk_rx_event_kind_t;

/// zelk_rx_event_t: one report of a receiver. Valid during the handler call only.
typedef struct zelk_rx_event_t {
    zelk_rx_event_kind_t kind;
    /// Where the part the event is about starts, in input samples counted
    /// from 0 over all pushes: where the emitter's filter took its first
    /// symbol, that is the shaped signal's first sample plus sps times the
    /// symbol's index (the symbol's index itself for plain symbols).
    uint64_t sample;
    /// Frames of this transmission reported before this one (0 for the LSF frame).
    uint32_t frame_index;
    /// The receiver's estimates when it took the part: the received level of
    /// a symbol of level 1, and the level received for 0.
    float gain;
    float offset;
    /// ZELK_RX_FRAME: the frame; ok is 1 when it passed every check the frame
    /// allows (an LSF's CRC; a stream frame's LICH words and its number
    /// following the previous one), 0 otherwise.
    zelk_frame_t frame;
    int ok;
    /// ZELK_RX_LICH_LSF: the record and whether its CRC matches it.
    lsf_t lsf;
    int lsf_crc_ok;
    /// ZELK_RX_FRAME: for a stream or packet frame, zelk_payload_plausible
    /// of its soft bits; 1 for an LSF frame, which its CRC judges.
    int payload_plausible;
} zelk_rx_event_t;

/// zelk_rx_handler_t: called by zelk_rx_push and zelk_rx_finish for each event, in order.
typedef void (*zelk_rx_handler_t)(const zelk_rx_event_t* event, void* user);

/// zelk_rx_t: a receiver's state, owned by the caller between zelk_rx_new and zelk_rx_free.
typedef struct zelk_rx_t zelk_rx_t;

/// zelk_rx_new: a receiver for samples at `sps` samples per symbol shaped by
/// a root-raised-cosine filter of roll-off `rolloff` spanning 8 symbols (the
/// filter emission uses), or for plain symbols when `sps` is 1 (`rolloff` is
/// then not used). `handler` receives the events with `user`. Returns NULL
/// for an `sps` other than 1 or ZELK_RX_SPS_MIN to ZELK_RX_SPS_MAX, a
/// roll-off outside (0, 1], a NULL handler, or when memory runs out.
ZELK_API zelk_rx_t* zelk_rx_new(uint32_t sps, float rolloff, zelk_rx_handler_t handler, void* user);

/// zelk_rx_push: hands the receiver the next `count` samples; events come
/// out through the handler before it returns. Samples that are not finite
/// count as 0.
ZELK_API void zelk_rx_push(zelk_rx_t* rx, const float* samples, size_t count);

/// zelk_rx_finish: the input has ended. Decodes a frame that is whole in what
/// came, and reports a transmission still open as lost. The receiver may
/// then take a new stream.
ZELK_API void zelk_rx_finish(zelk_rx_t* rx);

/// zelk_rx_free: releases the receiver. NULL is allowed.
ZELK_API void zelk_rx_free(zelk_rx_t* rx);

#ifdef __cplusplus
}
#endif

#endif /* ZELK_RECEIVE_H */
