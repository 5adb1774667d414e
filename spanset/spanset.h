// spanset: sets of unsigned 32-bit integers below a bound, stored as runs.
//
// A set keeps its members as ascending, non-touching runs of consecutive
// values, so membership is a binary search over the runs and iteration walks
// them in order. Sets and iterators are immutable once made, except that an
// iterator moves forward.
//
// Usable from C and C++. Every failure is a value: a null result with errno.
#ifndef SPANSET_SPANSET_H
#define SPANSET_SPANSET_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(SPANSET_BUILDING)
#define SPANSET_API __attribute__((visibility("default")))
#else
#define SPANSET_API
#endif

#ifdef __cplusplus
extern "C" {
// C++ has no flexible array members; both compilers accept them as an
// extension with the layout C gives them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

/// A set: `size` runs in `couples`, each {first, last} with first <= last.
/// Runs ascend and never touch (last + 1 < next first); every value is
/// below `support`. `capacity` is the number of couples allocated.
typedef struct Spanset {
    uint32_t capacity;
    uint32_t support;
    size_t size;
    uint32_t couples[][2];
} Spanset;

/// An iterator: stands on values[0] inside run `index` of `set`, whose last
/// value is values[1]. It is valid while `index` < set->size.
typedef struct SpansetIterator {
    const Spanset* set;
    uint32_t index;
    uint32_t values[];
} SpansetIterator;

/// spanset_init: prepares the library. Always succeeds; returns true.
SPANSET_API bool spanset_init(void);

/// spanset_finish: releases what spanset_init prepared. Returns true.
SPANSET_API bool spanset_finish(void);

/// spanset_create: a new set of the `count` values at `values`, which must be
/// strictly ascending and each below `bound`. Returns NULL with errno EINVAL
/// for any other list (including a null `values` with a non-zero count), and
/// NULL with errno ENOMEM when memory runs out. The caller owns the set and
/// releases it with spanset_destroy. An empty list makes an empty set.
SPANSET_API Spanset* spanset_create(uint32_t bound, size_t count, const uint32_t* values);

/// spanset_destroy: releases a set (NULL is ignored). Iterators made on it
/// must not be used afterwards, except to destroy them.
SPANSET_API void spanset_destroy(Spanset* set);

/// spanset_member: whether `value` is in `set`; O(log runs).
SPANSET_API bool spanset_member(const Spanset* set, uint32_t value);

/// spanset_iterator_create: a new iterator on the smallest member of `set`
/// (not valid when the set is empty), or NULL with errno ENOMEM. The set must
/// outlive every use of the iterator but its destruction.
SPANSET_API SpansetIterator* spanset_iterator_create(const Spanset* set);

/// spanset_iterator_valid: whether the iterator stands on a value.
SPANSET_API bool spanset_iterator_valid(const SpansetIterator* iterator);

/// spanset_iterator_get: the value the iterator stands on (0 when not valid).
SPANSET_API uint32_t spanset_iterator_get(SpansetIterator* iterator);

/// spanset_iterator_next: moves to the next larger member and returns the
/// iterator to use from now on (this one). A non-valid iterator stays put.
SPANSET_API SpansetIterator* spanset_iterator_next(SpansetIterator* iterator);

/// spanset_iterator_destroy: releases an iterator (NULL is ignored). Never
/// touches the set, which may already be gone.
SPANSET_API void spanset_iterator_destroy(SpansetIterator* iterator);

#ifdef __cplusplus
#pragma GCC diagnostic pop
}
#endif

#endif  // SPANSET_SPANSET_H
