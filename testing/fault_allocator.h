// Test-only allocator behind the allocation seams of the blocks' test builds:
// counts the allocations, records what was asked for, and fails the chosen
// one as an exhausted heap does (a null result and errno ENOMEM). A block's
// test build routes its seam functions here (see its tests' seam file). The
// count is the allocation countdown of fault.h, so testkit::fault::failures() and
// testkit::fault::calls() of Kind::ALLOCATION see these allocations too.
#ifndef TESTING_FAULT_ALLOCATOR_H
#define TESTING_FAULT_ALLOCATOR_H

#include <cstddef>
#include <vector>

namespace testkit::fault {

/// One allocation asked for: count elements of size bytes, zeroed or not
/// (a reallocation is recorded as one element of its new size).
struct Request {
    std::size_t count;
    std::size_t size;
    bool zeroed;
};

/// Fails the allocation numbered index (0 = the next one), and every later
/// one while sticky is set; -1 fails none. Restarts the count and the record.
void fail_at(long index, bool sticky = false);

/// Allocations asked for since the last fail_at(), failed ones included.
long allocations();

/// What those allocations asked for, in order.
const std::vector<Request>& requests();

/// Lets every allocation through again, on scope exit too.
struct Reset {
    Reset() { fail_at(-1); }
    ~Reset() { fail_at(-1); }
};

/// The allocation functions the seams call.
void* malloc(std::size_t size);
void* calloc(std::size_t count, std::size_t size);
void* realloc(void* memory, std::size_t size);

}  // namespace testkit::fault

#endif  // TESTING_FAULT_ALLOCATOR_H
