/* Calls made from C: the public header compiles as C, and C callers may pass
 * enumeration values outside the declared ones, which C++ callers cannot. */
#include "c_calls.h"

/* The receive and voice headers compile as C too. */
#include <zelk/receive.h>
#include <zelk/voice.h>

void c_send_preamble(float* out, uint32_t* cnt, int kind) {
    send_preamble(out, cnt, (pream_t)kind);
}

int c_send_frame(float* out, const uint8_t* data, int kind, const lsf_t* lsf, uint8_t lich_cnt,
                 uint16_t fn) {
    return send_frame(out, data, (frame_t)kind, lsf, lich_cnt, fn);
}

size_t c_lsf_size(void) {
    return sizeof(lsf_t);
}
