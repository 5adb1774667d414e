// Frame emission: preamble, sync word, payload, end of transmission and whole
// frames, as float symbols appended to the caller's stream.
#include "zelk/zelk.h"

#include "coding/coding.h"

namespace {

constexpr unsigned BITS_PER_SYMBOL = 2;

static_assert(ZELK_PAYLOAD_SYMBOLS * BITS_PER_SYMBOL == ZELK_PAYLOAD_BITS,
              "two payload bits per symbol");
static_assert(ZELK_SYNC_SYMBOLS * BITS_PER_SYMBOL == 16, "a sync word is 16 bits");
static_assert(ZELK_FRAME_SYMBOLS == ZELK_SYNC_SYMBOLS + ZELK_PAYLOAD_SYMBOLS,
              "a frame is sync and payload");
static_assert(ZELK_LICH_ENCODED_BYTES * 8 == ZELK_LICH_BITS,
              "an encoded LICH chunk unpacks to 96 bits");

inline void append(float* out, uint32_t* cnt, float symbol) {
    out[*cnt] = symbol;
    ++*cnt;
}

inline float level_of(unsigned dibit) {
    return static_cast<float>(symbol_map[dibit]);
}

// Fills `encoded` with the channel-coded content of a frame and tells its sync
// word. Returns false, having written nothing, for a frame it cannot build.
bool encode_frame(uint8_t encoded[ZELK_PAYLOAD_BITS], uint16_t* sync, const uint8_t* data,
                  frame_t type, const lsf_t* lsf, uint8_t lich_cnt, uint16_t fn) {
    switch (type) {
        case FRAME_LSF:
            *sync = SYNC_LSF;
            conv_encode_LSF(encoded, lsf);
            return true;
        case FRAME_STR: {
            // A counter above 5 names no chunk: the chunk's data bytes would be
            // left unfilled, so such a frame is refused.
            if (lich_cnt >= ZELK_LICH_CHUNKS) {
                return false;
            }
            uint8_t chunk[ZELK_LICH_CHUNK_BYTES];
            uint8_t lich[ZELK_LICH_ENCODED_BYTES];
            extract_LICH(chunk, lich_cnt, lsf);
            encode_LICH(lich, chunk);
            unpack_LICH(encoded, lich);
            conv_encode_stream_frame(encoded + ZELK_LICH_BITS, data, fn);
            *sync = SYNC_STR;
            return true;
        }
        case FRAME_PKT:
            *sync = SYNC_PKT;
            conv_encode_packet_frame(encoded, data);
            return true;
    }
    return false;  // not one of the three kinds
}

}  // namespace

extern "C" {

void send_preamble(float* out, uint32_t* cnt, pream_t type) {
    const float first = type == PREAM_BERT ? -ZELK_PREAMBLE_LEVEL : +ZELK_PREAMBLE_LEVEL;
    for (unsigned pair = 0; pair < ZELK_PREAMBLE_SYMBOLS / 2; ++pair) {
        append(out, cnt, first);
        append(out, cnt, -first);
    }
}

void send_syncword(float* out, uint32_t* cnt, uint16_t syncword) {
    for (unsigned shift = 16; shift > 0; shift -= BITS_PER_SYMBOL) {
        append(out, cnt, level_of((syncword >> (shift - BITS_PER_SYMBOL)) & 3U));
    }
}

void send_data(float* out, uint32_t* cnt, const uint8_t in[ZELK_PAYLOAD_BITS]) {
    // The earlier bit of each pair is the more significant one. Any non-zero
    // byte counts as 1, which keeps the index inside the four-entry map.
    for (unsigned i = 0; i < ZELK_PAYLOAD_SYMBOLS; ++i) {
        const unsigned high = in[2 * i] != 0 ? 1U : 0U;
        const unsigned low = in[2 * i + 1] != 0 ? 1U : 0U;
        append(out, cnt, level_of(2 * high + low));
    }
}

void send_eot(float* out, uint32_t* cnt) {
    constexpr unsigned PATTERN = sizeof eot_symbols / sizeof eot_symbols[0];
    for (unsigned i = 0; i < ZELK_EOT_SYMBOLS; ++i) {
        append(out, cnt, eot_symbols[i % PATTERN]);
    }
}

int8_t send_frame(float* out, const uint8_t* data, frame_t type, const lsf_t* lsf, uint8_t lich_cnt,
                  uint16_t fn) {
    uint8_t encoded[ZELK_PAYLOAD_BITS];
    uint16_t sync = 0;
    if (!encode_frame(encoded, &sync, data, type, lsf, lich_cnt, fn)) {
        return -1;
    }
    uint8_t reordered[ZELK_PAYLOAD_BITS];
    reorder_bits(reordered, encoded);
    randomize_bits(reordered);

    uint32_t counter = 0;  // a frame always starts at position 0 of `out`
    send_syncword(out, &counter, sync);
    send_data(out, &counter, reordered);
    return 0;
}

}  // extern "C"
