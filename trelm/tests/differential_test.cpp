// Random operations on the map and on a std::map beside it: after every
// operation both answer alike, and at intervals the whole listing and the
// tree's invariants are compared.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tree_shape.h"

namespace {

using trelm_test::bytes;
using trelm_test::text;

// One parameter set of the differential test. The seed makes each run repeat the same operations.
struct Scenario {
    const char* name;
    std::uint32_t seed;
    int operations;
    int key_space;        // distinct keys drawn from
    std::size_t max_key;  // longest key in bytes
    int inspect_every;    // operations between full comparisons
};

// Lets googletest show a scenario by its name in test output instead of its raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class Differential : public testing::TestWithParam<Scenario> {};

// A key from a small alphabet, so lengths vary and prefixes repeat; zero
// bytes included.
std::string random_key(std::mt19937& random, const Scenario& scenario) {
    std::uniform_int_distribution<int> pick(0, scenario.key_space - 1);
    // A second generator seeded with the drawn index makes each index yield one fixed key. Keys
    // therefore recur, and there are at most key_space distinct ones.
    std::mt19937 shape(static_cast<std::uint32_t>(pick(random)));  // same index, same key
    std::size_t length = std::uniform_int_distribution<std::size_t>(0, scenario.max_key)(shape);
    std::string key(length, '\0');
    // Four characters, the zero byte among them, give keys that often share prefixes.
    for (char& c : key) c = "\0ab~"[std::uniform_int_distribution<int>(0, 3)(shape)];
    return key;
}

void compare_everything(const trelm::BTree& map, const std::map<std::string, std::string>& model) {
    std::vector<std::pair<std::string, std::string>> expected(model.begin(), model.end());
    // std::map orders by bytes alone. Its entries are therefore sorted into the map's
    // hash-then-bytes order before the listings are compared pair by pair.
    trelm_test::sort_in_map_order(
        expected, [](const auto& entry) -> const std::string& { return entry.first; });
    trelm::EntryList list = map.list_entries();
    ASSERT_EQ(list.len, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(text(list.entries[i].key.key), expected[i].first) << i;
        ASSERT_EQ(text(list.entries[i].value.value), expected[i].second) << i;
    }
    trelm_test::Shape shape = trelm_test::inspect(map.node);
    ASSERT_EQ(shape.problem, "");
    ASSERT_EQ(shape.count, model.size());
    ASSERT_LE(shape.depth, trelm_test::balanced_depth_bound(model.size()));
}

TEST_P(Differential, MatchesStdMap) {
    const Scenario& scenario = GetParam();
    std::mt19937 random(scenario.seed);
    trelm::BTree map = trelm::BTree::new_btree();
    std::map<std::string, std::string> model;
    for (int step = 0; step < scenario.operations; ++step) {
        std::string key = random_key(random, scenario);
        // Actions 0 to 4 add (half the steps), 5 to 7 remove (three in ten), and 8 and 9 only look
        // up. Every step then checks the drawn key against the model.
        int action = std::uniform_int_distribution<int>(0, 9)(random);
        if (action < 5) {
            // Values carry trailing zero bytes: step 15 gives "15" followed by two zero bytes.
            std::string value = std::to_string(step) + std::string(step % 13, '\0');
            map.add_entry(bytes(key), key.size(), bytes(value), value.size());
            model[key] = value;
        } else if (action < 8) {
            map.remove_entry(bytes(key), key.size());
            model.erase(key);
        }
        std::optional<trelm::Value> found = map.find_entry(bytes(key), key.size());
        auto expected = model.find(key);
        ASSERT_EQ(found.has_value(), expected != model.end()) << "step " << step;
        if (found) {
            ASSERT_EQ(text(found->value), expected->second) << "step " << step;
        }
        if ((step + 1) % scenario.inspect_every == 0) {
            compare_everything(map, model);
            ASSERT_EQ(map.get_entry_count(), model.size());
            // A failed ASSERT inside compare_everything returns only from that helper, so the test
            // stops here instead.
            if (HasFatalFailure()) return;
        }
    }
    compare_everything(map, model);
    // Emptying the map key by key leaves no root.
    for (const auto& [key, value] : model) map.remove_entry(bytes(key), key.size());
    EXPECT_EQ(map.node, nullptr);
}

// small_short_keys repeats few keys of up to 3 bytes and is inspected every 3 steps. mixed_lengths
// has keys on both sides of the 10-byte inline key size. large builds a big tree, checked every
// 2000 steps.
constexpr std::array SCENARIOS{
    Scenario{"small_short_keys", 1, 20000, 40, 3, 3},
    Scenario{"mixed_lengths", 2, 30000, 600, 24, 50},
    Scenario{"large", 3, 60000, 20000, 14, 2000},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Differential, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
