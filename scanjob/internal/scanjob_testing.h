// Allocation seam of the test build: compiled with SCANJOB_TESTING, the state
// is allocated through this function, which the test suite defines so that it
// can play an exhausted heap. Otherwise the C allocator is called directly.
#ifndef SCANJOB_INTERNAL_SCANJOB_TESTING_H
#define SCANJOB_INTERNAL_SCANJOB_TESTING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* scanjob_testing_calloc(size_t count, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // SCANJOB_INTERNAL_SCANJOB_TESTING_H
