// The test build's allocation seam, routed to the shared fault allocator.
#include <testing/fault_allocator.h>

#include "wisp_testing.h"

extern "C" void* wisp_testing_malloc(size_t size) {
    return testkit::fault::malloc(size);
}

extern "C" void* wisp_testing_calloc(size_t count, size_t size) {
    return testkit::fault::calloc(count, size);
}
