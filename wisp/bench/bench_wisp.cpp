// Times the trie's walks against the container a user would otherwise pick,
// std::unordered_map<uint64_t, int32_t> keyed by (parent << 32 | symbol), on
// the same 1 000 000 edges in the same run, and weighs the heap each holds:
// per node of capacity before the first edge, and per edge in a trie filled
// to its capacity and to half of it, on the bench kit.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <testing/bench.h>
#include "wisp.h"

namespace {

constexpr int32_t ALPHABET = 256;
constexpr size_t EDGE_COUNT = 1'000'000;

struct Edge {
    int32_t parent;
    int32_t symbol;
};

using PeerMap = std::unordered_map<uint64_t, int32_t>;

uint64_t peer_key(const Edge& e) {
    return (uint64_t{static_cast<uint32_t>(e.parent)} << 32) | static_cast<uint32_t>(e.symbol);
}

// A random tree: edge i leads to node i + 1 from a node made before it, so a
// trie that creates the edges in this order numbers the nodes 1, 2, 3, ...
std::vector<Edge> random_tree(size_t count, std::mt19937_64& rng) {
    std::vector<Edge> edges;
    edges.reserve(count);
    std::unordered_set<uint64_t> seen;
    seen.reserve(count);
    while (edges.size() < count) {
        Edge e{static_cast<int32_t>(rng() % (edges.size() + 1)),
               static_cast<int32_t>(rng() % ALPHABET)};
        if (seen.insert(peer_key(e)).second) edges.push_back(e);
    }
    return edges;
}

// Heap in use, the large blocks the allocator maps on their own included.
size_t heap_in_use() {
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

/// The same edges for both structures: made in this order, looked up in
/// another, and edges never made (symbols past the alphabet) for misses.
struct Edges {
    std::vector<Edge> build;
    std::vector<Edge> shuffled;
    std::vector<Edge> absent;

    Edges() {
        std::mt19937_64 rng(20261217);
        build = random_tree(EDGE_COUNT, rng);
        shuffled = build;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        absent.resize(EDGE_COUNT);
        for (Edge& e : absent) {
            e = {static_cast<int32_t>(rng() % (EDGE_COUNT + 1)),
                 ALPHABET + static_cast<int32_t>(rng() % ALPHABET)};
        }
    }
};

const Edges& edges() {
    static const Edges shared;
    return shared;
}

/// What the bench needs of either structure, so that both run the same passes.
class Trie {
public:
    explicit Trie(size_t capacity = EDGE_COUNT) : trie_(wisp_alloc(capacity + 1, ALPHABET)) {}
    ~Trie() { wisp_free(trie_); }
    Trie(const Trie&) = delete;
    Trie& operator=(const Trie&) = delete;

    bool made() const { return trie_ != nullptr; }
    int64_t create(const Edge& e) { return wisp_walk(trie_, e.parent, e.symbol, 1); }
    int64_t find(const Edge& e) { return wisp_walk(trie_, e.parent, e.symbol, 0); }
    void del(const Edge& e) { wisp_del(trie_, e.parent, e.symbol); }

private:
    wisp* trie_;
};

class Peer {
public:
    // Sized up front, as the trie is.
    explicit Peer(size_t capacity = EDGE_COUNT) { map_.reserve(capacity); }

    bool made() const { return true; }
    int64_t create(const Edge& e) {
        auto [it, inserted] = map_.try_emplace(peer_key(e), next_id_);
        if (inserted) ++next_id_;
        return it->second;
    }
    int64_t find(const Edge& e) {
        auto it = map_.find(peer_key(e));
        return it == map_.end() ? -1 : it->second;
    }
    void del(const Edge& e) { map_.erase(peer_key(e)); }

private:
    PeerMap map_;
    int32_t next_id_ = 1;
};

/// A structure holding every edge, made outside the timing.
template <class Structure>
Structure* filled(benchmark::State& state, size_t capacity = EDGE_COUNT) {
    auto* structure = new Structure(capacity);
    if (!structure->made()) {
        state.SkipWithError("wisp_alloc failed");
        return structure;
    }
    for (const Edge& e : edges().build) structure->create(e);
    return structure;
}

template <class Structure>
void create_all(benchmark::State& state) {
    for (auto _ : state) {
        // Making the empty structure counts: both size their tables up front.
        auto* structure = new Structure;
        int64_t sum = 0;
        for (const Edge& e : edges().build) sum += structure->create(e);
        benchmark::DoNotOptimize(sum);
        state.PauseTiming();
        delete structure;
        state.ResumeTiming();
    }
}

template <class Structure>
void find_each(benchmark::State& state, const std::vector<Edge>& lookups) {
    Structure* structure = filled<Structure>(state);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Edge& e : lookups) sum += structure->find(e);
        benchmark::DoNotOptimize(sum);
    }
    delete structure;
}

