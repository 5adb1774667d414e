// The suite's control of the library's allocations (see wisp_testing.h).
#ifndef WISP_TESTS_FAULT_ALLOCATOR_H
#define WISP_TESTS_FAULT_ALLOCATOR_H

#include <cstddef>
#include <vector>

namespace wisp_fault {

// One allocation the library asked for: count elements of size bytes.
struct Request {
    std::size_t count;
    std::size_t size;
    bool zeroed;
};

// Fails the allocation numbered fail_at (0 = the next one) with errno ENOMEM,
// and every later one while sticky is set; -1 fails none. Clears the record.
void fail_at(long fail_at, bool sticky = false);

// Allocations asked for since the last fail_at(), failed ones included.
const std::vector<Request>& requests();

// Lets every allocation through again, on scope exit too.
struct Reset {
    Reset() { fail_at(-1); }
    ~Reset() { fail_at(-1); }
};

}  // namespace wisp_fault

#endif  // WISP_TESTS_FAULT_ALLOCATOR_H
