// The test build's allocation seams of the unit and of the vector, routed to
// the shared fault allocator (one count for both).
#include <testing/fault_allocator.h>

#include "compiler_testing.h"
#include "scanjob_testing.h"

extern "C" void* scanjob_testing_calloc(size_t count, size_t size) {
    return testkit::fault::calloc(count, size);
}

extern "C" void* compiler_testing_malloc(size_t size) {
    return testkit::fault::malloc(size);
}

extern "C" void* compiler_testing_realloc(void* memory, size_t size) {
    return testkit::fault::realloc(memory, size);
}
