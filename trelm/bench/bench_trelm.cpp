// bench_trelm: add, find, list and remove of short keys in the tree map,
// std::map<std::string, std::string> and std::unordered_map, measured in one
// run. Prints the median time per operation over several repetitions and the
// ratio of each peer's time to the map's.
//
// Usage: bench_trelm [entries] [repetitions]   (default 1000000 and 5)
#include <trelm/lib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ByteArray = std::vector<std::uint8_t>;

// Keeps results alive so the compiler cannot drop the work producing them.
volatile std::uint64_t sink;

struct Workload {
    std::vector<std::string> keys;  // insertion order
    std::vector<std::string> values;
    std::vector<std::size_t> lookup;  // another order, for find and remove
};

Workload make_workload(std::size_t entries) {
    Workload work;
    std::mt19937_64 random(42);
    std::vector<std::uint32_t> numbers(entries);
    std::iota(numbers.begin(), numbers.end(), 0u);
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (std::uint32_t number : numbers) {
        char key[16];
        std::snprintf(key, sizeof key, "key%07u", number);  // 10 bytes
        work.keys.emplace_back(key);
        work.values.push_back("val" + std::to_string(number));
    }
    work.lookup.resize(entries);
    std::iota(work.lookup.begin(), work.lookup.end(), std::size_t{0});
    std::shuffle(work.lookup.begin(), work.lookup.end(), random);
    return work;
}

ByteArray bytes(const std::string& text) {
    return ByteArray(text.begin(), text.end());
}

// Nanoseconds per operation of the four phases of one repetition.
struct Phases {
    double add = 0, find = 0, list = 0, remove = 0;
};

double per_op(Clock::time_point start, std::size_t count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(count);
}

Phases run_trelm(const Workload& work) {
    Phases phases;
    std::size_t n = work.keys.size();
    // The map takes its buffers over, so they are made before the clock starts.
    std::vector<ByteArray> keys, values;
    for (std::size_t i = 0; i < n; ++i) {
        keys.push_back(bytes(work.keys[i]));
        values.push_back(bytes(work.values[i]));
    }
    trelm::BTree map = trelm::BTree::new_btree();
    auto start = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t key_len = keys[i].size(), value_len = values[i].size();
        map.add_entry(std::move(keys[i]), key_len, std::move(values[i]), value_len);
    }
    phases.add = per_op(start, n);

    std::vector<ByteArray> lookups;
    for (std::size_t index : work.lookup) lookups.push_back(bytes(work.keys[index]));
    std::uint64_t total = 0;
    start = Clock::now();
    for (const ByteArray& key : lookups) {
        std::optional<trelm::Value> found = map.find_entry(key, key.size());
        total += found ? found->len : 0;
    }
    phases.find = per_op(start, n);

    start = Clock::now();
    trelm::EntryList list = map.list_entries();
    total += list.len;
    phases.list = per_op(start, n);
    list = {};

    start = Clock::now();
    for (const ByteArray& key : lookups) map.remove_entry(key, key.size());
    phases.remove = per_op(start, n);
    sink = total + (map.node ? 1 : 0);
    return phases;
}

// The same phases for a standard container of std::string keys and values.
template <class Container>
Phases run_peer(const Workload& work) {
    Phases phases;
    std::size_t n = work.keys.size();
    std::vector<std::string> keys = work.keys, values = work.values;
    Container map;
    auto start = Clock::now();
    for (std::size_t i = 0; i < n; ++i)
        map.insert_or_assign(std::move(keys[i]), std::move(values[i]));
    phases.add = per_op(start, n);

    std::vector<std::string> lookups;
    for (std::size_t index : work.lookup) lookups.push_back(work.keys[index]);
    std::uint64_t total = 0;
    start = Clock::now();
    for (const std::string& key : lookups) {
        // A copy of the value, as the tree map's find returns one.
        auto at = map.find(key);
        std::optional<std::string> found;
        if (at != map.end()) found = at->second;
        total += found ? found->size() : 0;
    }
    phases.find = per_op(start, n);

    start = Clock::now();
    std::vector<std::pair<std::string, std::string>> list(map.begin(), map.end());
    total += list.size();
    phases.list = per_op(start, n);
    list = {};

    start = Clock::now();
    for (const std::string& key : lookups) map.erase(key);
    phases.remove = per_op(start, n);
    sink = total + map.size();
    return phases;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (entries == 0 || repetitions <= 0) {
        std::fprintf(stderr, "usage: bench_trelm [entries] [repetitions]\n");
        return 2;
    }
    Workload work = make_workload(entries);

    std::vector<Phases> ours, ordered, hashed;
    for (int rep = 0; rep < repetitions; ++rep) {
        ours.push_back(run_trelm(work));
        ordered.push_back(run_peer<std::map<std::string, std::string>>(work));
        hashed.push_back(run_peer<std::unordered_map<std::string, std::string>>(work));
    }

    std::printf(
        "bench_trelm: %zu short keys (10 bytes), values of 4-10 bytes, %d repetitions, "
        "%u cores\n",
        entries, repetitions, std::thread::hardware_concurrency());
    std::printf("median ns per operation; ratio = trelm / peer (below 1: trelm faster)\n\n");
    std::printf("%-9s %9s %9s %9s %7s %9s %7s\n", "operation", "size", "trelm", "std::map", "ratio",
                "unord_map", "ratio");
    struct Row {
        const char* name;
        double Phases::* phase;
    };
    for (Row row : {Row{"add", &Phases::add}, Row{"find", &Phases::find},
                    Row{"list", &Phases::list}, Row{"remove", &Phases::remove}}) {
        auto medians = [&row](const std::vector<Phases>& runs) {
            std::vector<double> samples;
            for (const Phases& phases : runs) samples.push_back(phases.*row.phase);
            return median(samples);
        };
        double t = medians(ours), m = medians(ordered), u = medians(hashed);
        std::printf("%-9s %9zu %9.1f %9.1f %7.2f %9.1f %7.2f\n", row.name, entries, t, m, t / m, u,
                    t / u);
    }
    return 0;
}
