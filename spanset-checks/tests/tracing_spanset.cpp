// A range-set library that writes every call made to it, with its arguments,
// on standard error, so that a test can compare a program's calls, their
// order and their arguments with what the program is meant to do. The line
// is one text of comma-separated calls ("init, create 20 4: 1 2 4 10, ...").
//
// Sets behave like the real ones for strictly ascending lists below the
// bound (one couple per value); anything else is refused with EINVAL. Built
// with SPANSET_TRACE_EMPTY, iterators are never valid.
#include "spanset.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

void trace(const char* call) {
    std::fprintf(stderr, "%s", call);
}

void trace_value(const char* call, uint32_t value) {
    std::fprintf(stderr, "%s %u, ", call, static_cast<unsigned>(value));
}

}  // namespace

extern "C" {

bool spanset_init(void) {
    trace("init, ");
    return true;
}

bool spanset_finish(void) {
    trace("finish.");
    return true;
}

Spanset* spanset_create(uint32_t bound, size_t count, const uint32_t* values) {
    std::fprintf(stderr, "create %u %zu:", static_cast<unsigned>(bound), count);
    bool valid = values != nullptr || count == 0;
    for (size_t i = 0; values != nullptr && i < count; ++i) {
        std::fprintf(stderr, " %u", static_cast<unsigned>(values[i]));
        if (values[i] >= bound || (i > 0 && values[i] <= values[i - 1])) valid = false;
    }
    trace(", ");
    if (!valid) {
        errno = EINVAL;
        return nullptr;
    }
    auto* set = static_cast<Spanset*>(std::malloc(sizeof(Spanset) + count * 2 * sizeof(uint32_t)));
    if (set == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    set->capacity = static_cast<uint32_t>(count);
    set->support = bound;
    set->size = count;
    for (size_t i = 0; i < count; ++i) {
        set->couples[i][0] = values[i];
        set->couples[i][1] = values[i];
    }
    return set;
}

void spanset_destroy(Spanset* set) {
    trace("destroy, ");
    std::free(set);
}

bool spanset_member(const Spanset* set, uint32_t value) {
    trace_value("member", value);
    for (size_t i = 0; set != nullptr && i < set->size; ++i) {
        if (set->couples[i][0] == value) return true;
    }
    return false;
}

SpansetIterator* spanset_iterator_create(const Spanset* set) {
    trace("iterator_create, ");
    auto* iterator = static_cast<SpansetIterator*>(std::calloc(1, sizeof(SpansetIterator)));
    if (iterator != nullptr) iterator->set = set;
    return iterator;
}

bool spanset_iterator_valid(const SpansetIterator* iterator) {
    trace("valid, ");
#ifdef SPANSET_TRACE_EMPTY
    (void)iterator;
    return false;
#else
    return iterator != nullptr && iterator->set != nullptr && iterator->index < iterator->set->size;
#endif
}

uint32_t spanset_iterator_get(SpansetIterator* iterator) {
    const uint32_t value = iterator->set->couples[iterator->index][0];
    trace_value("get", value);
    return value;
}

SpansetIterator* spanset_iterator_next(SpansetIterator* iterator) {
    trace("next, ");
    ++iterator->index;
    return iterator;
}

// Never reads the set, which the programs destroy first.
void spanset_iterator_destroy(SpansetIterator* iterator) {
    trace("iterator_destroy, ");
    std::free(iterator);
}

}  // extern "C"
