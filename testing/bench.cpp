/*
 * Collects comparisons of the block against its peers and runs them under Google Benchmark.
 * compare() appends an Entry to a static registry, the block's subject first; run() checks the
 * names, registers every subject as "operation/size/subject", and hands results to a Collector
 * that finds each subject through an Index of pointers into the registry and stores one per-item
 * sample per repetition. Afterwards print_table shows medians and peer/block ratios, and
 * write_json can dump every sample. All compare() calls belong before run(), which keeps pointers
 * into the registry.
 */
#include "bench.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string_view>
#include <thread>
#include <utility>

namespace testkit::bench {
namespace {

// Prepended to the caller's flags by run(); nine repetitions give median() an odd count with a
// single middle sample.
constexpr const char* DEFAULT_REPETITIONS = "--benchmark_repetitions=9";
constexpr const char* DEFAULT_INTERLEAVING = "--benchmark_enable_random_interleaving=true";
// Short repetitions, many of them: medians of nine 0.2 s samples settle
// better on a shared machine than three long ones.
constexpr const char* DEFAULT_MIN_TIME = "--benchmark_min_time=0.2";
// Consumed by run() itself and never passed on, since ReportUnrecognizedArguments would otherwise
// stop the run.
constexpr std::string_view JSON_FLAG = "--json=";

/// One subject (the block or a peer) timed on one operation.
struct Subject {
    std::string name;
    // Marks the block's subject; write_json gives a ratio only to subjects where this is false.
    bool ours = false;
    Body body;
    std::vector<double> samples;  // one per repetition, per item (ns for time)
    std::string error;
};

struct Entry {
    Operation operation;
    std::vector<Subject> subjects;  // the block first
};

// Constructed on first use, so compare() may be called before main.
std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

/// Subjects and their operation by the Google Benchmark name run() gave them.
using Index = std::map<std::string, std::pair<const Operation*, Subject*>, std::less<>>;

// Example: operation "get", size "1k", subject "peer" gives "get/1k/peer"; names free of '/' keep
// the three parts apart.
std::string benchmark_name(const Entry& entry, const Subject& subject) {
    return entry.operation.name + "/" + entry.operation.size + "/" + subject.name;
}

/// Why the registrations cannot run, or "" when they can.
std::string check_registrations(const std::string& block) {
    // Counts each full benchmark name, so a second registration under the same name is caught
    // before Google Benchmark sees it.
    std::map<std::string, int> seen;
    for (Entry& entry : registry()) {
        // The block's subject was registered with an empty name; it takes the block's name here,
        // before names are checked.
        entry.subjects.front().name = block;
        for (const Subject& subject : entry.subjects) {
            const std::initializer_list<const std::string*> names{
                &entry.operation.name, &entry.operation.size, &subject.name};
            for (const std::string* name : names) {
                if (name->empty() || name->find('/') != std::string::npos) {
                    return "name \"" + *name + "\" is empty or holds a '/'";
                }
            }
            if (++seen[benchmark_name(entry, subject)] > 1) {
                return "\"" + benchmark_name(entry, subject) + "\" is registered twice";
            }
        }
        // Samples are divided by items, so a zero or negative count is refused.
        if (!(entry.operation.items > 0)) {
            return "\"" + entry.operation.name + "\" times no items";
        }
    }
    return "";
}

double to_ns(double value, benchmark::TimeUnit unit) {
    // GetTimeUnitMultiplier gives the unit's count per second, e.g. 1e6 for microseconds, so 2.5
    // us becomes 2500 ns.
    return value * 1e9 / benchmark::GetTimeUnitMultiplier(unit);
}

/// Shows each benchmark's median as it finishes (every run when there is
/// one repetition) and keeps every repetition's time for the table.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector(const Index& index, OutputOptions options)
        : ConsoleReporter(options), index_(index) {}

