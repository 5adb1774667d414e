// Times the tree against std::multiset<int32_t>, on the bench kit: insert,
// find and erase (found, then erased) of 1 000 000 random keys, each pass in
// its own random order.
#include <lorvan.h>

#include <testing/bench.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t KEY_COUNT = 1'000'000;

struct Keys {
    std::vector<std::int32_t> inserts;
    std::vector<std::int32_t> lookups;  // the same keys, shuffled before each pass

    Keys() : inserts(KEY_COUNT) {
        std::mt19937 random(20260101);
        for (std::int32_t& key : inserts) key = static_cast<std::int32_t>(random());
        lookups = inserts;
    }

    void shuffle() {
        static std::mt19937 random(7);
        std::shuffle(lookups.begin(), lookups.end(), random);
    }
};

Keys& keys() {
    static Keys shared;
    return shared;
}

/// What the bench needs of either tree, so that both run the same passes.
struct Lorvan {
    lorvan::Lorvan tree;
    void insert(std::int32_t key) { tree.lorvan_insert(key); }
    bool find(std::int32_t key) { return static_cast<bool>(tree.lorvan_find(key)); }
    void erase(std::int32_t key) { tree.erase(tree.lorvan_find(key)); }
};

struct Multiset {
    std::multiset<std::int32_t> set;
    void insert(std::int32_t key) { set.insert(key); }
    bool find(std::int32_t key) { return set.find(key) != set.end(); }
    void erase(std::int32_t key) { set.erase(set.find(key)); }
};

/// A tree holding every key, made outside the timing.
template <class Tree>
Tree* filled() {
    auto* tree = new Tree;
    for (std::int32_t key : keys().inserts) tree->insert(key);
    return tree;
}

template <class Tree>
void insert_all(benchmark::State& state) {
    for (auto _ : state) {
        auto* tree = new Tree;
        for (std::int32_t key : keys().inserts) tree->insert(key);
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();
        delete tree;
        state.ResumeTiming();
    }
}

template <class Tree>
void find_all(benchmark::State& state) {
    Tree* tree = filled<Tree>();
    for (auto _ : state) {
        state.PauseTiming();
        keys().shuffle();
        state.ResumeTiming();
        std::int64_t found = 0;
        for (std::int32_t key : keys().lookups) found += tree->find(key) ? 1 : 0;
        if (found != static_cast<std::int64_t>(KEY_COUNT)) {
            state.SkipWithError("a key inserted is not found");
        }
    }
    delete tree;
}

template <class Tree>
void erase_all(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Tree* tree = filled<Tree>();
        keys().shuffle();
        state.ResumeTiming();
        for (std::int32_t key : keys().lookups) tree->erase(key);
        state.PauseTiming();
        delete tree;
        state.ResumeTiming();
    }
}

// Heap in use, the large blocks the allocator maps on their own included.
std::size_t heap_in_use() {
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

/// The heap a tree holding every key takes.
template <class Tree>
void heap_held(benchmark::State& state) {
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        Tree* tree = filled<Tree>();
        state.counters[testkit::bench::FIGURE] = static_cast<double>(heap_in_use() - before);
        delete tree;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string size = std::to_string(KEY_COUNT) + " random keys";
    const double items = KEY_COUNT;
    testkit::bench::compare({"insert", size, items}, insert_all<Lorvan>,
                            {{"std::multiset", insert_all<Multiset>}});
    testkit::bench::compare({"find", size, items}, find_all<Lorvan>,
                            {{"std::multiset", find_all<Multiset>}});
    testkit::bench::compare({"erase", size, items}, erase_all<Lorvan>,
                            {{"std::multiset", erase_all<Multiset>}});
    testkit::bench::compare({"heap per key", size, items, 1, "bytes"}, heap_held<Lorvan>,
                            {{"std::multiset", heap_held<Multiset>}});
    return testkit::bench::run(argc, argv, "lorvan");
}
