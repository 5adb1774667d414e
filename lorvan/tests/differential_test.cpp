// The tree against std::multiset<int32_t>: random inserts and erases,
// duplicates included, with the red-black properties, parent links, colours,
// black heights and in-order keys checked against the model.
//
// A small run keeps the tree at a few hundred keys and checks everything
// after every step; a larger run grows the tree to tens of thousands of keys
// and checks the whole tree periodically, the cheap facts every step.
#include <gtest/gtest.h>
#include <lorvan.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "tree_testing.h"

namespace {

using lorvan::Lorvan;
using lorvan::Node;
using lorvan::NodeHandle;

struct RunShape {
    const char* name;
    int steps;
    std::size_t max_size;    // inserts stop while the tree is this large
    std::int32_t key_range;  // keys are drawn from [-key_range, key_range]
    int full_check_every;    // steps between whole-tree checks
    std::uint32_t seed;
};

void PrintTo(const RunShape& shape, std::ostream* out) {
    *out << shape.name;
}

// The tree, the model, and the handles returned by insertion (one per key in
// the tree), with each node's place in `held` for erasing found nodes.
class Differential {
public:
    explicit Differential(const RunShape& shape) : shape_(shape), random_(shape.seed) {}

    void run() {
        for (int step = 0; step < shape_.steps; ++step) {
            SCOPED_TRACE(testing::Message() << shape_.name << " step " << step);
            do_one_step();
            check_cheap_facts();
            if ((step + 1) % shape_.full_check_every == 0) check_whole_tree();
            if (testing::Test::HasFatalFailure()) return;
        }
        drain();
    }

private:
    std::int32_t random_key() {
        return std::uniform_int_distribution<std::int32_t>(-shape_.key_range,
                                                           shape_.key_range)(random_);
    }

    void do_one_step() {
        const int choice = std::uniform_int_distribution<int>(0, 99)(random_);
        const bool may_insert = model_.size() < shape_.max_size;
        if (model_.empty() || (may_insert && choice < 55)) {
            insert(random_key());
        } else if (choice < 80) {
            erase_held(std::uniform_int_distribution<std::size_t>(0, held_.size() - 1)(random_));
        } else if (choice < 95) {
            erase_found(random_key());
        } else {
            erase_twice();
        }
    }

    void insert(std::int32_t key) {
        NodeHandle node = tree_.lorvan_insert(key);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->key, key);
        model_.insert(key);
        place_[node.get()] = held_.size();
        held_.push_back(std::move(node));
    }

    // Erases any node, not only the one a search would find first.
    void erase_held(std::size_t index) {
        NodeHandle node = forget(index);
        ASSERT_TRUE(tree_.erase(node));
        model_.erase(model_.find(node->key));
        EXPECT_EQ(node.use_count(), 1u);  // only this handle: no link kept it
        EXPECT_EQ(node->parent, nullptr);
        EXPECT_EQ(node->left, nullptr);
        EXPECT_EQ(node->right, nullptr);
    }

    void erase_found(std::int32_t key) {
        NodeHandle node = tree_.lorvan_find(key);
        ASSERT_EQ(node != nullptr, model_.contains(key)) << "key " << key;
        if (!node) return;
        ASSERT_EQ(node->key, key);
        const std::size_t index = place_.at(node.get());
        node.reset();  // erase_held counts the handles
        erase_held(index);
    }

    // A node erased once is no longer the tree's, and the second erase must
    // leave the tree alone.
    void erase_twice() {
        NodeHandle node = forget(held_.size() - 1);
        ASSERT_TRUE(tree_.erase(node));
        model_.erase(model_.find(node->key));
        EXPECT_FALSE(tree_.erase(node));
    }

    NodeHandle forget(std::size_t index) {
        NodeHandle node = std::move(held_[index]);
        place_.erase(node.get());
        if (index + 1 != held_.size()) {
            held_[index] = std::move(held_.back());
            place_[held_[index].get()] = index;
        }
        held_.pop_back();
        return node;
    }

    void check_cheap_facts() {
        ASSERT_EQ(tree_.size(), model_.size());
        if (model_.empty()) {
            ASSERT_EQ(tree_.root, nullptr);
            ASSERT_EQ(tree_.lorvan_min(), nullptr);
            return;
        }
        ASSERT_EQ(tree_.lorvan_min()->key, *model_.begin());
        ASSERT_EQ(tree_.lorvan_max()->key, *model_.rbegin());
        const std::int32_t probe = random_key();
        NodeHandle found = tree_.lorvan_find(probe);
        ASSERT_EQ(found != nullptr, model_.contains(probe)) << "key " << probe;
    }

    void check_whole_tree() {
        ASSERT_TRUE(lorvan_test::is_sound(tree_));
        std::vector<std::int32_t> keys = tree_.to_array(model_.size() + 1);
        ASSERT_EQ(keys, std::vector<std::int32_t>(model_.begin(), model_.end()));
    }

    // Erases everything left, in random order; checks the whole tree after
    // every step of a run that does, else whenever the size is a power of two.
    void drain() {
        while (!held_.empty() && !testing::Test::HasFatalFailure()) {
            erase_held(std::uniform_int_distribution<std::size_t>(0, held_.size() - 1)(random_));
            const std::size_t left = held_.size();
            if (shape_.full_check_every == 1 || (left & (left - 1)) == 0) check_whole_tree();
        }
        EXPECT_EQ(tree_.root, nullptr);
        EXPECT_TRUE(model_.empty());
    }

    RunShape shape_;
    std::mt19937 random_;
    Lorvan tree_;
    std::multiset<std::int32_t> model_;
    std::vector<NodeHandle> held_;
    std::unordered_map<const Node*, std::size_t> place_;
};

class LorvanDifferential : public testing::TestWithParam<RunShape> {};

TEST_P(LorvanDifferential, MatchesTheMultisetAfterEveryStep) {
    Differential(GetParam()).run();
}

INSTANTIATE_TEST_SUITE_P(Runs, LorvanDifferential,
                         testing::Values(
                             // Few distinct keys: long runs of duplicates.
                             RunShape{"small, many duplicates", 30'000, 300, 40, 1, 1},
                             RunShape{"small, few duplicates", 30'000, 400, 100'000, 1, 2},
                             // The size swings between empty and the cap.
                             RunShape{"tiny", 20'000, 12, 6, 1, 3},
                             RunShape{"large", 200'000, 50'000, 30'000, 20'000, 4}),
                         [](const testing::TestParamInfo<RunShape>& info) {
                             return "seed" + std::to_string(info.param.seed);
                         });

}  // namespace