    // Aggregates are only shown, never recorded, so samples hold one figure per repetition; single
    // runs are printed only when no median will follow or when they failed.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    shown.push_back(run);
                }
                continue;
            }
            record(run);
            if (run.repetitions <= 1 || run.error_occurred) {
                shown.push_back(run);
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

private:
    void record(const Run& run) {
        // A name missing from the index was not registered by run() and is ignored.
        const auto found = index_.find(run.run_name.function_name);
        if (found == index_.end()) {
            return;
        }
        const auto& [operation, subject] = found->second;
        // The error is kept beside any earlier samples, and figure() shows the error first.
        if (run.error_occurred) {
            subject->error = run.error_message;
            return;
        }
        // An operation with no unit is timed in wall-clock ns per item, e.g. 8000 ns over 1000
        // items gives 8.
        if (operation->unit.empty()) {
            subject->samples.push_back(to_ns(run.GetAdjustedRealTime(), run.time_unit) /
                                       operation->items);
            return;
        }
        // Otherwise the body must report its amount in the FIGURE counter; without it the subject
        // is marked as failed.
        const auto figure = run.counters.find(FIGURE);
        if (figure == run.counters.end()) {
            subject->error = "no \"" + std::string(FIGURE) + "\" counter set";
            return;
        }
        subject->samples.push_back(figure->second.value / operation->items);
    }

    const Index& index_;
};

/// A time for a reader: three significant digits in the unit that fits.
std::string format_time(double ns) {
    // Ordered largest first, so the first scale not above the value wins; 1234 ns gives 1.23 us,
    // and anything under 1 ns still uses ns.
    static constexpr std::pair<double, const char*> UNITS[] = {
        {1e9, "s"}, {1e6, "ms"}, {1e3, "us"}, {1, "ns"}};
    for (const auto& [scale, unit] : UNITS) {
        if (ns >= scale || scale == 1) {
            const double value = ns / scale;
            // Decimals shrink as the value grows, keeping three significant digits: 123 ms, 12.3
            // ms, 1.23 ms.
            const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
            char text[32];
            std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
            return text;
        }
    }
    return "";
}

/// A figure of `operation` for a reader: a time, or an amount of its unit.
std::string format_figure(const Operation& operation, double value) {
    if (operation.unit.empty()) {
        return format_time(value);
    }
    char text[64];
    // Below 100, %.3g keeps three significant digits, e.g. 12.345 prints 12.3; larger values print
    // as whole numbers.
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f %s" : "%.3g %s", value,
                  operation.unit.c_str());
    return text;
}

std::string format_ratio(double ratio) {
    char text[32];
    // e.g. a ratio of 2.5 prints 2.50x and 250 prints 250x.
    std::snprintf(text, sizeof text, ratio >= 100 ? "%.0fx" : "%.2fx", ratio);
    return text;
}

/// The figure a subject shows: its median, its error, or "-" when it did
/// not run (filtered out).
std::string figure(const Operation& operation, const Subject& subject) {
    if (!subject.error.empty()) {
        return "error: " + subject.error;
    }
    if (subject.samples.empty()) {
        return "-";
    }
    return format_figure(operation, median(subject.samples));
}

using Row = std::vector<std::string>;

