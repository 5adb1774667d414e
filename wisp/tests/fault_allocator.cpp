// Fault allocator behind the library's test seam: counts the allocations,
// records what was asked for, and fails the chosen one like an exhausted heap.
#include "fault_allocator.h"

#include <cerrno>
#include <cstdlib>

#include "wisp_testing.h"

namespace wisp_fault {
namespace {

long fail_index = -1;
bool fail_sticky = false;
long next_index = 0;
std::vector<Request> recorded;

bool should_fail() {
    long index = next_index++;
    if (fail_index < 0) return false;
    return fail_sticky ? index >= fail_index : index == fail_index;
}

}  // namespace

void fail_at(long index, bool sticky) {
    fail_index = index;
    fail_sticky = sticky;
    next_index = 0;
    recorded.clear();
}

const std::vector<Request>& requests() { return recorded; }

}  // namespace wisp_fault

extern "C" void* wisp_testing_malloc(size_t size) {
    wisp_fault::recorded.push_back({1, size, false});
    if (wisp_fault::should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::malloc(size);
}

extern "C" void* wisp_testing_calloc(size_t count, size_t size) {
    wisp_fault::recorded.push_back({count, size, true});
    if (wisp_fault::should_fail()) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::calloc(count, size);
}
