// The stand-in vector the unit's tokens go into: growth, access, failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include <testing/fault_allocator.h>
#include "vector.h"

namespace {

TEST(ScanjobVector, ElementSizeZeroIsRefused) {
    errno = 0;
    EXPECT_EQ(vector_create(0), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(ScanjobVector, KeepsEveryElementAcrossGrowth) {
    vector* v = vector_create(sizeof(uint64_t));
    ASSERT_NE(v, nullptr);
    for (uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(vector_push(v, &i), 0);
    ASSERT_EQ(vector_size(v), 1000u);
    EXPECT_GE(v->capacity, v->size);
    for (uint64_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(*static_cast<uint64_t*>(vector_at(v, i)), i);
    }
    EXPECT_EQ(vector_at(v, 1000), nullptr);
    vector_free(v);
    vector_free(nullptr);
}

// Pushing one of the vector's own elements when the vector is full: growing
// moves the storage, and the copy must come from the element's new place.
TEST(ScanjobVector, PushesItsOwnElementAcrossGrowth) {
    vector* v = vector_create(sizeof(uint64_t));
    ASSERT_NE(v, nullptr);
    const uint64_t first = 0x1122334455667788u;
    ASSERT_EQ(vector_push(v, &first), 0);
    for (size_t i = 1; i < 100; ++i) {
        const bool full = v->size == v->capacity;
        ASSERT_EQ(vector_push(v, vector_at(v, i - 1)), 0)
            << "push " << i << (full ? " (grew)" : "");
    }
    for (size_t i = 0; i < 100; ++i)
        EXPECT_EQ(*static_cast<uint64_t*>(vector_at(v, i)), first) << i;
    vector_free(v);
}

TEST(ScanjobVector, FailedGrowthLeavesTheVectorAsItWas) {
    testkit::fault::Reset allocations;
    vector* v = vector_create(sizeof(int));
    ASSERT_NE(v, nullptr);
    int value = 1;
    testkit::fault::fail_at(0);  // the first storage
    errno = 0;
    EXPECT_EQ(vector_push(v, &value), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(vector_size(v), 0u);

    testkit::fault::fail_at(-1);
    for (value = 0; static_cast<size_t>(value) < v->capacity || value == 0; ++value) {
        ASSERT_EQ(vector_push(v, &value), 0);
    }
    size_t full = vector_size(v);
    testkit::fault::fail_at(0);  // the doubling
    EXPECT_EQ(vector_push(v, &value), -1);
    EXPECT_EQ(vector_size(v), full);
    for (size_t i = 0; i < full; ++i)
        EXPECT_EQ(*static_cast<int*>(vector_at(v, i)), static_cast<int>(i));
    vector_free(v);
}

}  // namespace
