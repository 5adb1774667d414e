// bench_trelm: add, find, list and remove of 1 000 000 short keys in the
// tree map, std::map<std::string, std::string> and std::unordered_map, and
// the heap each holds per entry, on the bench kit.
#include <trelm/lib.h>

#include <testing/bench.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using ByteArray = std::vector<std::uint8_t>;

// Every map in every pass holds this many entries, and main passes it as the item count of each
// comparison.
constexpr std::size_t ENTRY_COUNT = 1'000'000;

struct Workload {
    std::vector<std::string> keys;  // insertion order
    std::vector<std::string> values;
    std::vector<std::size_t> lookup;  // another order, for find and remove
};

Workload make_workload(std::size_t entries) {
    Workload work;
    // The fixed seed keeps the key order and the lookup order the same in every run.
    std::mt19937_64 random(42);
    std::vector<std::uint32_t> numbers(entries);
    std::iota(numbers.begin(), numbers.end(), 0u);
    std::shuffle(numbers.begin(), numbers.end(), random);
    // Numbers are 0 to ENTRY_COUNT - 1 in shuffled order; 42 gives the key "key0000042", which
    // fits key[16] with its terminator, and the value "val42".
    for (std::uint32_t number : numbers) {
        char key[16];
        std::snprintf(key, sizeof key, "key%07u", number);  // 10 bytes
        work.keys.emplace_back(key);
        work.values.push_back("val" + std::to_string(number));
    }
    // lookup is a shuffled permutation of key indexes drawn from the same generator, so find and
    // remove visit the keys in an order other than insertion.
    work.lookup.resize(entries);
    std::iota(work.lookup.begin(), work.lookup.end(), std::size_t{0});
    std::shuffle(work.lookup.begin(), work.lookup.end(), random);
    return work;
}

const Workload& workload() {
    // Built on the first call and shared after it; main makes that first call so that no timed
    // pass pays for it.
    static const Workload shared = make_workload(ENTRY_COUNT);
    return shared;
}

ByteArray bytes(const std::string& text) {
    return ByteArray(text.begin(), text.end());
}

/// The tree map behind the four operations the bench times, so that it and
/// the standard containers run the same passes.
class Trelm {
public:
    /// The map takes its buffers over, so a pass makes them before the
    /// timing starts.
    struct Entries {
        std::vector<ByteArray> keys, values;
    };
    // Byte copies of every workload key and value, in insertion order.
    static Entries entries() {
        Entries made;
        for (std::size_t i = 0; i < workload().keys.size(); ++i) {
            made.keys.push_back(bytes(workload().keys[i]));
            made.values.push_back(bytes(workload().values[i]));
        }
        return made;
    }
    static std::vector<ByteArray> lookups() {
        std::vector<ByteArray> keys;
        for (std::size_t index : workload().lookup) keys.push_back(bytes(workload().keys[index]));
        return keys;
    }

    // Lengths are read before each move because the buffers are given to the map; after add, the
    // Entries holds only moved-from arrays and serves no second add.
    void add(Entries& entries) {
        for (std::size_t i = 0; i < entries.keys.size(); ++i) {
            const std::uint64_t key_len = entries.keys[i].size();
            const std::uint64_t value_len = entries.values[i].size();
            map_.add_entry(std::move(entries.keys[i]), key_len, std::move(entries.values[i]),
                           value_len);
        }
    }
    // Returns the value's length, or 0 when the key is absent; find_all sums these so the lookups
    // have a use.
    std::uint64_t find(const ByteArray& key) const {
        const std::optional<trelm::Value> found = map_.find_entry(key, key.size());
        return found ? found->len : 0;
    }
    std::uint64_t list() const { return map_.list_entries().len; }
    void remove(const ByteArray& key) { map_.remove_entry(key, key.size()); }

private:
    trelm::BTree map_ = trelm::BTree::new_btree();
};

/// A standard container of std::string keys and values.
template <class Container>
class Standard {
public:
    struct Entries {
        std::vector<std::string> keys, values;
    };
    // Copies of the workload's strings, which add then moves into the container.
    static Entries entries() { return {workload().keys, workload().values}; }
    static std::vector<std::string> lookups() {
        std::vector<std::string> keys;
        for (std::size_t index : workload().lookup) keys.push_back(workload().keys[index]);
        return keys;
    }

