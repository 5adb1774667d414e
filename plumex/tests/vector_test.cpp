// Vector: optional results, order of insertions and removals, growth, and the
// counters mirroring the storage after every operation.
#include <plumex/vector.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using plumex::Vector;

// Called after operations so that any step that changes the storage without updating the size or
// capacity counters fails here, whichever test made the change.
template <class T>
void expect_counters_mirror_storage(const Vector<T>& v) {
    EXPECT_EQ(v.size(), v.data.size());
    EXPECT_EQ(v.capacity(), v.data.capacity());
}

// Returns the stored elements as a std::vector so a test can compare the whole contents against a
// literal in one expectation.
std::vector<int> contents(const Vector<int>& v) {
    return v.data;
}

// The requested capacity must be reported exactly, and the mirror check then ties that reported
// value to the storage's own capacity; zero is included so an empty request is covered.
TEST(VectorCreate, ReservesExactlyTheRequestedCapacity) {
    for (std::uint64_t requested : {0u, 1u, 8u, 100u}) {
        auto v = Vector<int>::create(requested);
        EXPECT_EQ(v.size, 0) << requested;
        EXPECT_EQ(v.capacity, requested);
        EXPECT_GE(v.data.capacity(), requested);
        expect_counters_mirror_storage(v);
    }
}

// With no reserved storage the first push must obtain some itself; only a lower bound of 1 is
// checked because the amount of growth is not fixed by this test.
TEST(VectorCreate, ZeroCapacityTakesStorageOnFirstPush) {
    auto v = Vector<int>::create(0);
    v.push_back(7);
    EXPECT_EQ(v.size, 1);
    EXPECT_GE(v.capacity(), 1u);
    expect_counters_mirror_storage(v);
}

// An rvalue std::vector is adopted: the unchanged data pointer shows no reallocation, and capacity
// 10 comes from the earlier reserve, not from the element count of 3.
TEST(VectorCreate, AdoptingStorageTakesItsElementsAndCapacity) {
    std::vector<int> storage{1, 2, 3};
    storage.reserve(10);
    const int* elements = storage.data();
    Vector<int> v(std::move(storage));
    EXPECT_EQ(v.size, 3);
    EXPECT_EQ(v.capacity, 10);
    EXPECT_EQ(v.data.data(), elements);  // taken over, not copied
    EXPECT_EQ(contents(v), (std::vector{1, 2, 3}));
    expect_counters_mirror_storage(v);
}

// A capacity that cannot be allocated must leave capacity 0 instead of throwing, and the vector
// must still accept a push; the later impossible reserve must leave the element 1 in place.
TEST(VectorCreate, ImpossibleCapacityLeavesAWorkingVectorWithoutStorage) {
    auto v = Vector<int>::create(UINT64_MAX);
    EXPECT_EQ(v.capacity, 0);
    v.push_back(1);
    v.reserve(UINT64_MAX);
    EXPECT_EQ(contents(v), std::vector{1});
    expect_counters_mirror_storage(v);
}

// Three pushes into capacity 2 cross one regrowth, after which size must read 3 whether it is used
// as a value, called, or compared from either side.
TEST(VectorCounters, ReadAsFieldAndAsOperation) {
    auto v = Vector<int>::create(2);
    v.push_back(1);
    v.push_back(2);
    v.push_back(3);
    const std::uint64_t direct = v.size;
    EXPECT_EQ(direct, 3u);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_TRUE(v.size == 3);
    EXPECT_TRUE(3 == v.size);
    EXPECT_FALSE(v.size == -1);  // compared by value, not after a wrap to unsigned
}

// On an empty vector every lookup gives nullptr and every removal gives nullopt, and none of them
// gives back the 8 reserved slots.
TEST(VectorEmpty, EveryLookupAndRemovalIsAbsent) {
    auto v = Vector<int>::create(8);
    EXPECT_EQ(v.get_element_at(0), nullptr);
    EXPECT_EQ(v.top_front(), nullptr);
    EXPECT_EQ(v.top_back(), nullptr);
    EXPECT_EQ(v.pop_back(), std::nullopt);
    EXPECT_EQ(v.remove_at_index(0), std::nullopt);
    EXPECT_EQ(v.size, 0);
    EXPECT_EQ(v.capacity, 8);
}

