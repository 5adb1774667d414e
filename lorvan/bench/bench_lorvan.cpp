// Measures the tree against std::multiset<int32_t> in the same run: insert,
// find and erase (found, then erased) of 1 000 000 random keys, each in its
// own random order. Prints one table of medians over the repetitions and the
// ratio ours / peer (below 1 means the tree is faster).
//
// Usage: bench_lorvan [repetitions]   (default 5)
#include <lorvan.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t KEY_COUNT = 1'000'000;

using Clock = std::chrono::steady_clock;

struct Timings {
    std::vector<double> insert, find, erase;  // nanoseconds per operation
};

double nanoseconds_per_key(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::nano>(end - start).count() / KEY_COUNT;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Keeps results observable so the work is not optimized away.
volatile std::int64_t sink;

void run_lorvan(const std::vector<std::int32_t>& inserts, const std::vector<std::int32_t>& finds,
                const std::vector<std::int32_t>& erases, Timings& timings) {
    lorvan::Lorvan tree;
    auto start = Clock::now();
    for (std::int32_t key : inserts) tree.lorvan_insert(key);
    auto inserted = Clock::now();
    std::int64_t found = 0;
    for (std::int32_t key : finds) found += tree.lorvan_find(key) ? 1 : 0;
    auto searched = Clock::now();
    for (std::int32_t key : erases) tree.erase(tree.lorvan_find(key));
    auto erased = Clock::now();
    if (tree.size() != 0 || found != static_cast<std::int64_t>(KEY_COUNT)) std::abort();
    sink = found;
    timings.insert.push_back(nanoseconds_per_key(start, inserted));
    timings.find.push_back(nanoseconds_per_key(inserted, searched));
    timings.erase.push_back(nanoseconds_per_key(searched, erased));
}

void run_multiset(const std::vector<std::int32_t>& inserts, const std::vector<std::int32_t>& finds,
                  const std::vector<std::int32_t>& erases, Timings& timings) {
    std::multiset<std::int32_t> set;
    auto start = Clock::now();
    for (std::int32_t key : inserts) set.insert(key);
    auto inserted = Clock::now();
    std::int64_t found = 0;
    for (std::int32_t key : finds) found += set.find(key) != set.end() ? 1 : 0;
    auto searched = Clock::now();
    for (std::int32_t key : erases) set.erase(set.find(key));
    auto erased = Clock::now();
    if (!set.empty() || found != static_cast<std::int64_t>(KEY_COUNT)) std::abort();
    sink = found;
    timings.insert.push_back(nanoseconds_per_key(start, inserted));
    timings.find.push_back(nanoseconds_per_key(inserted, searched));
    timings.erase.push_back(nanoseconds_per_key(searched, erased));
}

void print_row(const char* operation, const std::vector<double>& ours,
               const std::vector<double>& peer) {
    double our_median = median(ours);
    double peer_median = median(peer);
    std::printf("| %-9s | %9zu | %13.1f | %14.1f | %5.2f |\n", operation, KEY_COUNT, our_median,
                peer_median, our_median / peer_median);
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    if (repetitions < 1) repetitions = 1;

    std::mt19937 random(20260101);
    std::vector<std::int32_t> inserts(KEY_COUNT);
    for (std::int32_t& key : inserts) key = static_cast<std::int32_t>(random());
    std::vector<std::int32_t> finds = inserts;
    std::vector<std::int32_t> erases = inserts;

    Timings ours, peer;
    for (int round = 0; round < repetitions; ++round) {
        std::shuffle(finds.begin(), finds.end(), random);
        std::shuffle(erases.begin(), erases.end(), random);
        // Alternate which goes first so neither always runs on a warmer heap.
        if (round % 2 == 0) {
            run_lorvan(inserts, finds, erases, ours);
            run_multiset(inserts, finds, erases, peer);
        } else {
            run_multiset(inserts, finds, erases, peer);
            run_lorvan(inserts, finds, erases, ours);
        }
    }

    std::printf("lorvan vs std::multiset<int32_t>: %zu random keys, median of %d runs, %u cores\n",
                KEY_COUNT, repetitions, std::thread::hardware_concurrency());
    std::printf("| operation | keys      | lorvan ns/op  | multiset ns/op | ratio |\n");
    std::printf("|-----------|-----------|---------------|----------------|-------|\n");
    print_row("insert", ours.insert, peer.insert);
    print_row("find", ours.find, peer.find);
    print_row("erase", ours.erase, peer.erase);
    return 0;
}
