// The bench kit: every bench of the repository times its block and the peers
// a user would pick instead with Google Benchmark, in one binary and one run,
// and leaves the statistics to this kit. A bench registers its operations
// with testkit::bench::compare() and hands main() to testkit::bench::run(), which runs the
// benchmarks (Google Benchmark's flags apply), then prints one table of
// medians and ratios and, with --json=FILE, writes it for scripts/bench-chart.
//
//   static void crc_ours(benchmark::State& state) {
//       for (auto _ : state) benchmark::DoNotOptimize(crc(block));
//   }
//   int main(int argc, char** argv) {
//       testkit::bench::compare({"crc", "64 KiB"}, crc_ours, {{"bit-by-bit", crc_reference}});
//       return testkit::bench::run(argc, argv, "zelk");
//   }
#ifndef TESTING_BENCH_H
#define TESTING_BENCH_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testkit::bench {

/// A timed body: Google Benchmark times its `for (auto _ : state)` loop, so
/// set-up before the loop stays out of the figure.
using Body = std::function<void(benchmark::State&)>;

/// One operation at one size, as the table and the chart name it.
struct Operation {
    /// What is timed ("insert", "parse"); no '/' in it.
    std::string name;
    /// The size it is timed at, as a reader wants it ("1000 keys"); no '/'.
    std::string size;
    /// Operations one pass of the timed loop performs: the figures are the
    /// time of one of them.
    double items = 1;
    /// Passes of the timed loop per repetition; 0 lets Google Benchmark
    /// choose (a slow whole-file operation sets 1).
    std::int64_t iterations = 0;
    /// Empty: the figure is time. Otherwise what the bodies measure instead
    /// ("heap bytes"): each pass sets state.counters[testkit::bench::FIGURE] to the
    /// amount for all `items`, and the figures are that amount per item
    /// (set `iterations` to 1 when it does not change from pass to pass).
    std::string unit = {};
};

/// The counter a body sets to report an amount other than time.
inline constexpr const char* FIGURE = "figure";

/// A peer timed on the same operation, under the name the table shows.
struct Peer {
    std::string name;
    Body body;
};

/// Registers `operation` timed on the block (`ours`) and on each peer, each
/// one a Google Benchmark named "<operation>/<size>/<subject>", so that
/// --benchmark_filter selects by operation, size or subject. The block's
/// figure carries the block's name given to run(). The same operation and
/// size registered twice, or a '/' in a name, makes run() refuse to start.
void compare(const Operation& operation, Body ours, std::vector<Peer> peers = {});

/// The median of `samples` (the mean of the middle two for an even count);
/// 0 for none.
double median(std::vector<double> samples);

/// Runs every registered benchmark, each repeated (9 times unless
/// --benchmark_repetitions says otherwise) with the repetitions of all
/// benchmarks interleaved at random, so that a passing load hits the block
/// and its peers alike. Shows each benchmark's median as it finishes, then
/// the table: operation, size, peer, the block's median time, the peer's,
/// and the ratio peer / block (above 1: the block is faster, or needs less
/// of the unit). --json=FILE
/// writes the same figures with every repetition's sample. Google
/// Benchmark's own flags (--benchmark_filter, --benchmark_out, ...) work as
/// usual. Returns main()'s status: 0; 1 when a benchmark reported an error
/// (State::SkipWithError) or the JSON file could not be written; 2 on an
/// unknown argument or a registration run() refuses.
int run(int argc, char** argv, const std::string& block);

}  // namespace testkit::bench

#endif
