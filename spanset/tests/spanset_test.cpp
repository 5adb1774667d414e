/*
 * Tests the set through its C interface, owning sets and iterators with unique_ptr deleters that
 * call the library's destroy functions. Cases build sets with make, check runs directly through
 * the struct fields, and compare walk's output and spanset_member answers with the list. A
 * parameterized suite checks that bad lists are refused with EINVAL, and a randomized case checks
 * against std::set.
 */
#include "spanset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

struct SetDeleter {
    void operator()(Spanset* set) const { spanset_destroy(set); }
};
struct IteratorDeleter {
    void operator()(SpansetIterator* iterator) const { spanset_iterator_destroy(iterator); }
};
using SetPtr = std::unique_ptr<Spanset, SetDeleter>;
using IteratorPtr = std::unique_ptr<SpansetIterator, IteratorDeleter>;

SetPtr make(uint32_t bound, const std::vector<uint32_t>& values) {
    return SetPtr(spanset_create(bound, values.size(), values.data()));
}

std::vector<uint32_t> walk(const Spanset* set) {
    std::vector<uint32_t> seen;
    IteratorPtr iterator(spanset_iterator_create(set));
    // Released because next returns the iterator to use from now on; the loop follows that
    // pointer, and reset hands whichever one it ends with back to the deleter. A null iterator is
    // never valid, so the loop is skipped.
    SpansetIterator* it = iterator.release();
    while (spanset_iterator_valid(it)) {
        seen.push_back(spanset_iterator_get(it));
        it = spanset_iterator_next(it);
    }
    iterator.reset(it);
    return seen;
}

TEST(Spanset, StoresRunsAndFindsMembers) {
    // Runs here are {1,2}, {4,4}, {10,12} and {19,19}, hence four.
    SetPtr set = make(20, {1, 2, 4, 10, 11, 12, 19});
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->size, 4u);
    EXPECT_EQ(set->support, 20u);
    EXPECT_EQ(set->couples[0][0], 1u);
    EXPECT_EQ(set->couples[0][1], 2u);
    EXPECT_EQ(set->couples[2][0], 10u);
    EXPECT_EQ(set->couples[2][1], 12u);
    EXPECT_EQ(walk(set.get()), (std::vector<uint32_t>{1, 2, 4, 10, 11, 12, 19}));
    for (uint32_t v : {0u, 3u, 5u, 9u, 13u, 20u, 0xFFFFFFFFu})
        EXPECT_FALSE(spanset_member(set.get(), v)) << v;
}

TEST(Spanset, EmptyListMakesEmptySet) {
    SetPtr set = make(5, {});
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->size, 0u);
    EXPECT_FALSE(spanset_member(set.get(), 0));
    EXPECT_TRUE(walk(set.get()).empty());
}

TEST(Spanset, ValuesAtTheTopOfTheRange) {
    // The largest value allowed below this bound is 0xFFFFFFFE, so the last run ends at the very
    // top.
    SetPtr set = make(0xFFFFFFFFu, {0, 0xFFFFFFFDu, 0xFFFFFFFEu});
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(walk(set.get()), (std::vector<uint32_t>{0, 0xFFFFFFFDu, 0xFFFFFFFEu}));
}

struct Rejected {
    const char* what;
    uint32_t bound;
    std::vector<uint32_t> values;
};

class SpansetRejects : public testing::TestWithParam<Rejected> {};

TEST_P(SpansetRejects, WithEinvalAndNoSet) {
    const Rejected& c = GetParam();
    errno = 0;
    SetPtr set = make(c.bound, c.values);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// In the mixed list the first broken rule is 5 at index 3, equal to the bound; a zero bound
// refuses every value, 0 included.
INSTANTIATE_TEST_SUITE_P(
    Lists, SpansetRejects,
    testing::Values(Rejected{"value at the bound", 5, {1, 5}},
                    Rejected{"value above the bound", 5, {7}}, Rejected{"zero bound", 0, {0}},
                    Rejected{"descending", 10, {3, 2}}, Rejected{"repeat", 10, {2, 2}},
                    Rejected{"the mixed list", 5, {1, 2, 3, 5, 7, 8, 9, 0, 2}}),
    [](const testing::TestParamInfo<Rejected>& info) {
        // Named by index because the `what` texts hold spaces, which test names may not contain.
        return "case" + std::to_string(info.index);
    });

TEST(Spanset, NullValuesWithCountIsRejected) {
    errno = 0;
    EXPECT_EQ(spanset_create(10, 3, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Spanset, IteratorOutlivesItsSet) {
    SetPtr set = make(20, {3});
    SpansetIterator* iterator = spanset_iterator_create(set.get());
    ASSERT_NE(iterator, nullptr);
    set.reset();
    spanset_iterator_destroy(iterator);  // must not read the freed set
}

// A set with no runs gives an iterator that is never valid, and next must hand back the same
// pointer.
TEST(Spanset, NonValidIteratorStaysPut) {
    SetPtr set = make(20, {});
    IteratorPtr iterator(spanset_iterator_create(set.get()));
    EXPECT_FALSE(spanset_iterator_valid(iterator.get()));
    EXPECT_EQ(spanset_iterator_next(iterator.get()), iterator.get());
    EXPECT_FALSE(spanset_iterator_valid(iterator.get()));
}

// Random sorted lists against std::set: membership of every value below the
// bound, the iteration order, and the number of runs.
TEST(Spanset, MatchesStdSet) {
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        // Bounds run from 1 to 400, and each value below the bound joins with chance density/10,
        // from sparse lists to nearly full ones.
        uint32_t bound = 1 + random() % 400;
        std::set<uint32_t> model;
        unsigned density = 1 + random() % 9;
        for (uint32_t v = 0; v < bound; ++v) {
            if (random() % 10 < density) model.insert(v);
        }
        std::vector<uint32_t> values(model.begin(), model.end());
        SetPtr set = make(bound, values);
        ASSERT_NE(set, nullptr);
        size_t runs = 0;
        for (size_t i = 0; i < values.size(); ++i)
            runs += (i == 0 || values[i] != values[i - 1] + 1);
        EXPECT_EQ(set->size, runs);
        // v goes up to the bound itself, which must never be a member.
        for (uint32_t v = 0; v <= bound; ++v)
            ASSERT_EQ(spanset_member(set.get(), v), model.count(v) == 1) << v;
        ASSERT_EQ(walk(set.get()), values);
    }
}

}  // namespace
