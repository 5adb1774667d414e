// Vector<T> against std::vector for the operations the parser and callers
// use most: appends, front insertions and insertions in the middle.
//
// Usage: bench_plumex_vector [repetitions]   (default 9; the median is shown)
#include <plumex/vector.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping work whose result is never read.
template <class T>
void keep(const T& value) {
    asm volatile("" : : "r"(&value) : "memory");
}

template <class Body>
double median_ns_per_op(int repetitions, std::uint64_t operations, Body body) {
    std::vector<double> samples;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = Clock::now();
        body();
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        samples.push_back(elapsed.count() / static_cast<double>(operations));
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Row {
    const char* operation;
    std::uint64_t size;
    double ours;
    double peer;
};

template <class T, class Make>
std::vector<Row> run_for(const char* type, int repetitions, Make make) {
    constexpr std::uint64_t APPENDS = 1'000'000;
    constexpr std::uint64_t FRONT_INSERTS = 20'000;
    constexpr std::uint64_t MIDDLE_INSERTS = 20'000;
    std::vector<Row> rows;
    (void)type;

    rows.push_back({"push_back", APPENDS,
                    median_ns_per_op(repetitions, APPENDS,
                                     [&] {
                                         auto v = plumex::Vector<T>::create(0);
                                         for (std::uint64_t i = 0; i < APPENDS; ++i)
                                             v.push_back(make(i));
                                         keep(v);
                                     }),
                    median_ns_per_op(repetitions, APPENDS, [&] {
                        std::vector<T> v;
                        for (std::uint64_t i = 0; i < APPENDS; ++i) v.push_back(make(i));
                        keep(v);
                    })});
    rows.push_back({"push_front", FRONT_INSERTS,
                    median_ns_per_op(repetitions, FRONT_INSERTS,
                                     [&] {
                                         auto v = plumex::Vector<T>::create(0);
                                         for (std::uint64_t i = 0; i < FRONT_INSERTS; ++i)
                                             v.push_front(make(i));
                                         keep(v);
                                     }),
                    median_ns_per_op(repetitions, FRONT_INSERTS, [&] {
                        std::vector<T> v;
                        for (std::uint64_t i = 0; i < FRONT_INSERTS; ++i)
                            v.insert(v.begin(), make(i));
                        keep(v);
                    })});
    rows.push_back({"insert_at_index (middle)", MIDDLE_INSERTS,
                    median_ns_per_op(repetitions, MIDDLE_INSERTS,
                                     [&] {
                                         auto v = plumex::Vector<T>::create(0);
                                         for (std::uint64_t i = 0; i < MIDDLE_INSERTS; ++i) {
                                             v.insert_at_index(make(i), v.size / 2);
                                         }
                                         keep(v);
                                     }),
                    median_ns_per_op(repetitions, MIDDLE_INSERTS, [&] {
                        std::vector<T> v;
                        for (std::uint64_t i = 0; i < MIDDLE_INSERTS; ++i) {
                            v.insert(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2),
                                     make(i));
                        }
                        keep(v);
                    })});
    rows.push_back({"pop_back", APPENDS,
                    median_ns_per_op(repetitions, APPENDS,
                                     [&] {
                                         auto v = plumex::Vector<T>::create(APPENDS);
                                         for (std::uint64_t i = 0; i < APPENDS; ++i)
                                             v.push_back(make(i));
                                         while (auto value = v.pop_back()) keep(*value);
                                     }),
                    median_ns_per_op(repetitions, APPENDS, [&] {
                        std::vector<T> v;
                        v.reserve(APPENDS);
                        for (std::uint64_t i = 0; i < APPENDS; ++i) v.push_back(make(i));
                        while (!v.empty()) {
                            T value = std::move(v.back());
                            v.pop_back();
                            keep(value);
                        }
                    })});
    return rows;
}

void print(const char* type, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::printf("%-12s %-26s %9llu %12.2f %12.2f %7.2f\n", type, row.operation,
                    static_cast<unsigned long long>(row.size), row.ours, row.peer,
                    row.ours / row.peer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::printf("Vector<T> vs std::vector: median ns per operation over %d runs, %u cores\n",
                repetitions, std::thread::hardware_concurrency());
    std::printf("ratio = Vector ns / std::vector ns (1 = same speed)\n\n");
    std::printf("%-12s %-26s %9s %12s %12s %7s\n", "element", "operation", "count", "Vector",
                "std::vector", "ratio");
    print("int",
          run_for<int>("int", repetitions, [](std::uint64_t i) { return static_cast<int>(i); }));
    print("std::string", run_for<std::string>("std::string", repetitions, [](std::uint64_t i) {
              return std::string(i % 24, 'x');
          }));
    return 0;
}
