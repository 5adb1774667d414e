// Behaviour of the trie's four operations: ids, reuse, removal, sizes, limits
// and failures. Every trie a test makes is checked against the invariants of
// wisp.h when the test ends.
#include <gtest/gtest.h>
#include <testing/test_names.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>

#include <testing/fault_allocator.h>
#include "wisp.h"
#include "wisp_checker.h"

namespace {

constexpr int UNTOUCHED = 4242;  // an errno value no operation sets

// Each test's trie is kept in trie_ so that TearDown can check the invariants of wisp.h before
// freeing it; wisp_free accepts the NULL left when no trie was made.
class WispTest : public ::testing::Test {
protected:
    wisp* make(size_t max_nodes, size_t alphabet_size) {
        trie_ = wisp_alloc(max_nodes, alphabet_size);
        EXPECT_NE(trie_, nullptr);
        return trie_;
    }
    void TearDown() override {
        if (trie_ != nullptr) {
            EXPECT_EQ(wisp_test::violation(trie_), "");
        }
        wisp_free(trie_);
    }
    int32_t create(int32_t parent, int32_t symbol) { return wisp_walk(trie_, parent, symbol, 1); }
    int32_t find(int32_t parent, int32_t symbol) { return wisp_walk(trie_, parent, symbol, 0); }

    // Declared before trie_, so the fault allocator lets everything through when the fixture is
    // built and again after TearDown has run.
    testkit::fault::Reset allocations_;
    wisp* trie_ = nullptr;
};

TEST_F(WispTest, CreatesNumbersAndFindsEdges) {
    make(10, 26);
    EXPECT_EQ(create(0, 3), 1);
    EXPECT_EQ(create(0, 3), 1);  // an existing edge is found, not made again
    EXPECT_EQ(find(0, 3), 1);
    EXPECT_EQ(create(0, 4), 2);
    EXPECT_EQ(create(2, 3), 3);  // same symbol, other parent: another edge
    errno = UNTOUCHED;
    EXPECT_EQ(find(0, 5), -1);
    EXPECT_EQ(errno, UNTOUCHED);
    // Three ids have been handed out, so the smallest id never used is 4.
    EXPECT_EQ(trie_->next_id, 4);
}

TEST_F(WispTest, FullTrieFailsWithENOMEMAndChangesNothing) {
    // A capacity of 3 leaves only ids 1 and 2 besides the root, so a third new edge finds no id.
    make(3, 26);
    EXPECT_EQ(create(0, 1), 1);
    EXPECT_EQ(create(1, 2), 2);
    wisp_test::Edges before = wisp_test::edges_of(trie_);

    errno = 0;
    EXPECT_EQ(create(0, 7), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(wisp_test::edges_of(trie_), before);
    EXPECT_EQ(trie_->next_id, 3);
    EXPECT_EQ(create(1, 2), 2);  // existing edges are still found when full

    // Removing (0, 1) stacks id 1, which the retried creation then receives.
    wisp_del(trie_, 0, 1);
    EXPECT_EQ(create(0, 7), 1);
}

TEST_F(WispTest, MostRecentlyFreedIdComesBackFirst) {
    make(10, 26);
    ASSERT_EQ(create(0, 1), 1);
    ASSERT_EQ(create(0, 2), 2);
    ASSERT_EQ(create(0, 3), 3);
    // The stack now holds 1 then 2 from the bottom, so 2 is popped first.
    wisp_del(trie_, 0, 1);
    wisp_del(trie_, 0, 2);
    EXPECT_EQ(create(5, 5), 2);
    EXPECT_EQ(create(5, 6), 1);
    EXPECT_EQ(create(5, 7), 4);  // stack empty again: next_id is used
    EXPECT_EQ(find(0, 1), -1);
    EXPECT_EQ(find(0, 3), 3);
}

// Three keys that share one chain: with alphabet 26 and 12 chains, symbols 0,
// 12 and 24 of the root all hash to chain 0. The last made is the chain head.
struct ChainRemoval {
    const char* name;
    int32_t removed_symbol;
};
void PrintTo(const ChainRemoval& c, std::ostream* out) {
    *out << c.name;
}

class WispChainRemovalTest : public WispTest, public ::testing::WithParamInterface<ChainRemoval> {};

TEST_P(WispChainRemovalTest, KeepsTheRestOfTheChainReachable) {
    // Capacity 10 gives (10 - 1) + (10 - 1) / 3 = 12 chains. Symbols 0, 12 and 24 get ids 1, 2 and
    // 3 in that order, which the check loop below relies on.
    make(10, 26);
    const std::array<int32_t, 3> symbols = {0, 12, 24};
    for (int32_t s : symbols) ASSERT_GT(create(0, s), 0);
    int chain_length = 0;
    // Walks chain 0 directly to confirm that the three keys really collide, so each removal
    // position is actually exercised.
    for (const wisp_edge* e = trie_->buckets[0]; e != nullptr; e = e->next) ++chain_length;
    ASSERT_EQ(chain_length, 3);

    int32_t removed_child = find(0, GetParam().removed_symbol);
    wisp_del(trie_, 0, GetParam().removed_symbol);
    EXPECT_EQ(find(0, GetParam().removed_symbol), -1);
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i] == GetParam().removed_symbol) continue;
        EXPECT_EQ(find(0, symbols[i]), static_cast<int32_t>(i + 1));
    }
    // The removed child is the only stacked id; no other edge of the chain was freed.
    EXPECT_EQ(wisp_test::free_ids_of(trie_), std::vector<int32_t>{removed_child});
}

