/* Encodes a callsign, checks a record's CRC and emits a packet frame through
 * the installed library. */
#include <stdio.h>
#include <string.h>

#include <zelk/zelk.h>

int main(void) {
    lsf_t lsf;
    memset(&lsf, 0, sizeof lsf);
    if (encode_callsign_bytes(lsf.src, "ABC") != 0 || lsf.src[4] != 0x13 || lsf.src[5] != 0x11) {
        fprintf(stderr, "callsign encoding wrong\n");
        return 1;
    }
    if (CRC_ZELK((const uint8_t*)"123456789", 9) != 0x772B) {
        fprintf(stderr, "CRC wrong\n");
        return 1;
    }
    uint8_t data[ZELK_PACKET_DATA_BYTES] = {1, 2, 3};
    float out[ZELK_FRAME_SYMBOLS];
    if (send_frame(out, data, FRAME_PKT, NULL, 0, 0) != 0) {
        fprintf(stderr, "packet frame refused\n");
        return 1;
    }
    printf("zelk consumer: ok\n");
    return 0;
}