// Trace: the two push_back calls give {a, b}, then each push_front prepends, giving {a, a, b}, {b,
// a, a, b} and finally {c, b, a, a, b}; the repeated values show that order follows position, not
// value.
TEST(VectorOrder, FrontBackAndIndexOperations) {
    const int a = 10, b = 20, c = 30;
    auto v = Vector<int>::create(8);
    v.push_back(a);
    v.push_back(b);
    v.push_front(a);
    v.push_front(b);
    v.push_front(c);
    EXPECT_EQ(contents(v), (std::vector{c, b, a, a, b}));

    // The value goes in before the element that was at index 2, and everything from there shifts
    // one place right.
    v.insert_at_index(c, 2);
    EXPECT_EQ(contents(v), (std::vector{c, b, c, a, a, b}));

    EXPECT_EQ(v.remove_at_index(2), c);
    EXPECT_EQ(contents(v), (std::vector{c, b, a, a, b}));

    EXPECT_EQ(v.get_element_at(0), v.top_front());
    EXPECT_EQ(v.get_element_at(v.size - 1), v.top_back());
    // An index equal to size is one past the end and must give nullptr.
    EXPECT_EQ(v.get_element_at(v.size), nullptr);
    expect_counters_mirror_storage(v);
}

// Any index from size upward, however far past it, appends instead of being rejected.
TEST(VectorOrder, InsertAtOrPastTheEndAppends) {
    for (std::uint64_t past : {0u, 1u, 100u}) {
        auto v = Vector<int>::create(4);
        v.push_back(1);
        v.push_back(2);
        v.insert_at_index(9, v.size + past);
        EXPECT_EQ(contents(v), (std::vector{1, 2, 9})) << "index size + " << past;
    }
}

// Unlike insertion, removal does not clamp: index 2 of a two-element vector and UINT64_MAX both
// give nullopt and leave the contents as they were.
TEST(VectorOrder, RemoveAtOrPastTheEndIsAbsentAndChangesNothing) {
    auto v = Vector<int>::create(4);
    v.push_back(1);
    v.push_back(2);
    EXPECT_EQ(v.remove_at_index(2), std::nullopt);
    EXPECT_EQ(v.remove_at_index(UINT64_MAX), std::nullopt);
    EXPECT_EQ(contents(v), (std::vector{1, 2}));
    EXPECT_EQ(v.pop_back(), 2);
    EXPECT_EQ(v.pop_back(), 1);
    EXPECT_EQ(v.pop_back(), std::nullopt);
}

// The vector starts full at capacity 5, so the first extra push regrows; if each regrowth at least
// doubles, 5, 10, 20, 40, 80, 160 covers 105 elements in at most five regrowths.
TEST(VectorGrowth, AppendsGrowGeometricallyAndRemovalsKeepStorage) {
    auto v = Vector<int>::create(5);
    for (int i = 0; i < 5; ++i) v.push_back(i);
    std::uint64_t regrowths = 0;
    std::uint64_t last_capacity = v.capacity;
    for (int i = 0; i < 100; ++i) {
        v.push_back(i);
        if (v.capacity != last_capacity) {
            EXPECT_GE(v.capacity(), 2 * last_capacity);
            last_capacity = v.capacity;
            ++regrowths;
        }
    }
    EXPECT_EQ(v.size, 105);
    EXPECT_GE(v.capacity(), 105u);
    EXPECT_LE(regrowths, 5u);

    const std::uint64_t grown = v.capacity;
    while (v.pop_back()) {
    }
    (void)v.remove_at_index(0);
    EXPECT_EQ(v.capacity, grown);
}

// Release must free the buffer itself, not only clear the elements, so the storage capacity drops
// to 0, and the vector must accept pushes afterwards.
TEST(VectorRelease, GivesStorageBackAndStaysUsable) {
    auto v = Vector<std::string>::create(8);
    v.push_back("one");
    v.push_back("two");
    v.release();
    EXPECT_EQ(v.size, 0);
    EXPECT_EQ(v.capacity, 0);
    EXPECT_EQ(v.data.capacity(), 0u);
    v.push_back("three");
    EXPECT_EQ(v.size, 1);
    EXPECT_EQ(*v.top_back(), "three");
    expect_counters_mirror_storage(v);
}

// With a move-only element every insertion must move, and removals hand ownership back inside the
// optional; trace: {1}, {0, 1}, {0, 5, 1}, removing index 1 gives 5, pop_back gives 1, leaving
// {0}.
TEST(VectorOwnership, TakesOverAndHandsBackMoveOnlyValues) {
    auto v = Vector<std::unique_ptr<int>>::create(2);
    v.push_back(std::make_unique<int>(1));
    v.push_front(std::make_unique<int>(0));
    v.insert_at_index(std::make_unique<int>(5), 1);
    std::optional<std::unique_ptr<int>> removed = v.remove_at_index(1);
    ASSERT_TRUE(removed);
    EXPECT_EQ(**removed, 5);
    std::optional<std::unique_ptr<int>> back = v.pop_back();
    ASSERT_TRUE(back);
    EXPECT_EQ(**back, 1);
    EXPECT_EQ(**v.top_front(), 0);
    // emplace_back builds the unique_ptr in place from the raw pointer and returns the new
    // element, whose pointee is 8; size is then 2.
    EXPECT_EQ(*v.emplace_back(new int(8)), 8);
    EXPECT_EQ(v.size, 2);
    expect_counters_mirror_storage(v);
}