INSTANTIATE_TEST_SUITE_P(Positions, WispChainRemovalTest,
                         ::testing::Values(ChainRemoval{"head", 24}, ChainRemoval{"middle", 12},
                                           ChainRemoval{"tail", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WispTest, KeysAreComparedNotJustHashed) {
    // With alphabet 1, (p, s) and (p + 1, s - 1) hash alike; so do negative keys.
    make(10, 1);
    // With alphabet 1, the keys (1, 0), (0, 1) and (-1, 2) all give parent + symbol = 1 and share
    // one chain, so only comparing both fields tells them apart.
    EXPECT_EQ(create(1, 0), 1);
    EXPECT_EQ(create(0, 1), 2);
    EXPECT_EQ(create(-1, 2), 3);
    EXPECT_EQ(create(INT32_MIN, INT32_MIN), 4);
    EXPECT_EQ(find(1, 0), 1);
    EXPECT_EQ(find(0, 1), 2);
    EXPECT_EQ(find(-1, 2), 3);
    EXPECT_EQ(find(INT32_MIN, INT32_MIN), 4);
    EXPECT_EQ(find(INT32_MAX, INT32_MAX), -1);
}

TEST_F(WispTest, ExtremeKeysAndAlphabetHashWithoutOverflow) {
    // Here parent * alphabet_size reaches about 2^62, which the checker's expected_chain computes
    // in 64 bits; TearDown then confirms that every edge sits in that chain.
    make(10, 0x7fffffff);
    const std::array<std::pair<int32_t, int32_t>, 4> keys = {{{INT32_MAX, INT32_MAX},
                                                              {INT32_MIN, INT32_MIN},
                                                              {INT32_MAX, INT32_MIN},
                                                              {INT32_MIN, INT32_MAX}}};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(create(keys[i].first, keys[i].second), static_cast<int32_t>(i + 1));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(find(keys[i].first, keys[i].second), static_cast<int32_t>(i + 1));
    }
}

// Node 1's outgoing edge (1, 2) survives the removal of (0, 1). When id 1 is reused for (0, 9),
// the new node owns that edge.
TEST_F(WispTest, RemovingOneEdgeLeavesTheChildsEdgesToItsIdsNextOwner) {
    make(10, 26);
    ASSERT_EQ(create(0, 1), 1);
    ASSERT_EQ(create(1, 2), 2);  // an edge out of node 1
    wisp_del(trie_, 0, 1);
    EXPECT_EQ(find(1, 2), 2);    // only the one edge went
    EXPECT_EQ(create(0, 9), 1);  // id 1 comes back, with its old edge
    EXPECT_EQ(find(1, 2), 2);
}

TEST_F(WispTest, RemovingAMissingEdgeChangesNothing) {
    make(10, 26);
    ASSERT_EQ(create(0, 1), 1);
    errno = UNTOUCHED;
    wisp_del(trie_, 0, 2);
    wisp_del(trie_, 1, 1);
    EXPECT_EQ(errno, UNTOUCHED);
    // Both removals missed: (0, 2) was never made and node 1 has no edges. The single edge and an
    // empty stack remain, so the next creation gets id 2.
    EXPECT_EQ(wisp_test::edges_of(trie_).size(), 1u);
    EXPECT_TRUE(wisp_test::free_ids_of(trie_).empty());
    EXPECT_EQ(create(0, 2), 2);
}

// A capacity of 0 or 1 gives a trie with only its root and no chains.
class WispRootOnlyTest : public WispTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(WispRootOnlyTest, FindsNothingAndCreatesNothing) {
    make(GetParam(), 26);
    // Either capacity is stored as 1, which gives (1 - 1) + 0 / 3 = 0 chains.
    EXPECT_EQ(trie_->max_nodes, 1);
    EXPECT_EQ(trie_->bucket_count, 0);
    // Clears the record of make's allocations, so the final check sees only what the three
    // operations asked for.
    testkit::fault::fail_at(-1);
    errno = UNTOUCHED;
    EXPECT_EQ(find(0, 0), -1);
    EXPECT_EQ(errno, UNTOUCHED);
    // No id exists besides the root, so creation fails before any edge allocation.
    EXPECT_EQ(create(0, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    errno = UNTOUCHED;
    wisp_del(trie_, 0, 0);
    EXPECT_EQ(errno, UNTOUCHED);
    EXPECT_TRUE(testkit::fault::requests().empty());  // no edge was even allocated
}

INSTANTIATE_TEST_SUITE_P(Capacities, WispRootOnlyTest, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return "max_nodes_" + std::to_string(info.param);
                         });

struct Sizes {
    size_t max_nodes;
    size_t alphabet_size;
    int32_t stored_max_nodes;
    int32_t stored_alphabet_size;
    // The expected value of (max_nodes - 1) + (max_nodes - 1) / 3, computed after a size of 0 has
    // been raised to 1.
    int32_t bucket_count;
};
void PrintTo(const Sizes& s, std::ostream* out) {
    *out << "wisp_alloc(" << s.max_nodes << ", " << s.alphabet_size << ")";
}

class WispSizeTest : public WispTest, public ::testing::WithParamInterface<Sizes> {};

TEST_P(WispSizeTest, StoresSizesAndBucketCount) {
    const Sizes& sizes = GetParam();
    make(sizes.max_nodes, sizes.alphabet_size);
    EXPECT_EQ(trie_->max_nodes, sizes.stored_max_nodes);
    EXPECT_EQ(trie_->alphabet_size, sizes.stored_alphabet_size);
    EXPECT_EQ(trie_->bucket_count, sizes.bucket_count);
    EXPECT_EQ(trie_->next_id, 1);
    EXPECT_EQ(trie_->free_top, trie_->free_ids);
    for (int32_t chain = 0; chain < trie_->bucket_count; ++chain) {
        EXPECT_EQ(trie_->buckets[chain], nullptr);
    }
}

// For example, 4 gives 3 + 1 = 4 chains and 100 gives 99 + 33 = 132; the sizes 0 and 0 are stored
// as 1 and 1.
INSTANTIATE_TEST_SUITE_P(Table, WispSizeTest,
                         ::testing::Values(Sizes{0, 0, 1, 1, 0}, Sizes{1, 26, 1, 26, 0},
                                           Sizes{2, 26, 2, 26, 1}, Sizes{3, 26, 3, 26, 2},
                                           Sizes{4, 26, 4, 26, 4}, Sizes{5, 26, 5, 26, 5},
                                           Sizes{10, 26, 10, 26, 12}, Sizes{100, 26, 100, 26, 132},
                                           Sizes{2, 0x7fffffff, 2, 0x7fffffff, 1}),
                         testkit::PrintedName());

struct OutOfRange {
    const char* name;
    size_t max_nodes;
    size_t alphabet_size;
};
void PrintTo(const OutOfRange& o, std::ostream* out) {
    *out << o.name;
}

class WispOutOfRangeTest : public WispTest, public ::testing::WithParamInterface<OutOfRange> {};

TEST_P(WispOutOfRangeTest, FailsWithERANGEBeforeAllocating) {
    // Clears the record so that an empty request list shows the size checks reject the call before
    // any allocation.
    testkit::fault::fail_at(-1);
    errno = 0;
    EXPECT_EQ(wisp_alloc(GetParam().max_nodes, GetParam().alphabet_size), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_TRUE(testkit::fault::requests().empty());
}

// 0x60000001 is one past WISP_MAX_NODES: its bucket count, 0x60000000 + 0x20000000, exceeds
// INT32_MAX.
INSTANTIATE_TEST_SUITE_P(Table, WispOutOfRangeTest,
                         ::testing::Values(OutOfRange{"buckets_past_int32", 0x60000001, 26},
                                           OutOfRange{"capacity_just_below_2_31", 0x7fffffff, 26},
                                           OutOfRange{"capacity_2_31", 0x80000000, 26},
                                           OutOfRange{"capacity_max", SIZE_MAX, 26},
                                           OutOfRange{"alphabet_2_31", 10, 0x80000000},
                                           OutOfRange{"alphabet_max", 10, SIZE_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest capacity passes the size checks; the test stops it at its first
// or second allocation rather than asking for 22 GiB.
TEST(WispLimits, LargestCapacityPassesTheChecks) {
    testkit::fault::Reset allocations;
    // Allocation 0 is the trie record, so failing it shows that the size checks passed and stops
    // the call there.
    testkit::fault::fail_at(0);
    errno = 0;
    EXPECT_EQ(wisp_alloc(WISP_MAX_NODES, 26), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    ASSERT_EQ(testkit::fault::requests().size(), 1u);
    EXPECT_EQ(testkit::fault::requests()[0].size, sizeof(wisp));

    // fail_at clears the record, so request 1 is this call's second allocation: the zeroed bucket
    // array of (0x60000000 - 1) + (0x60000000 - 1) / 3 = 2147483646 pointers. The record allocated
    // first is left for the leak checker to watch.
    testkit::fault::fail_at(1);
    EXPECT_EQ(wisp_alloc(WISP_MAX_NODES, 0x7fffffff), nullptr);
    ASSERT_EQ(testkit::fault::requests().size(), 2u);
    EXPECT_EQ(testkit::fault::requests()[1].count, 2147483646u);
    EXPECT_EQ(testkit::fault::requests()[1].size, sizeof(wisp_edge*));
    EXPECT_TRUE(testkit::fault::requests()[1].zeroed);
}

// Fails each allocation of wisp_alloc in turn: each failure returns none with
// the allocator's errno and leaks nothing (LeakSanitizer watches the rest).
TEST(WispAllocation, EveryAllocFailureIsReportedAndReleased) {
    testkit::fault::Reset allocations;
    // Failing allocation 0, 1 or 2 makes wisp_alloc return NULL. At index 3 nothing fails, because
    // wisp_alloc makes only three allocations, and the loop ends.
    for (long failing = 0;; ++failing) {
        testkit::fault::fail_at(failing);
        errno = 0;
        wisp* trie = wisp_alloc(10, 26);
        if (trie != nullptr) {
            EXPECT_EQ(failing, 3);  // record, buckets, free ids
            EXPECT_EQ(wisp_test::violation(trie), "");
            wisp_free(trie);
            break;
        }
        EXPECT_EQ(errno, ENOMEM) << "failing allocation " << failing;
        // Bounds the loop in case wisp_alloc never succeeds.
        ASSERT_LT(failing, 10);
    }
}

TEST_F(WispTest, FailedEdgeAllocationChangesNothing) {
    // Capacity 4 leaves ids 1 to 3. After the removal, id 1 is stacked and next_id is 3.
    make(4, 26);
    ASSERT_EQ(create(0, 1), 1);
    ASSERT_EQ(create(0, 2), 2);
    wisp_del(trie_, 0, 1);  // id 1 waits on the stack
    wisp_test::Edges edges = wisp_test::edges_of(trie_);
    std::vector<int32_t> stacked = wisp_test::free_ids_of(trie_);

    // The next allocation is the edge that create(0, 3) asks for, so its failure must leave the
    // stacked id unpopped.
    testkit::fault::fail_at(0);
    errno = 0;
    EXPECT_EQ(create(0, 3), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(wisp_test::edges_of(trie_), edges);
    EXPECT_EQ(wisp_test::free_ids_of(trie_), stacked);
    EXPECT_EQ(trie_->next_id, 3);

    testkit::fault::fail_at(-1);
    // With allocations allowed again, the stacked id 1 is popped.
    EXPECT_EQ(create(0, 3), 1);
}

TEST(WispNull, OperationsOnNoTrieAreHarmless) {
    errno = 0;
    // Only wisp_walk reports a NULL trie, with EINVAL; wisp_del and wisp_free leave errno alone.
    EXPECT_EQ(wisp_walk(nullptr, 0, 0, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = UNTOUCHED;
    wisp_del(nullptr, 0, 0);
    wisp_free(nullptr);
    EXPECT_EQ(errno, UNTOUCHED);
}

TEST_F(WispTest, FreeReleasesAFullTrie) {
    // With alphabet 4, the symbol i % 4 cycles while ids 1 to 999 use up every id of capacity
    // 1000. The next creation therefore fails, and TearDown frees the full trie.
    make(1000, 4);
    // A chain of nodes as deep as the capacity allows: walks and free are loops.
    int32_t node = 0;
    for (int i = 0; i < 999; ++i) {
        node = create(node, i % 4);
        ASSERT_EQ(node, i + 1);
    }
    EXPECT_EQ(create(node, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
}

// Defined in wisp_c_api.c, which compiles wisp.h as C; it returns 0, or the number of the first
// step that failed.
extern "C" int wisp_c_api_round_trip(void);

TEST(WispFromC, HeaderAndOperationsWorkFromC) {
    EXPECT_EQ(wisp_c_api_round_trip(), 0);
}

}  // namespace
