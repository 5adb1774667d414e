/*
 * Wraps the standard allocation functions so that each request is recorded and counted on the
 * allocation countdown of fault.h before it reaches the heap; a refused request returns null with
 * errno ENOMEM and never calls the standard function.
 */
#include "fault_allocator.h"

#include <cerrno>
#include <cstdlib>

#include "fault.h"

namespace testkit::fault {
namespace {

std::vector<Request> recorded;

// Counts and records one request; true when it is to fail.
bool should_fail(Request request) {
    recorded.push_back(request);
    return step(Kind::ALLOCATION);
}

void* refuse() {
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

void fail_at(long index, bool sticky) {
    fail_at(Kind::ALLOCATION, index, sticky);
    // Clearing the record here keeps requests() in step with allocations(), whose count fail_at
    // also restarts.
    recorded.clear();
}

long allocations() {
    return calls(Kind::ALLOCATION);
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

}  // namespace testkit::fault
