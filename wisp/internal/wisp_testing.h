// Allocation seam of the test build. When the library is compiled with
// WISP_TESTING, every allocation goes through these two functions, which the
// test suite defines so that it can fail the n-th allocation and record the
// sizes asked for. The production build calls the C allocator directly.
#ifndef WISP_INTERNAL_WISP_TESTING_H
#define WISP_INTERNAL_WISP_TESTING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* wisp_testing_malloc(size_t size);
void* wisp_testing_calloc(size_t count, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // WISP_INTERNAL_WISP_TESTING_H
