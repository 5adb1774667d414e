/* zelk_emit_lsf: builds a link setup record and emits the whole LSF
 * transmission (preamble, LSF frame, end of transmission) as float symbols,
 * then checks and summarises what it emitted. Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include <zelk/zelk.h>

/* The whole transmission is one preamble, one LSF frame and the end-of-transmission pattern; the
   count check below compares against this sum. */
#define TOTAL_SYMBOLS (ZELK_PREAMBLE_SYMBOLS + ZELK_FRAME_SYMBOLS + ZELK_EOT_SYMBOLS)

static int is_symbol_level(float symbol) {
    return symbol == -3.0f || symbol == -1.0f || symbol == 1.0f || symbol == 3.0f;
}

int main(void) {
    lsf_t lsf;
    memset(&lsf, 0, sizeof lsf);
    if (encode_callsign_bytes(lsf.dst, "@ALL") != 0 ||
        encode_callsign_bytes(lsf.src, "ZELK-1") != 0) {
        fprintf(stderr, "callsign encoding failed\n");
        return 1;
    }
    lsf.type[1] = 0x05;
    /* The CRC is computed only after every other field is set, and is stored high byte first. */
    const uint16_t crc = LSF_CRC(&lsf);
    lsf.crc[0] = (uint8_t)(crc >> 8);
    lsf.crc[1] = (uint8_t)crc;

    static float symbols[TOTAL_SYMBOLS];
    uint32_t count = 0;
    send_preamble(symbols, &count, PREAM_LSF);
    /* send_frame takes no counter, so count is advanced by hand after it succeeds; send_preamble
       and send_eot are given the buffer start and &count instead. */
    if (send_frame(symbols + count, NULL, FRAME_LSF, &lsf, 0, 0) != 0) {
        fprintf(stderr, "frame refused\n");
        return 1;
    }
    count += ZELK_FRAME_SYMBOLS;
    send_eot(symbols, &count);

    char dst[ZELK_CALLSIGN_TEXT_SIZE] = "";
    char src[ZELK_CALLSIGN_TEXT_SIZE] = "";
    /* Decoding the callsigns back from the record's bytes lets the strcmp check below test that
       they round-trip. */
    decode_callsign_bytes(dst, lsf.dst);
    decode_callsign_bytes(src, lsf.src);
    printf("LSF %s -> %s, CRC 0x%04X\n", src, dst, (unsigned)crc);

    int failures = 0;
    if (count != TOTAL_SYMBOLS) {
        fprintf(stderr, "emitted %u symbols, expected %d\n", (unsigned)count, TOTAL_SYMBOLS);
        ++failures;
    }
    for (uint32_t i = 0; i < TOTAL_SYMBOLS; ++i) {
        if (!is_symbol_level(symbols[i])) {
            fprintf(stderr, "symbol %u is %g, not a symbol level\n", (unsigned)i,
                    (double)symbols[i]);
            ++failures;
            /* Only the first bad symbol is reported, and it counts as one failure. */
            break;
        }
    }
    for (unsigned i = 0; i < ZELK_SYNC_SYMBOLS; ++i) {
        /* The sync word is read two bits at a time from the top: i = 0 takes bits 15..14, i = 1
           bits 13..12. Each dibit indexes symbol_map, and the sync symbols start right after the
           preamble. */
        const unsigned dibit = (SYNC_LSF >> (14 - 2 * i)) & 3U;
        if (symbols[ZELK_PREAMBLE_SYMBOLS + i] != (float)symbol_map[dibit]) {
            fprintf(stderr, "sync symbol %u differs from the LSF sync word\n", i);
            ++failures;
            break;
        }
    }
    if (strcmp(src, "ZELK-1") != 0 || strcmp(dst, "@ALL") != 0) {
        fprintf(stderr, "callsigns did not survive the record\n");
        ++failures;
    }

    printf("sync:");
    for (unsigned i = 0; i < ZELK_SYNC_SYMBOLS; ++i) {
        printf(" %+.0f", (double)symbols[ZELK_PREAMBLE_SYMBOLS + i]);
    }
    printf("\n");
    printf("emitted %u symbols: %d preamble, %d frame, %d end of transmission\n", (unsigned)count,
           ZELK_PREAMBLE_SYMBOLS, ZELK_FRAME_SYMBOLS, ZELK_EOT_SYMBOLS);
    /* Every check above adds to failures, so the exit status is 0 only when none failed. */
    return failures == 0 ? 0 : 1;
}
