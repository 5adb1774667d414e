// Differential test: random walks, creations, removals and failed edge
// allocations on a trie and on a plain model of it (a map of edges, a free-id
// stack and the next new id), compared after every operation together with
// the invariants of wisp.h.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <testing/fault_allocator.h>
#include "wisp.h"
#include "wisp_checker.h"
#include "wisp_model.h"

namespace {

constexpr int UNTOUCHED = 4242;
struct Scenario {
    const char* name;
    int32_t max_nodes;
    int32_t alphabet_size;
    int32_t parent_span;  // parents drawn from [-2, parent_span)
    int32_t symbol_span;  // symbols drawn from [-1, symbol_span)
    int operations;
    int check_every;  // full comparison every so many operations; results always
    uint32_t seed;
};
void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.name;
}

class WispDifferentialTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(WispDifferentialTest, TrieMatchesModelAfterEveryOperation) {
    const Scenario& s = GetParam();
    testkit::fault::Reset allocations;
    wisp* trie = wisp_alloc(static_cast<size_t>(s.max_nodes), static_cast<size_t>(s.alphabet_size));
    ASSERT_NE(trie, nullptr);
    wisp_test::Model model(s.max_nodes, UNTOUCHED);

    std::mt19937 rng(s.seed);
    std::uniform_int_distribution<int32_t> parent_of(-2, s.parent_span - 1);
    std::uniform_int_distribution<int32_t> symbol_of(-1, s.symbol_span - 1);
    std::uniform_int_distribution<int> percent(0, 99);

    for (int step = 0; step < s.operations; ++step) {
        int32_t parent = parent_of(rng);
        int32_t symbol = symbol_of(rng);
        int roll = percent(rng);
        errno = UNTOUCHED;
        if (roll < 30) {
            wisp_del(trie, parent, symbol);
            model.del(parent, symbol);
            ASSERT_EQ(errno, UNTOUCHED) << "step " << step;
        } else {
            bool create = roll >= 45;
            bool failing = create && roll >= 97;  // the next allocation fails
            testkit::fault::fail_at(failing ? 0 : -1);
            int32_t got = wisp_walk(trie, parent, symbol, create ? 1 : 0);
            testkit::fault::fail_at(-1);
            auto [expected, expected_errno] = model.walk(parent, symbol, create, failing);
            ASSERT_EQ(got, expected)
                << "step " << step << " walk(" << parent << ", " << symbol << ", " << create << ")";
            ASSERT_EQ(errno, expected_errno) << "step " << step;
        }
        if (step % s.check_every != 0) continue;
        ASSERT_EQ(wisp_test::violation(trie), "") << "step " << step;
        ASSERT_EQ(trie->next_id, model.next_id()) << "step " << step;
        ASSERT_EQ(wisp_test::free_ids_of(trie), model.free_ids()) << "step " << step;
        ASSERT_EQ(wisp_test::edges_of(trie), model.edges()) << "step " << step;
    }
    wisp_free(trie);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, WispDifferentialTest,
    ::testing::Values(
        // Small and often full: ENOMEM, reuse and long chains all the time.
        Scenario{"tiny_full", 4, 3, 4, 3, 5000, 1, 1},
        Scenario{"small_dense", 32, 4, 40, 5, 20000, 1, 2},
        Scenario{"alphabet_one", 50, 1, 60, 60, 20000, 1, 3},
        // Symbols and parents past the alphabet and the capacity are valid keys.
        Scenario{"keys_out_of_range", 64, 2, 200, 100, 20000, 1, 4},
        // Larger and rarely full: longer runs between reuses.
        Scenario{"medium", 600, 26, 700, 26, 8000, 10, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