void print_table(const std::string& block, std::size_t repetitions) {
    std::vector<Row> rows{{"operation", "size", "peer", block, "peer's", "ratio"}};
    for (const Entry& entry : registry()) {
        const Subject& ours = entry.subjects.front();
        const Operation& operation = entry.operation;
        const Row first{entry.operation.name, entry.operation.size};
        // An operation with no peers gets one row with dashes for peer and ratio, or no row if it
        // did not run.
        if (entry.subjects.size() == 1) {
            if (!ours.samples.empty() || !ours.error.empty()) {
                rows.push_back({first[0], first[1], "-", figure(operation, ours), "-", "-"});
            }
            continue;
        }
        for (std::size_t i = 1; i < entry.subjects.size(); ++i) {
            const Subject& peer = entry.subjects[i];
            // A pair where neither side ran or failed was filtered out and gets no row.
            if (ours.samples.empty() && peer.samples.empty() && ours.error.empty() &&
                peer.error.empty()) {
                continue;
            }
            std::string ratio = "-";
            if (!ours.samples.empty() && !peer.samples.empty()) {
                // Peer over block, so 2.00x means the peer's figure is twice the block's.
                ratio = format_ratio(median(peer.samples) / median(ours.samples));
            }
            rows.push_back({first[0], first[1], peer.name, figure(operation, ours),
                            figure(operation, peer), ratio});
        }
    }
    // Each column is as wide as its longest cell, header included.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    cpu_set_t available;
    // Cores this process may run on, from its affinity mask; hardware_concurrency stands in when
    // the mask cannot be read.
    const int usable = sched_getaffinity(0, sizeof available, &available) == 0
                           ? CPU_COUNT(&available)
                           : static_cast<int>(std::thread::hardware_concurrency());
    std::printf(
        "\n%s against its peers: median of %zu repetitions, per operation, "
        "%u cores (%d usable here)\n",
        block.c_str(), repetitions, std::thread::hardware_concurrency(), usable);
    std::printf("ratio = peer's figure / %s's (above 1: %s is faster or smaller)\n\n",
                block.c_str(), block.c_str());
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Text left, figures right.
            const std::size_t pad = widths[c] - row[c].size();
            if (c < 3) {
                line += row[c] + std::string(pad, ' ');
            } else {
                line += std::string(pad, ' ') + row[c];
            }
            // Two spaces between columns and none after the last; the padding of a left-aligned
            // last cell is trimmed below.
            line += c + 1 < row.size() ? "  " : "";
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        std::printf("%s\n", line.c_str());
    }
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_number(double value) {
    char text[32];
    // Six significant digits, e.g. 1234.5678 prints 1234.57.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

/// The table's figures with every sample, in the form scripts/bench-chart
/// reads. Returns false when the file cannot be written.
bool write_json(const std::string& path, const std::string& bench, const std::string& block,
                std::size_t repetitions) {
    std::string out =
        "{\n  \"bench\": " + json_string(bench) + ",\n  \"block\": " + json_string(block) +
        ",\n  \"cores\": " + std::to_string(std::thread::hardware_concurrency()) +
        ",\n  \"repetitions\": " + std::to_string(repetitions) + ",\n  \"operations\": [";
    bool first_entry = true;
    for (const Entry& entry : registry()) {
        out += first_entry ? "\n" : ",\n";
        first_entry = false;
        // Timed operations are labelled "ns", matching the per-item nanoseconds that record()
        // stores.
        out += "    {\"operation\": " + json_string(entry.operation.name) +
               ", \"size\": " + json_string(entry.operation.size) +
               ", \"items\": " + json_number(entry.operation.items) + ", \"unit\": " +
               json_string(entry.operation.unit.empty() ? "ns" : entry.operation.unit) +
               ", \"subjects\": [";
        const Subject& ours = entry.subjects.front();
        for (std::size_t i = 0; i < entry.subjects.size(); ++i) {
            const Subject& subject = entry.subjects[i];
            out += i == 0 ? "\n" : ",\n";
            out += "      {\"name\": " + json_string(subject.name) +
                   ", \"ours\": " + (subject.ours ? "true" : "false");
            if (!subject.error.empty()) {
                out += ", \"error\": " + json_string(subject.error);
            }
            if (!subject.samples.empty()) {
                out += ", \"median\": " + json_number(median(subject.samples));
                // The same peer-over-block quotient as the table's, given only when both sides
                // have samples.
                if (!subject.ours && !ours.samples.empty()) {
                    out += ", \"ratio\": " +
                           json_number(median(subject.samples) / median(ours.samples));
                }
                out += ", \"samples\": [";
                for (std::size_t s = 0; s < subject.samples.size(); ++s) {
                    out += (s ? ", " : "") + json_number(subject.samples[s]);
                }
                out += "]";
            }
            out += "}";
        }
        out += "\n    ]}";
    }
    out += "\n  ]\n}\n";
    // The whole document is built in memory first, so a failed open writes nothing.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose is checked as well, since buffered data may only fail to reach the file when it is
    // flushed at close.
    return std::fclose(file) == 0 && written;
}

}  // namespace

