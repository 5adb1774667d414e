// Measures the reducer on the classic terms, in both orders, on the bench
// kit: the time per step of a whole reduction, the nodes built per step, and
// the time per step early and late in a long reduction of a growing term,
// where a step that cost the term's size would show as a rising figure.
//
// Usage: bench_evaluator [--json=FILE] [Google Benchmark flags]
#include <testing/bench.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lambda/hash_table.h"
#include "lambda/parser.h"
#include "lambda/reducer.h"
#include "reduce_observer.h"

namespace {

const std::string CHURCH =
    "1 = \\f. \\x. f x; 2 = \\f. \\x. f (f x); 3 = \\f. \\x. f (f (f x));\n"
    "MULT = \\m. \\n. \\f. m (n f); PRED = \\n. \\f. \\x. n (\\g. \\h. h (g f)) (\\u. x) (\\u. "
    "u);\n"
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
    {"growing self-application", "(\\x. x x x) (\\x. x x x)", REDUCE_DEFAULT_MAX_STEPS,
     REDUCE_DEFAULT_MAX_NODES},
    {"Church 2^10", CHURCH + numeral(10) + " 2", REDUCE_DEFAULT_MAX_STEPS,
     REDUCE_DEFAULT_MAX_NODES},
    {"Church 2^13", CHURCH + numeral(13) + " 2", REDUCE_DEFAULT_MAX_STEPS,
     REDUCE_DEFAULT_MAX_NODES},
    {"factorial 3", CHURCH + "FACT 3", REDUCE_DEFAULT_MAX_STEPS, REDUCE_DEFAULT_MAX_NODES},
    {"Church 2^17 (long normal form)", CHURCH + numeral(17) + " 2", 10'000'000, 10'000'000},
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
// SLICE steps inside one window of steps.
struct Probe {
    static constexpr unsigned long SLICE = 100;
    unsigned long first = 0, last = 0;  // the window; none when last is 0
    std::vector<double> marks;
    uint64_t nodes_built = 0;

    static void after_step(void* context, unsigned long step, uint64_t built) {
        auto& probe = *static_cast<Probe*>(context);
        probe.nodes_built = built;
        if (step % SLICE == 0 && step >= probe.first && step <= probe.last) {
            probe.marks.push_back(thread_nanoseconds());
        }
    }

    // The median time per step over the window's slices: a slice that met a
    // compaction or the growth of a buffer weighs no more than any other.
    double nanoseconds_per_step() const {
        std::vector<double> slices;
        for (size_t k = 1; k < marks.size(); ++k) {
            slices.push_back((marks[k] - marks[k - 1]) / SLICE);
        }
        return testkit::bench::median(std::move(slices));
    }
};

// One reduction of the program from its parsed tree; the parse stays out of
// the timed loop, which only calls this.
struct Prepared {
    std::unique_ptr<HashTable, TableDeleter> table;
    AstNode* tree;
};

Prepared prepare(const Workload& workload) {
    std::unique_ptr<HashTable, TableDeleter> table(createHashTable());
    AstNode* tree =
        parse_text(table.get(), workload.program.data(), workload.program.size(), nullptr);
    return {std::move(table), tree};
}

ReduceResult reduce_with(const Workload& workload, reduction_order_t order, Prepared& prepared,
                         Probe& probe) {
    const ReduceOptions options{order, workload.max_steps, workload.max_nodes, nullptr, nullptr};
    const lambda::internal::StepObserver observer{Probe::after_step, &probe};
    return lambda::internal::reduce_term_observed(prepared.table.get(), prepared.tree, &options,
                                                  &observer);
}

// The time of a whole reduction, turned by the kit into a time per step.
// Each pass reduces a freshly parsed copy, as the parse is left out of the
// time but the terms a reduction leaves in its table are not reused.
testkit::bench::Body reduce_body(const Workload& workload, reduction_order_t order) {
    return [&workload, order](benchmark::State& state) {
        for (auto _ : state) {
            state.PauseTiming();
            Prepared prepared = prepare(workload);
            Probe probe;
            state.ResumeTiming();
            benchmark::DoNotOptimize(reduce_with(workload, order, prepared, probe).term);
            state.PauseTiming();
            prepared.table.reset();
            state.ResumeTiming();
        }
    };
}

// The growing self-application in normal order to the step limit, and the
// time per step over one window of it, the median of its slices of a
// hundred steps; each figure is kept for the ratio printed at the end.
testkit::bench::Body window_body(unsigned long first, unsigned long last,
                                 std::vector<double>& kept) {
    return [first, last, &kept](benchmark::State& state) {
        const Workload& workload = WORKLOADS.front();
        for (auto _ : state) {
            Prepared prepared = prepare(workload);
            Probe probe;
            probe.first = first;
            probe.last = last;
            reduce_with(workload, NORMAL, prepared, probe);
            const double figure = probe.nanoseconds_per_step();
            state.counters[testkit::bench::FIGURE] = figure;
            kept.push_back(figure);
        }
    };
}

struct Outcome {
    std::string name;
    ReduceResult result;
    uint64_t nodes_built;
};

}  // namespace

int main(int argc, char** argv) {
    // One reduction of each up front: the kit needs the step count to give a
    // time per step, and the nodes built and the end reached are printed.
    std::vector<Outcome> outcomes;
    for (const Workload& workload : WORKLOADS) {
        for (const reduction_order_t order : {NORMAL, APPLICATIVE}) {
            Prepared prepared = prepare(workload);
            Probe probe;
            const ReduceResult result = reduce_with(workload, order, prepared, probe);
            const std::string name =
                std::string(workload.name) + (order == NORMAL ? " normal" : " applicative");
            outcomes.push_back({name, result, probe.nodes_built});
            testkit::bench::compare({"step", name, static_cast<double>(result.steps), 1},
                                    reduce_body(workload, order));
        }
    }
    static std::vector<double> early, late;
    const unsigned long limit = WORKLOADS.front().max_steps;
    testkit::bench::compare({"step in a long reduction", "steps 500 to 1500", 1, 1, "ns per step"},
                            window_body(500, 1500, early));
    testkit::bench::compare(
        {"step in a long reduction", "last 1000 of 100000", 1, 1, "ns per step"},
        window_body(limit - 1000, limit, late));

    const int status = testkit::bench::run(argc, argv, "lambda");

    std::printf("\n%-44s %10s  %-12s %15s\n", "term and order", "steps", "end", "nodes per step");
    for (const Outcome& outcome : outcomes) {
        const double steps = static_cast<double>(outcome.result.steps);
        std::printf("%-44s %10lu  %-12s %15.1f\n", outcome.name.c_str(), outcome.result.steps,
                    status_name(outcome.result.status),
                    steps > 0 ? static_cast<double>(outcome.nodes_built) / steps : 0.0);
    }
    const double early_median = testkit::bench::median(early);
    if (early_median > 0) {
        std::printf(
            "\ngrowing self-application, normal order: %.1f ns per step around step 1000, "
            "%.1f ns over the last 1000 of 100000 steps (ratio %.2f; processor time, "
            "medians of 100-step slices)\n",
            early_median, testkit::bench::median(late),
            testkit::bench::median(late) / early_median);
    }
    return status;
}
