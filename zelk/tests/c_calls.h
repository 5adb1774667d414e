/*
 * Declares C-compiled wrappers that pass plain ints as the library's enumeration types and report
 * lsf_t's size as C sees it.
 */
#ifndef ZELK_TESTS_C_CALLS_H
#define ZELK_TESTS_C_CALLS_H

#include <zelk/zelk.h>

#ifdef __cplusplus
extern "C" {
#endif

void c_send_preamble(float* out, uint32_t* cnt, int kind);
int c_send_frame(float* out, const uint8_t* data, int kind, const lsf_t* lsf, uint8_t lich_cnt,
                 uint16_t fn);
size_t c_lsf_size(void);

#ifdef __cplusplus
}
#endif

#endif
