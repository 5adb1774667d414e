/* Encodes a callsign, checks a record's CRC, emits a packet frame and
 * receives it back through the installed library. */
#include <stdio.h>
#include <string.h>

#include <zelk/receive.h>
#include <zelk/zelk.h>

/* Counts only decoded packet frames whose payload's third byte is 3, the value main puts in
   data[2]. `user` must point to an int. */
static void count_packet(const zelk_rx_event_t* event, void* user) {
    if (event->kind == ZELK_RX_FRAME && event->frame.kind == FRAME_PKT &&
        event->frame.payload[2] == 3) {
        ++*(int*)user;
    }
}

int main(void) {
    lsf_t lsf;
    memset(&lsf, 0, sizeof lsf);
    /* A fixed callsign is compared with fixed bytes at the end of its field, so a wrong encoding
       in the installed library stops the program. */
    if (encode_callsign_bytes(lsf.src, "ABC") != 0 || lsf.src[4] != 0x13 || lsf.src[5] != 0x11) {
        fprintf(stderr, "callsign encoding wrong\n");
        return 1;
    }
    /* The same check value is asserted in the library's own CRC test. */
    if (CRC_ZELK((const uint8_t*)"123456789", 9) != 0x772B) {
        fprintf(stderr, "CRC wrong\n");
        return 1;
    }
    uint8_t data[ZELK_PACKET_DATA_BYTES] = {1, 2, 3};
    /* Sized for exactly one preamble, one frame and the end-of-transmission pattern. */
    float out[ZELK_PREAMBLE_SYMBOLS + ZELK_FRAME_SYMBOLS + ZELK_EOT_SYMBOLS];
    uint32_t count = 0;
    send_preamble(out, &count, PREAM_LSF);
    if (send_frame(out + count, data, FRAME_PKT, NULL, 0, 0) != 0) {
        fprintf(stderr, "packet frame refused\n");
        return 1;
    }
    count += ZELK_FRAME_SYMBOLS;
    send_eot(out, &count);

    int packets = 0;
    zelk_rx_t* rx = zelk_rx_new(1, 0.5f, count_packet, &packets);
    if (rx == NULL) {
        fprintf(stderr, "no receiver\n");
        return 1;
    }
    /* Everything is pushed in one call, and finish runs before the count is read. Exactly one
       matching packet must be reported. */
    zelk_rx_push(rx, out, count);
    zelk_rx_finish(rx);
    zelk_rx_free(rx);
    if (packets != 1) {
        fprintf(stderr, "packet frame not received\n");
        return 1;
    }
    printf("zelk consumer: ok\n");
    return 0;
}
