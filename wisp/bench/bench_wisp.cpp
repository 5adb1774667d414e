// Times the trie's walks against the container a user would otherwise pick,
// std::unordered_map<uint64_t, int32_t> keyed by (parent << 32 | symbol), on
// the same 1 000 000 edges in the same run, and weighs the heap each holds
// per edge, on the bench kit.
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

size_t heap_in_use() {
    return mallinfo2().uordblks;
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
    Trie() : trie_(wisp_alloc(EDGE_COUNT + 1, ALPHABET)) {}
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
    Peer() { map_.reserve(EDGE_COUNT); }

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
Structure* filled(benchmark::State& state) {
    auto* structure = new Structure;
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

/// The heap a structure holding every edge takes.
template <class Structure>
void heap_held(benchmark::State& state) {
    for (auto _ : state) {
        const size_t before = heap_in_use();
        Structure* structure = filled<Structure>(state);
        state.counters[testkit::bench::FIGURE] = static_cast<double>(heap_in_use() - before);
        delete structure;
    }
}

}  // namespace

int main(int argc, char** argv) {
    edges();  // made before any timing
    const std::string size = std::to_string(EDGE_COUNT) + " edges";
    const double items = EDGE_COUNT;
    testkit::bench::compare({"walk with create (new edges)", size, items}, create_all<Trie>,
                            {{"std::unordered_map", create_all<Peer>}});
    testkit::bench::compare({"walk without create (hits)", size, items}, find_hits<Trie>,
                            {{"std::unordered_map", find_hits<Peer>}});
    testkit::bench::compare({"walk without create (misses)", size, items}, find_misses<Trie>,
                            {{"std::unordered_map", find_misses<Peer>}});
    testkit::bench::compare({"del every edge, then free", size, items}, delete_all<Trie>,
                            {{"std::unordered_map", delete_all<Peer>}});
    testkit::bench::compare({"heap per edge", size, items, 1, "bytes"}, heap_held<Trie>,
                            {{"std::unordered_map", heap_held<Peer>}});
    return testkit::bench::run(argc, argv, "wisp");
}
