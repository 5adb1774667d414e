// Deliberately wrong builds of the range-set library, one per SPANSET_FAULT,
// to show that spanwalk and spanlife catch what they are meant to catch:
//   ACCEPT_ALL       makes a set from any list (spanlife: "set == NULL")
//   WRONG_ERRNO      rejects lists with ERANGE (spanlife: "errno == EINVAL")
//   NON_MEMBER       iterates values the set does not hold (spanwalk)
//   MISSING_FUNCTION lacks spanset_member (the loader refuses to start spanwalk)
#include "spanset.h"

#include <cerrno>
#include <cstdlib>

#define FAULT_ACCEPT_ALL 1
#define FAULT_WRONG_ERRNO 2
#define FAULT_NON_MEMBER 3
#define FAULT_MISSING_FUNCTION 4
#define CONCAT(a, b) a##b
#define FAULT_ID(name) CONCAT(FAULT_, name)
#define FAULT FAULT_ID(SPANSET_FAULT)

extern "C" {

bool spanset_init(void) {
    return true;
}
bool spanset_finish(void) {
    return true;
}

Spanset* spanset_create(uint32_t bound, size_t, const uint32_t*) {
    if (FAULT == FAULT_WRONG_ERRNO) {
        errno = ERANGE;
        return nullptr;
    }
    auto* set = static_cast<Spanset*>(std::calloc(1, sizeof(Spanset)));
    set->support = bound;
    return set;
}

void spanset_destroy(Spanset* set) {
    std::free(set);
}

#if FAULT != FAULT_MISSING_FUNCTION
bool spanset_member(const Spanset*, uint32_t) {
    return false;
}
#endif

SpansetIterator* spanset_iterator_create(const Spanset* set) {
    auto* iterator = static_cast<SpansetIterator*>(std::calloc(1, sizeof(SpansetIterator)));
    iterator->set = set;
    return iterator;
}

// The empty set's iterator claims to stand on a value once.
bool spanset_iterator_valid(const SpansetIterator* iterator) {
    return FAULT == FAULT_NON_MEMBER && iterator->index == 0;
}
uint32_t spanset_iterator_get(SpansetIterator*) {
    return 7;
}
SpansetIterator* spanset_iterator_next(SpansetIterator* iterator) {
    ++iterator->index;
    return iterator;
}
void spanset_iterator_destroy(SpansetIterator* iterator) {
    std::free(iterator);
}

}  // extern "C"