template <class Structure>
void find_hits(benchmark::State& state) {
    find_each<Structure>(state, edges().shuffled);
}

template <class Structure>
void find_misses(benchmark::State& state) {
    find_each<Structure>(state, edges().absent);
}

template <class Structure>
void delete_all(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Structure* structure = filled<Structure>(state);
        state.ResumeTiming();
        for (const Edge& e : edges().shuffled) structure->del(e);
        delete structure;
    }
}

/// The heap a structure sized for `CAPACITY` edges takes while it holds every
/// edge of the bench.
template <class Structure, size_t CAPACITY>
void heap_held(benchmark::State& state) {
    for (auto _ : state) {
        const size_t before = heap_in_use();
        Structure* structure = filled<Structure>(state, CAPACITY);
        state.counters[testkit::bench::FIGURE] = static_cast<double>(heap_in_use() - before);
        delete structure;
    }
}

/// The heap an empty structure sized for the bench's edges takes: what the
/// fixed design allocates before the first edge.
template <class Structure>
void heap_reserved(benchmark::State& state) {
    for (auto _ : state) {
        const size_t before = heap_in_use();
        auto* structure = new Structure;
        state.counters[testkit::bench::FIGURE] = static_cast<double>(heap_in_use() - before);
        delete structure;
    }
}

/// Making and freeing an empty trie of 100 million node ids: its bucket
/// array and free-id storage are allocated whole but never touched.
constexpr size_t LARGE_CAPACITY = 100'000'000;

void alloc_free_large(benchmark::State& state) {
    for (auto _ : state) {
        wisp* trie = wisp_alloc(LARGE_CAPACITY, ALPHABET);
        if (trie == nullptr) {
            state.SkipWithError("wisp_alloc failed");
            return;
        }
        wisp_free(trie);
    }
}

}  // namespace

int main(int argc, char** argv) {
    edges();  // made before any timing
    const std::string size = std::to_string(EDGE_COUNT) + " edges";
    const double items = EDGE_COUNT;
    const std::string ids = std::to_string(EDGE_COUNT + 1) + " node ids";
    const std::string half = std::to_string(2 * EDGE_COUNT + 1) + " node ids";
    testkit::bench::compare({"walk with create (new edges)", size, items}, create_all<Trie>,
                            {{"std::unordered_map", create_all<Peer>}});
    testkit::bench::compare({"walk without create (hits)", size, items}, find_hits<Trie>,
                            {{"std::unordered_map", find_hits<Peer>}});
    testkit::bench::compare({"walk without create (misses)", size, items}, find_misses<Trie>,
                            {{"std::unordered_map", find_misses<Peer>}});
    testkit::bench::compare({"del every edge, then free", size, items}, delete_all<Trie>,
                            {{"std::unordered_map", delete_all<Peer>}});
    testkit::bench::compare({"heap per node of capacity, empty", ids, items + 1, 1, "bytes"},
                            heap_reserved<Trie>, {{"std::unordered_map", heap_reserved<Peer>}});
    testkit::bench::compare({"heap per edge, full", size, items, 1, "bytes"},
                            heap_held<Trie, EDGE_COUNT>,
                            {{"std::unordered_map", heap_held<Peer, EDGE_COUNT>}});
    testkit::bench::compare({"heap per edge, half full", size + " in " + half, items, 1, "bytes"},
                            heap_held<Trie, 2 * EDGE_COUNT>,
                            {{"std::unordered_map", heap_held<Peer, 2 * EDGE_COUNT>}});
    testkit::bench::compare({"wisp_alloc and wisp_free, no edge", "100000000 node ids"},
                            alloc_free_large);
    return testkit::bench::run(argc, argv, "wisp");
}
