// Allocation seam of the vector's test build. When compiled with
// COMPILER_TESTING the vector allocates through these functions, which a test
// suite defines to fail chosen allocations; otherwise it calls the C allocator.
#ifndef SCANJOB_COMPILER_COMPILER_TESTING_H
#define SCANJOB_COMPILER_COMPILER_TESTING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* compiler_testing_malloc(size_t size);
void* compiler_testing_realloc(void* memory, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // SCANJOB_COMPILER_COMPILER_TESTING_H
