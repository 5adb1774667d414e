// Times the trie's walks against the container a user would otherwise pick,
// std::unordered_map<uint64_t, int32_t> keyed by (parent << 32 | symbol), on
// the same edges in the same run, and prints one table of medians.
//
//   bench_wisp [edges (default 1000000)] [repetitions (default 5)]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "wisp.h"

namespace {

constexpr int32_t ALPHABET = 256;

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

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t heap_in_use() {
    return mallinfo2().uordblks;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

volatile int64_t sink;  // keeps the looked-up ids alive

// Nanoseconds per operation of each step, for one structure, one repetition.
struct Sample {
    double create, find, miss, del, bytes_per_edge;
};

Sample run_wisp(const std::vector<Edge>& build, const std::vector<Edge>& shuffled,
                const std::vector<Edge>& absent) {
    Sample s{};
    double n = static_cast<double>(build.size());
    size_t heap_before = heap_in_use();
    auto start = std::chrono::steady_clock::now();
    wisp* trie = wisp_alloc(build.size() + 1, ALPHABET);
    if (trie == nullptr) {
        std::perror("wisp_alloc");
        std::exit(1);
    }
    int64_t sum = 0;
    for (const Edge& e : build) sum += wisp_walk(trie, e.parent, e.symbol, 1);
    s.create = seconds_since(start) * 1e9 / n;
    s.bytes_per_edge = static_cast<double>(heap_in_use() - heap_before) / n;

    start = std::chrono::steady_clock::now();
    for (const Edge& e : shuffled) sum += wisp_walk(trie, e.parent, e.symbol, 0);
    s.find = seconds_since(start) * 1e9 / n;

    start = std::chrono::steady_clock::now();
    for (const Edge& e : absent) sum += wisp_walk(trie, e.parent, e.symbol, 0);
    s.miss = seconds_since(start) * 1e9 / n;

    start = std::chrono::steady_clock::now();
    for (const Edge& e : shuffled) wisp_del(trie, e.parent, e.symbol);
    wisp_free(trie);
    s.del = seconds_since(start) * 1e9 / n;
    sink = sum;
    return s;
}

Sample run_peer(const std::vector<Edge>& build, const std::vector<Edge>& shuffled,
                const std::vector<Edge>& absent) {
    Sample s{};
    double n = static_cast<double>(build.size());
    size_t heap_before = heap_in_use();
    auto start = std::chrono::steady_clock::now();
    auto* map = new PeerMap();
    map->reserve(build.size());  // sized up front, as the trie is
    int32_t next_id = 1;
    int64_t sum = 0;
    for (const Edge& e : build) {
        auto [it, inserted] = map->try_emplace(peer_key(e), next_id);
        if (inserted) ++next_id;
        sum += it->second;
    }
    s.create = seconds_since(start) * 1e9 / n;
    s.bytes_per_edge = static_cast<double>(heap_in_use() - heap_before) / n;

    start = std::chrono::steady_clock::now();
    for (const Edge& e : shuffled) {
        auto it = map->find(peer_key(e));
        sum += it == map->end() ? -1 : it->second;
    }
    s.find = seconds_since(start) * 1e9 / n;

    start = std::chrono::steady_clock::now();
    for (const Edge& e : absent) {
        auto it = map->find(peer_key(e));
        sum += it == map->end() ? -1 : it->second;
    }
    s.miss = seconds_since(start) * 1e9 / n;

    start = std::chrono::steady_clock::now();
    for (const Edge& e : shuffled) map->erase(peer_key(e));
    delete map;
    s.del = seconds_since(start) * 1e9 / n;
    sink = sum;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    size_t edges = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (edges == 0 || repetitions <= 0) {
        std::fprintf(stderr, "usage: bench_wisp [edges] [repetitions]\n");
        return 2;
    }

    std::mt19937_64 rng(20261217);
    std::vector<Edge> build = random_tree(edges, rng);
    std::vector<Edge> shuffled = build;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<Edge> absent(edges);  // symbols past the alphabet: never made
    for (size_t i = 0; i < edges; ++i) {
        absent[i] = {static_cast<int32_t>(rng() % (edges + 1)),
                     ALPHABET + static_cast<int32_t>(rng() % ALPHABET)};
    }

    std::vector<Sample> ours, peers;
    for (int r = 0; r < repetitions; ++r) {
        // Alternate the order so neither side always runs on a warmer heap.
        if (r % 2 == 0) {
            ours.push_back(run_wisp(build, shuffled, absent));
            peers.push_back(run_peer(build, shuffled, absent));
        } else {
            peers.push_back(run_peer(build, shuffled, absent));
            ours.push_back(run_wisp(build, shuffled, absent));
        }
    }

    auto column = [](const std::vector<Sample>& samples, double Sample::* field) {
        std::vector<double> values;
        for (const Sample& s : samples) values.push_back(s.*field);
        return median(values);
    };
    struct Row {
        const char* operation;
        double Sample::* field;
        const char* unit;
    };
    const Row rows[] = {
        {"walk with create (new edges)", &Sample::create, "ns/op"},
        {"walk without create (hits)", &Sample::find, "ns/op"},
        {"walk without create (misses)", &Sample::miss, "ns/op"},
        {"del every edge, then free", &Sample::del, "ns/op"},
        {"heap bytes per edge", &Sample::bytes_per_edge, "bytes"},
    };

    std::printf(
        "wisp vs std::unordered_map<uint64_t, int32_t>: %zu edges, alphabet %d, "
        "median of %d runs, %u cores\n",
        edges, ALPHABET, repetitions, std::thread::hardware_concurrency());
    std::printf("| %-30s | %9s | %5s | %9s | %13s | %11s |\n", "operation", "edges", "unit", "wisp",
                "unordered_map", "wisp / peer");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", "--------------------------------", "-----------",
                "-------", "-----------", "---------------", "-------------");
    for (const Row& row : rows) {
        double ours_value = column(ours, row.field);
        double peer_value = column(peers, row.field);
        std::printf("| %-30s | %9zu | %5s | %9.1f | %13.1f | %11.2f |\n", row.operation, edges,
                    row.unit, ours_value, peer_value, ours_value / peer_value);
    }
    return 0;
}
