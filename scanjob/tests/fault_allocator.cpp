// Fault allocator behind the test seams of the unit and of the vector.
#include "fault_allocator.h"

#include <cerrno>
#include <cstdlib>

#include "compiler_testing.h"
#include "scanjob_testing.h"

namespace scanjob_fault {
namespace {

// -1 fails no allocation, because the counter starts at 0 and only grows.
long fail_index = -1;
long next_index = 0;

// The old count is compared and then bumped, so the failing request is counted too.
bool should_fail() { return next_index++ == fail_index; }

}  // namespace

void fail_at(long index) {
    fail_index = index;
    next_index = 0;
}

long allocations() { return next_index; }

}  // namespace scanjob_fault

extern "C" void* scanjob_testing_calloc(size_t count, size_t size) {
    if (scanjob_fault::should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::calloc(count, size);
}

extern "C" void* compiler_testing_malloc(size_t size) {
    if (scanjob_fault::should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::malloc(size);
}

// On an injected failure the old block is never handed to realloc and stays as it was, as with a
// real realloc failure.
extern "C" void* compiler_testing_realloc(void* memory, size_t size) {
    if (scanjob_fault::should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::realloc(memory, size);
}
