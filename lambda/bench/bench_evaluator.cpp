// Measures the reducer on the classic terms, in both orders: steps per
// second, nodes built per step, and the time per step early and late in a
// long reduction of a growing term, where a step that cost the term's size
// would show as a rising line.
//
// Usage: bench_evaluator [Google Benchmark flags], for instance
//   bench_evaluator --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lambda/hash_table.h"
#include "lambda/parser.h"
#include "lambda/reducer.h"
#include "reduce_observer.h"

namespace {

const std::string CHURCH =
    "1 = \\f. \\x. f x; 2 = \\f. \\x. f (f x); 3 = \\f. \\x. f (f (f x));\n"
    "MULT = \\m. \\n. \\f. m (n f); PRED = \\n. \\f. \\x. n (\\g. \\h. h (g f)) (\\u. x) (\\u. u);\n"
    "TRUE = \\a. \\b. a; FALSE = \\a. \\b. b; ISZERO = \\n. n (\\z. FALSE) TRUE;\n"
    "Y = \\g. (\\x. g (x x)) (\\x. g (x x));\n"
    "FACT = Y (\\self. \\n. ISZERO n 1 (MULT n (self (PRED n))));\n";

// The Church numeral n, written out.
std::string numeral(int n) {
    std::string body = "x";
    for (int i = 0; i < n; ++i) {
        body = "f (" + body + ")";
    }
    return "(\\f. \\x. " + body + ")";
}

struct Workload {
    const char* name;
    std::string program;
    unsigned long max_steps;
    unsigned long max_nodes;
};

// The reducer's own limits, except for the long normal form, which needs
// more steps than they allow.
const std::vector<Workload> WORKLOADS{
    {"SelfApplication", "(\\x. x x x) (\\x. x x x)", REDUCE_DEFAULT_MAX_STEPS,
     REDUCE_DEFAULT_MAX_NODES},
    {"ChurchPower/2^10", CHURCH + numeral(10) + " 2", REDUCE_DEFAULT_MAX_STEPS,
     REDUCE_DEFAULT_MAX_NODES},
    {"ChurchPower/2^13", CHURCH + numeral(13) + " 2", REDUCE_DEFAULT_MAX_STEPS,
     REDUCE_DEFAULT_MAX_NODES},
    {"Factorial/3", CHURCH + "FACT 3", REDUCE_DEFAULT_MAX_STEPS, REDUCE_DEFAULT_MAX_NODES},
    {"LongNormalForm/2^17", CHURCH + numeral(17) + " 2", 10'000'000, 10'000'000},
};

const char* status_name(reduce_status_t status) {
    switch (status) {
        case REDUCE_DONE:
            return "normal form";
        case REDUCE_STEP_LIMIT:
            return "step limit";
        case REDUCE_SIZE_LIMIT:
            return "size limit";
        case REDUCE_WORK_LIMIT:
            return "built-nodes limit";
        case REDUCE_NO_MEMORY:
            return "no memory";
        case REDUCE_BAD_TREE:
            break;
    }
    return "bad tree";
}

struct TableDeleter {
    void operator()(HashTable* table) const { destroyHashTable(table); }
};

// The thread's processor time in nanoseconds: a window of a thousand steps
// lasts some tens of microseconds, which a wall clock on a shared machine
// would mostly fill with other processes.
double thread_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Remembers the nodes built by the last step it saw, and the time every
// SLICE steps inside two windows of steps.
struct Probe : lambda_detail::StepObserver {
    static constexpr unsigned long SLICE = 100;
    unsigned long windows[2][2] = {{0, 0}, {0, 0}};  // first and last step of each window
    std::vector<double> marks[2];
    uint64_t nodes_built = 0;

    void after_step(unsigned long step, uint64_t built) override {
        nodes_built = built;
        if (step % SLICE != 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (step >= windows[i][0] && step <= windows[i][1]) {
                marks[i].push_back(thread_nanoseconds());
            }
        }
    }

    // The median time per step over the slices of window i: a slice that
    // met a compaction or the growth of a buffer weighs no more than any
    // other.
    double nanoseconds_per_step(int i) const {
        std::vector<double> slices;
        for (size_t k = 1; k < marks[i].size(); ++k) {
            slices.push_back((marks[i][k] - marks[i][k - 1]) / SLICE);
        }
        if (slices.empty()) {
            return 0;
        }
        std::sort(slices.begin(), slices.end());
        return slices[slices.size() / 2];
    }
};

struct Reduction {
    ReduceResult result;
    uint64_t nodes_built;
};

// One reduction of the program, the parse left out of the time.
Reduction reduce_once(benchmark::State& state, const Workload& workload, reduction_order_t order,
                      Probe& probe) {
    state.PauseTiming();
    std::unique_ptr<HashTable, TableDeleter> table(createHashTable());
    AstNode* tree =
        parse_text(table.get(), workload.program.data(), workload.program.size(), nullptr);
    const ReduceOptions options{order, workload.max_steps, workload.max_nodes, nullptr, nullptr};
    state.ResumeTiming();
    const ReduceResult result =
        lambda_detail::reduce_term_observed(table.get(), tree, &options, &probe);
    benchmark::DoNotOptimize(result.term);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
    return {result, probe.nodes_built};
}

void reduce_workload(benchmark::State& state, const Workload& workload, reduction_order_t order) {
    Reduction last{};
    for (auto _ : state) {
        Probe probe;
        last = reduce_once(state, workload, order, probe);
    }
    const auto steps = static_cast<double>(last.result.steps);
    state.counters["steps"] = steps;
    state.counters["steps_per_second"] =
        benchmark::Counter(steps * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["nodes_per_step"] =
        steps > 0 ? static_cast<double>(last.nodes_built) / steps : 0;
    state.SetLabel(status_name(last.result.status));
}

// The growing self-application in normal order to the step limit: the time
// per step over steps 500 to 1500 and over the last thousand steps, up to
// step 100 000, each the median of its slices of a hundred steps.
void step_time_early_and_late(benchmark::State& state) {
    const Workload& workload = WORKLOADS.front();
    constexpr unsigned long WINDOW = 1000;
    double early = 0, late = 0;
    Reduction last{};
    for (auto _ : state) {
        Probe probe;
        probe.windows[0][0] = 1000 - WINDOW / 2;
        probe.windows[0][1] = 1000 + WINDOW / 2;
        probe.windows[1][0] = workload.max_steps - WINDOW;
        probe.windows[1][1] = workload.max_steps;
        last = reduce_once(state, workload, NORMAL, probe);
        early = probe.nanoseconds_per_step(0);
        late = probe.nanoseconds_per_step(1);
    }
    state.counters["ns_per_step_at_1000"] = early;
    state.counters["ns_per_step_at_100000"] = late;
    state.counters["late_over_early"] = late / early;
    state.SetLabel(status_name(last.result.status));
}

void register_benchmarks() {
    for (const Workload& workload : WORKLOADS) {
        for (const reduction_order_t order : {NORMAL, APPLICATIVE}) {
            const std::string name = std::string("Reduce/") + workload.name +
                                     (order == NORMAL ? "/normal" : "/applicative");
            benchmark::RegisterBenchmark(name.c_str(), [&workload, order](benchmark::State& state) {
                reduce_workload(state, workload, order);
            })->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("StepTime/SelfApplication/normal", step_time_early_and_late)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
