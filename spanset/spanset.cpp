/*
 * Builds a set by scanning a sorted list twice. count_runs checks the list and counts runs of
 * consecutive values, so spanset_create can allocate exactly that many {first, last} couples, and
 * a second pass fills them. Membership is a binary search on run starts. An iterator copies its
 * current run's bounds into its own storage and reads the set only while stepping.
 */
#include "spanset.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Counts the runs of a valid list, or returns 0 with `valid` false when the
// list breaks a rule: a value not below the bound, or not above its predecessor.
size_t count_runs(uint32_t bound, size_t count, const uint32_t* values, bool& valid) {
    valid = true;
    size_t runs = 0;
    for (size_t i = 0; i < count; ++i) {
        if (values[i] >= bound || (i > 0 && values[i] <= values[i - 1])) {
            valid = false;
            return 0;
        }
        // values[i - 1] passed the bound check on the previous pass, so it is below a 32-bit bound
        // and adding 1 cannot wrap; e.g. {1, 2, 4} gives 2 runs.
        if (i == 0 || values[i] != values[i - 1] + 1) ++runs;
    }
    return runs;
}

}  // namespace

extern "C" {

bool spanset_init(void) {
    return true;
}

bool spanset_finish(void) {
    return true;
}

Spanset* spanset_create(uint32_t bound, size_t count, const uint32_t* values) {
    // An empty list may come with a null pointer; count_runs never reads it then.
    if (count > 0 && values == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    bool valid = false;
    size_t runs = count_runs(bound, count, values, valid);
    if (!valid) {
        errno = EINVAL;
        return nullptr;
    }
    // Values are distinct and below a 32-bit bound, so runs fit in 32 bits.
    auto* set = static_cast<Spanset*>(std::malloc(sizeof(Spanset) + runs * 2 * sizeof(uint32_t)));
    if (set == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    set->capacity = static_cast<uint32_t>(runs);
    set->support = bound;
    set->size = 0;
    for (size_t i = 0; i < count; ++i) {
        // A value that does not follow its predecessor opens a new couple; every value then moves
        // the current couple's last, so {10, 11, 12} ends as {10, 12}.
        if (i == 0 || values[i] != values[i - 1] + 1) {
            set->couples[set->size][0] = values[i];
            ++set->size;
        }
        set->couples[set->size - 1][1] = values[i];
    }
    return set;
}

void spanset_destroy(Spanset* set) {
    std::free(set);
}

bool spanset_member(const Spanset* set, uint32_t value) {
    if (set == nullptr || value >= set->support) return false;
    // Find the first run that starts above `value`; the run before it is the
    // only one that can hold it.
    size_t low = 0;
    size_t high = set->size;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        // Example: runs {1,2},{4,4},{10,12} and value 11: three runs start at or below it, low
        // ends at 3 and 11 <= 12 holds; value 3 leaves low at 1 and fails against 2.
        if (set->couples[middle][0] <= value) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low > 0 && value <= set->couples[low - 1][1];
}

SpansetIterator* spanset_iterator_create(const Spanset* set) {
    auto* iterator =
        static_cast<SpansetIterator*>(std::malloc(sizeof(SpansetIterator) + 2 * sizeof(uint32_t)));
    if (iterator == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    iterator->set = set;
    iterator->index = 0;
    iterator->values[0] = 0;
    iterator->values[1] = 0;
    if (set != nullptr && set->size > 0) {
        iterator->values[0] = set->couples[0][0];
        iterator->values[1] = set->couples[0][1];
    }
    return iterator;
}

bool spanset_iterator_valid(const SpansetIterator* iterator) {
    return iterator != nullptr && iterator->set != nullptr && iterator->index < iterator->set->size;
}

uint32_t spanset_iterator_get(SpansetIterator* iterator) {
    return spanset_iterator_valid(iterator) ? iterator->values[0] : 0;
}

SpansetIterator* spanset_iterator_next(SpansetIterator* iterator) {
    if (!spanset_iterator_valid(iterator)) return iterator;
    // values[1] is below the bound, so this increment cannot wrap; at a run's end the index moves
    // on, and past the last run the old values stay while get() returns 0.
    if (iterator->values[0] < iterator->values[1]) {
        ++iterator->values[0];
        return iterator;
    }
    ++iterator->index;
    if (iterator->index < iterator->set->size) {
        iterator->values[0] = iterator->set->couples[iterator->index][0];
        iterator->values[1] = iterator->set->couples[iterator->index][1];
    }
    return iterator;
}

void spanset_iterator_destroy(SpansetIterator* iterator) {
    std::free(iterator);
}

}  // extern "C"