    void add(Entries& entries) {
        for (std::size_t i = 0; i < entries.keys.size(); ++i) {
            map_.insert_or_assign(std::move(entries.keys[i]), std::move(entries.values[i]));
        }
    }
    std::uint64_t find(const std::string& key) const {
        // A copy of the value, as the tree map's find returns one.
        const auto at = map_.find(key);
        // The value is copied out so the standard containers pay the same copy as the tree map's
        // find.
        std::optional<std::string> found;
        if (at != map_.end()) found = at->second;
        return found ? found->size() : 0;
    }
    std::uint64_t list() const {
        // Every pair is copied into a new vector, matching the tree map building a new list;
        // DoNotOptimize keeps that copy from being dropped.
        std::vector<std::pair<std::string, std::string>> listed(map_.begin(), map_.end());
        benchmark::DoNotOptimize(listed);
        return map_.size();
    }
    void remove(const std::string& key) { map_.erase(key); }

private:
    Container map_;
};

using OrderedMap = Standard<std::map<std::string, std::string>>;
using HashedMap = Standard<std::unordered_map<std::string, std::string>>;

/// A map holding every entry, made outside the timing.
template <class Map>
Map* filled() {
    // Allocated with new; the caller deletes it.
    auto* map = new Map;
    auto entries = Map::entries();
    map->add(entries);
    return map;
}

template <class Map>
void add_all(benchmark::State& state) {
    // Each iteration needs a new empty map and fresh buffers to move in, so making them and
    // deleting the map are kept out of the timing and only add is measured.
    for (auto _ : state) {
        state.PauseTiming();
        auto* map = new Map;
        auto entries = Map::entries();
        state.ResumeTiming();
        map->add(entries);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
}

template <class Map>
void find_all(benchmark::State& state) {
    // One filled map serves every iteration, since finding does not change it; each iteration
    // looks up all keys in lookup order.
    const Map* map = filled<Map>();
    const auto lookups = Map::lookups();
    for (auto _ : state) {
        std::uint64_t total = 0;
        for (const auto& key : lookups) total += map->find(key);
        benchmark::DoNotOptimize(total);
    }
    delete map;
}

template <class Map>
void list_all(benchmark::State& state) {
    const Map* map = filled<Map>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(map->list());
    }
    delete map;
}

template <class Map>
void remove_all(benchmark::State& state) {
    // The lookups are made once, but every iteration needs a newly filled map because removal
    // empties it.
    const auto lookups = Map::lookups();
    for (auto _ : state) {
        state.PauseTiming();
        Map* map = filled<Map>();
        state.ResumeTiming();
        for (const auto& key : lookups) map->remove(key);
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
}

// Heap in use, the large blocks the allocator maps on their own included.
std::size_t heap_in_use() {
    // uordblks is the bytes in use in ordinary chunks and hblkhd the bytes in blocks mapped on
    // their own; their sum is the heap in use.
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

/// The heap a map holding every entry takes, its keys and values included.
template <class Map>
void heap_held(benchmark::State& state) {
    for (auto _ : state) {
        // The Entries inside filled is gone by the second reading, so the difference is what the
        // map itself holds.
        const std::size_t before = heap_in_use();
        Map* map = filled<Map>();
        state.counters[testkit::bench::FIGURE] = static_cast<double>(heap_in_use() - before);
        delete map;
    }
}

}  // namespace

int main(int argc, char** argv) {
    workload();  // made before any timing
    const std::string size = std::to_string(ENTRY_COUNT) + " 10-byte keys";
    const double items = ENTRY_COUNT;
    // Each compare runs the tree map's pass against the std::map and std::unordered_map passes
    // under one operation name, size label and item count.
    testkit::bench::compare(
        {"add", size, items}, add_all<Trelm>,
        {{"std::map", add_all<OrderedMap>}, {"std::unordered_map", add_all<HashedMap>}});
    testkit::bench::compare(
        {"find", size, items}, find_all<Trelm>,
        {{"std::map", find_all<OrderedMap>}, {"std::unordered_map", find_all<HashedMap>}});
    testkit::bench::compare(
        {"list", size, items}, list_all<Trelm>,
        {{"std::map", list_all<OrderedMap>}, {"std::unordered_map", list_all<HashedMap>}});
    testkit::bench::compare(
        {"remove", size, items}, remove_all<Trelm>,
        {{"std::map", remove_all<OrderedMap>}, {"std::unordered_map", remove_all<HashedMap>}});
    testkit::bench::compare(
        {"heap per entry", size, items, 1, "bytes"}, heap_held<Trelm>,
        {{"std::map", heap_held<OrderedMap>}, {"std::unordered_map", heap_held<HashedMap>}});
    return testkit::bench::run(argc, argv, "trelm");
}
