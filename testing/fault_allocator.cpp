#include "fault_allocator.h"

#include <cerrno>
#include <cstdlib>

namespace fault {
namespace {

long fail_index = -1;
bool fail_sticky = false;
long next_index = 0;
std::vector<Request> recorded;

// Counts and records one request; true when it is to fail.
bool should_fail(Request request) {
    recorded.push_back(request);
    long index = next_index++;
    if (fail_index < 0) return false;
    return fail_sticky ? index >= fail_index : index == fail_index;
}

void* refuse() {
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

void fail_at(long index, bool sticky) {
    fail_index = index;
    fail_sticky = sticky;
    next_index = 0;
    recorded.clear();
}

long allocations() {
    return next_index;
}

const std::vector<Request>& requests() {
    return recorded;
}

void* malloc(std::size_t size) {
    return should_fail({1, size, false}) ? refuse() : std::malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    return should_fail({count, size, true}) ? refuse() : std::calloc(count, size);
}

void* realloc(void* memory, std::size_t size) {
    return should_fail({1, size, false}) ? refuse() : std::realloc(memory, size);
}

}  // namespace fault