// Lvalue arguments are copied in, so the source string still reads "kept" after three insertions.
TEST(VectorOwnership, LvaluesAreCopiedIn) {
    const std::string word = "kept";
    auto v = Vector<std::string>::create(1);
    v.push_back(word);
    v.push_front(word);
    v.insert_at_index(word, 1);
    EXPECT_EQ(v.data, (std::vector<std::string>{"kept", "kept", "kept"}));
    EXPECT_EQ(word, "kept");
    expect_counters_mirror_storage(v);
}

TEST(VectorCopyMove, CountersFollowTheStorage) {
    auto v = Vector<std::string>::create(16);
    v.push_back("a");
    v.push_back("b");

    Vector<std::string> copy = v;
    expect_counters_mirror_storage(copy);
    EXPECT_EQ(copy.data, v.data);

    Vector<std::string> moved = std::move(v);
    expect_counters_mirror_storage(moved);
    expect_counters_mirror_storage(v);
    EXPECT_EQ(v.size, 0);
    EXPECT_EQ(moved.size, 2);

    copy = std::move(moved);
    expect_counters_mirror_storage(copy);
    expect_counters_mirror_storage(moved);
    EXPECT_EQ(copy.size, 2);

    // Self-move-assignment through an alias must keep the contents {"a", "b"} instead of emptying
    // them.
    auto& self = copy;
    copy = std::move(self);
    EXPECT_EQ(copy.data, (std::vector<std::string>{"a", "b"}));
    expect_counters_mirror_storage(copy);

    moved = copy;
    EXPECT_EQ(moved.data, copy.data);
    expect_counters_mirror_storage(moved);
}

// Every operation against a plain std::vector model, with the counters
// checked after each step.
TEST(VectorModel, RandomOperationsMatchTheModel) {
    // A fixed seed makes a failure repeat at the same step number.
    std::mt19937 random(12345);
    auto v = Vector<int>::create(3);
    std::vector<int> model;
    for (int step = 0; step < 20000; ++step) {
        const int value = static_cast<int>(random() % 1000);
        // Indices go up to two past the end so out-of-range insertions, removals and lookups are
        // all exercised.
        const std::uint64_t index = random() % (model.size() + 3);
        // Cases 0 and 1 both append, making appends twice as likely as any other operation, so the
        // vector keeps growing across regrowths despite the removals.
        switch (random() % 8) {
            case 0:
            case 1:
                v.push_back(value);
                model.push_back(value);
                break;
            case 2:
                v.push_front(value);
                model.insert(model.begin(), value);
                break;
            case 3:
                v.insert_at_index(value, index);
                // The model clamps the index to its size, matching the append behaviour of
                // insert_at_index past the end.
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min<std::uint64_t>(index, model.size())),
                             value);
                break;
            case 4: {
                std::optional<int> removed = v.remove_at_index(index);
                if (index < model.size()) {
                    ASSERT_EQ(removed, model[index]);
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
                } else {
                    ASSERT_EQ(removed, std::nullopt);
                }
                break;
            }
            case 5: {
                std::optional<int> popped = v.pop_back();
                if (model.empty()) {
                    ASSERT_EQ(popped, std::nullopt);
                } else {
                    ASSERT_EQ(popped, model.back());
                    model.pop_back();
                }
                break;
            }
            case 6: {
                const int* found = v.get_element_at(index);
                ASSERT_EQ(found != nullptr, index < model.size());
                if (found) {
                    ASSERT_EQ(*found, model[index]);
                }
                break;
            }
            case 7:
                // Release happens in only 1 of 50 draws of this case, so the contents usually grow
                // large between resets.
                if (random() % 50 == 0) {
                    v.release();
                    model.clear();
                }
                break;
        }
        // Contents, counters and both ends are compared after every step, so a failure names the
        // first step that diverged.
        ASSERT_EQ(v.data, model) << "step " << step;
        ASSERT_EQ(v.size(), v.data.size());
        ASSERT_EQ(v.capacity(), v.data.capacity());
        ASSERT_EQ(v.top_front() != nullptr, !model.empty());
        if (!model.empty()) {
            ASSERT_EQ(*v.top_front(), model.front());
            ASSERT_EQ(*v.top_back(), model.back());
        }
    }
}

}  // namespace
