// Reads the input as a bound and a list of values, makes a set of them and
// checks it against the list itself: a list that breaks the rules must be
// refused with EINVAL, a valid one must give a set whose runs keep their
// invariants, whose iteration yields exactly the list and whose membership
// answers agree with the list for members, their neighbours and probes.
//
// Input: byte 0 picks how the values are read (bit 0 clear: raw
// little-endian 32-bit values; set: one byte of step each, so valid lists
// with runs and gaps come often, starting from 0 or, with bit 2, just below
// the bound), bytes 1-4 the bound (modulo 1024 with bit 1, so that it often
// matters), then the values.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spanset.h"

namespace {

constexpr size_t MAX_VALUES = 4096;

[[noreturn]] void fail(const char* what, uint32_t value) {
    std::fprintf(stderr, "fuzz_spanset: %s (value %u)\n", what, value);
    std::abort();
}

bool valid_list(uint32_t bound, const std::vector<uint32_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] >= bound || (i > 0 && values[i] <= values[i - 1])) return false;
    }
    return true;
}

bool model_member(const std::vector<uint32_t>& values, uint32_t value) {
    size_t low = 0;
    size_t high = values.size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (values[middle] < value) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < values.size() && values[low] == value;
}

void check_member(const Spanset* set, const std::vector<uint32_t>& values, uint32_t value) {
    if (spanset_member(set, value) != model_member(values, value)) {
        fail("membership differs from the list", value);
    }
}

void check_runs(const Spanset* set, uint32_t bound, size_t count) {
    if (set->support != bound) fail("support is not the bound", set->support);
    if (set->size > set->capacity) fail("more runs than room", static_cast<uint32_t>(set->size));
    size_t covered = 0;
    for (size_t run = 0; run < set->size; ++run) {
        const uint32_t first = set->couples[run][0];
        const uint32_t last = set->couples[run][1];
        if (first > last) fail("run ends before it starts", first);
        if (last >= bound) fail("run reaches the bound", last);
        if (run > 0 && static_cast<uint64_t>(set->couples[run - 1][1]) + 1 >= first) {
            fail("runs touch or overlap", first);
        }
        covered += static_cast<size_t>(last - first) + 1;
    }
    if (covered != count) fail("runs do not cover the list", static_cast<uint32_t>(covered));
}

void check_iteration(const Spanset* set, const std::vector<uint32_t>& values) {
    SpansetIterator* iterator = spanset_iterator_create(set);
    if (iterator == nullptr) fail("no iterator", 0);
    size_t at = 0;
    while (spanset_iterator_valid(iterator)) {
        const uint32_t value = spanset_iterator_get(iterator);
        if (at == values.size() || values[at] != value) fail("iteration leaves the list", value);
        if (!spanset_member(set, value)) fail("iterated value is no member", value);
        ++at;
        iterator = spanset_iterator_next(iterator);
    }
    if (at != values.size()) fail("iteration stops early", static_cast<uint32_t>(at));
    // A spent iterator stays put.
    if (spanset_iterator_next(iterator) != iterator || spanset_iterator_valid(iterator) ||
        spanset_iterator_get(iterator) != 0) {
        fail("spent iterator moved", 0);
    }
    spanset_iterator_destroy(iterator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t mode = data[0];
    const bool stepped = (mode & 1) != 0;
    uint32_t bound = 0;
    std::memcpy(&bound, data + 1, sizeof bound);
    if ((mode & 2) != 0) bound %= 1024;
    data += 5;
    size -= 5;

    std::vector<uint32_t> values;
    if (stepped) {
        // The first value starts anywhere below 2^32; each byte after it is a
        // step (0 makes a repeat, which the rules refuse).
        uint32_t value = (mode & 4) != 0 ? bound - 1 - mode / 8 % 8 : 0;
        for (size_t i = 0; i < size && values.size() < MAX_VALUES; ++i) {
            value += data[i] % 4 != 0 ? 1u : data[i] / 4u;
            values.push_back(value);
        }
    } else {
        for (size_t i = 0; i + 4 <= size && values.size() < MAX_VALUES; i += 4) {
            uint32_t value = 0;
            std::memcpy(&value, data + i, sizeof value);
            values.push_back(value);
        }
    }

    spanset_init();
    errno = 0;
    Spanset* set = spanset_create(bound, values.size(), values.data());
    if (!valid_list(bound, values)) {
        if (set != nullptr) fail("invalid list accepted", bound);
        if (errno != EINVAL) fail("invalid list refused without EINVAL", errno);
        spanset_finish();
        return 0;
    }
    if (set == nullptr) fail("valid list refused", errno);
    check_runs(set, bound, values.size());
    check_iteration(set, values);
    for (uint32_t value : values) {
        check_member(set, values, value);
        check_member(set, values, value - 1);
        check_member(set, values, value + 1);
    }
    for (uint32_t probe : {0u, 1u, bound - 1, bound, bound + 1, UINT32_MAX}) {
        check_member(set, values, probe);
    }

    // An iterator outlives its set; destroying it must not touch the set.
    SpansetIterator* iterator = spanset_iterator_create(set);
    spanset_destroy(set);
    spanset_iterator_destroy(iterator);
    spanset_finish();
    return 0;
}
