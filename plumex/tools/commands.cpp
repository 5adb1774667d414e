#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <console/output.h>
#include <console/signals.h>
#include <console/tool.h>
#include <plumex/lib.h>

#include "input.h"
#include "location.h"
#include "output.h"
#include "parse.h"
#include "printer.h"
#include "stats.h"

namespace plumex::tool {

namespace {

using console::EXIT_FAILED;
using console::EXIT_OK;

// A document and its tree; the tree holds copies of the texts, so either
// may go first.
struct Loaded {
    Document document;
    Parsed parsed;
};

// Loads and parses `file`; reports an unreadable file or a parse failure on
// standard error and gives nothing.
std::optional<Loaded> load_and_parse(const std::string& file) {
    std::expected<Document, std::string> document = Document::load(file);
    if (!document) {
        report_read_failure(file, document.error());
        return std::nullopt;
    }
    std::expected<Parsed, std::string> parsed = parse_document(*document);
    if (!parsed) {
        console::report("", parsed.error());
        return std::nullopt;
    }
    return Loaded{std::move(*document), std::move(*parsed)};
}

// A parse of a small document is too short to time once, so it is repeated,
// one tree alive at a time, until the runs add up to TIMING_BUDGET or there
// are MAX_TIMED_PARSES of them; a large document is parsed once.
constexpr std::size_t MAX_TIMED_PARSES = 9;
constexpr std::chrono::milliseconds TIMING_BUDGET{100};

struct ParseTiming {
    std::chrono::steady_clock::duration median;
    std::size_t runs;
};

ParseTiming time_parses(std::string_view text, std::chrono::steady_clock::duration first) {
    std::vector<std::chrono::steady_clock::duration> times{first};
    std::chrono::steady_clock::duration total = first;
    while (times.size() < MAX_TIMED_PARSES && total < TIMING_BUDGET) {
        const auto start = std::chrono::steady_clock::now();
        const ParseResult again = parse_xml_from_text(text);
        const auto time = std::chrono::steady_clock::now() - start;
        times.push_back(time);
        total += time;
    }  // each tree is destroyed here, outside the timed part
    return ParseTiming{median_time(times), times.size()};
}

}  // namespace

void report_read_failure(const std::string& file, const std::string& reason) {
    console::report(file == STDIN_NAME ? console::input_name(file) : printable(file),
                    "cannot read: " + reason);
}

int write_output(const std::string& path, const std::function<void(Output&)>& produce) {
    std::expected<console::Output, std::string> target = console::Output::open(path);
    if (!target) return console::report("", target.error());
    // The bytes go straight to the output's descriptor; committing it then
    // gives a file its name.
    Output out(target->descriptor());
    produce(out);
    if (!out.flush()) {
        if (out.error() == EPIPE) console::end_on_broken_pipe();
        return console::report(printable(target->name()),
                               "cannot write: " + console::reason(out.error()));
    }
    if (auto committed = target->commit(); !committed) {
        return console::report("", committed.error());
    }
    return EXIT_OK;
}

int report_no_match(const std::string& file, const std::string& path) {
    return console::report(file == STDIN_NAME ? console::input_name(file) : printable(file),
                           "nothing matches " + printable(path));
}

int run_check(const std::vector<std::string>& files) {
    int status = EXIT_OK;
    for (const std::string& file : files) {
        // Each tree goes before the next file is read.
        if (!load_and_parse(file)) status = EXIT_FAILED;
    }
    return status;
}

int run_print(const std::string& file, std::size_t indent, const std::string& output) {
    const std::optional<Loaded> loaded = load_and_parse(file);
    if (!loaded) return EXIT_FAILED;
    return write_output(output, [&](Output& out) { print_tree(loaded->parsed.root, indent, out); });
}

int run_get(const std::vector<PathStep>& path, const std::string& path_text,
            const std::string& file, const std::string& output) {
    const std::optional<Loaded> loaded = load_and_parse(file);
    if (!loaded) return EXIT_FAILED;
    const std::vector<const XMLElement*> found = select(loaded->parsed.root, path);
    if (found.empty()) return report_no_match(file, path_text);
    return write_output(output, [&](Output& out) {
        for (const XMLElement* element : found) {
            out.write(element->value);
            out.write("\n");
        }
    });
}

int run_stats(const std::string& file, const std::string& output) {
    const std::optional<Loaded> loaded = load_and_parse(file);
    if (!loaded) return EXIT_FAILED;
    const XMLElement& root = loaded->parsed.root;
    const std::string_view text = loaded->document.text();
    const TreeStats stats = measure(root);
    const ParseTiming timing = time_parses(text, loaded->parsed.parse_time);
    return write_output(output, [&](Output& out) {
        out.write(stats_text(StatsReport{text.size(), stats.elements, stats.max_depth,
                                         stats.text_bytes, path_to(root, stats.widest),
                                         stats.widest_children, timing.median, timing.runs}));
    });
}

}  // namespace plumex::tool