void compare(const Operation& operation, Body ours, std::vector<Peer> peers) {
    Entry entry{operation, {}};
    // The block's own name is known once run() is called.
    entry.subjects.push_back({"", true, std::move(ours), {}, {}});
    for (Peer& peer : peers) {
        entry.subjects.push_back({std::move(peer.name), false, std::move(peer.body), {}, {}});
    }
    // The Operation was copied into the entry, so the caller's may go away after this call.
    registry().push_back(std::move(entry));
}

// Takes the samples by value because nth_element reorders them, leaving the caller's order alone;
// an empty list gives 0.
double median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    // For an even count the lower middle is the largest value left of the upper one: {4, 1, 3, 2}
    // gives (2 + 3) / 2 = 2.5.
    const std::size_t middle = samples.size() / 2;
    std::nth_element(samples.begin(), samples.begin() + middle, samples.end());
    const double upper = samples[middle];
    if (samples.size() % 2 == 1) {
        return upper;
    }
    return (*std::max_element(samples.begin(), samples.begin() + middle) + upper) / 2;
}

int run(int argc, char** argv, const std::string& block) {
    // Exit status 2 marks a setup problem, found before any benchmark runs.
    const std::string problem = check_registrations(block);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
        return 2;
    }
    // The kit's defaults first, so that the caller's flags override them.
    std::vector<char*> arguments{argv[0], const_cast<char*>(DEFAULT_REPETITIONS),
                                 const_cast<char*>(DEFAULT_INTERLEAVING),
                                 const_cast<char*>(DEFAULT_MIN_TIME)};
    std::string json_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // --json=PATH is taken out of the arguments; a later one replaces an earlier one.
        if (argument.starts_with(JSON_FLAG)) {
            json_path = argument.substr(JSON_FLAG.size());
        } else {
            arguments.push_back(argv[i]);
        }
    }
    // count leaves out the terminating null, which keeps the list shaped like argv; Initialize
    // removes the flags it knows and leaves the rest for ReportUnrecognizedArguments.
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 2;
    }

    Index index;
    for (Entry& entry : registry()) {
        for (Subject& subject : entry.subjects) {
            const std::string name = benchmark_name(entry, subject);
            auto* registered = benchmark::RegisterBenchmark(name.c_str(), subject.body);
            // Wall-clock time, which record() reads through GetAdjustedRealTime.
            registered->UseRealTime();
            // A fixed iteration count when the operation gives one; otherwise Google Benchmark
            // picks it from the minimum time.
            if (entry.operation.iterations > 0) {
                registered->Iterations(entry.operation.iterations);
            }
            // Keyed by the registered name, which Collector::record looks up through
            // run_name.function_name.
            index.emplace(name, std::pair{&entry.operation, &subject});
        }
    }
    // Colour only when stdout is a terminal, so redirected output stays plain.
    Collector collector(index, isatty(STDOUT_FILENO) != 0
                                   ? benchmark::ConsoleReporter::OO_ColorTabular
                                   : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    // Flushed so the console report written to std::cout comes before the table printed with
    // printf.
    std::cout.flush();

    // The largest sample count is the repetition count the table reports; filtered-out subjects
    // have none.
    std::size_t repetitions = 0;
    bool failed = false;
    for (const Entry& entry : registry()) {
        for (const Subject& subject : entry.subjects) {
            repetitions = std::max(repetitions, subject.samples.size());
            failed = failed || !subject.error.empty();
        }
    }
    print_table(block, repetitions);
    const std::string_view program = argv[0];
    // The program's base name; without a '/', rfind gives npos and npos + 1 wraps to 0, keeping
    // the whole name.
    const std::string bench(program.substr(program.rfind('/') + 1));
    if (!json_path.empty() && !write_json(json_path, bench, block, repetitions)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], json_path.c_str(), std::strerror(errno));
        return 1;
    }
    // Any subject's error fails the run only after the table is printed, so the other figures are
    // still shown.
    return failed ? 1 : 0;
}

}  // namespace testkit::bench
