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
        const std::string name = file == STDIN_NAME ? "<stdin>" : printable(file);
        console::report("", "cannot read " + name + ": " + document.error());
        return std::nullopt;
    }
    std::expected<Parsed, std::string> parsed = parse_document(*document);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.error().c_str());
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

// Writes out what is left; a reader that went away ends the program
// quietly by SIGPIPE, any other write error is reported.
int finish_output(Output& out) {
    if (out.flush()) return EXIT_OK;
    if (out.error() == EPIPE) console::end_on_broken_pipe();
    return console::report("", "cannot write standard output: " + console::reason(out.error()));
}

int run_check(const std::vector<std::string>& files) {
    int status = EXIT_OK;
    for (const std::string& file : files) {
        // Each tree goes before the next file is read.
        if (!load_and_parse(file)) status = EXIT_FAILED;
    }
    return status;
}

int run_print(const std::string& file, std::size_t indent) {
    const std::optional<Loaded> loaded = load_and_parse(file);
    if (!loaded) return EXIT_FAILED;
    Output out(STDOUT_FILENO);
    print_tree(loaded->parsed.root, indent, out);
    return finish_output(out);
}

int run_get(const std::vector<PathStep>& path, const std::string& file) {
    const std::optional<Loaded> loaded = load_and_parse(file);
    if (!loaded) return EXIT_FAILED;
    const std::vector<const XMLElement*> found = select(loaded->parsed.root, path);
    if (found.empty()) return EXIT_FAILED;
    Output out(STDOUT_FILENO);
    for (const XMLElement* element : found) {
        out.write(element->value);
        out.write("\n");
    }
    return finish_output(out);
}

int run_stats(const std::string& file) {
    const std::optional<Loaded> loaded = load_and_parse(file);
    if (!loaded) return EXIT_FAILED;
    const XMLElement& root = loaded->parsed.root;
    const std::string_view text = loaded->document.text();
    const TreeStats stats = measure(root);
    const ParseTiming timing = time_parses(text, loaded->parsed.parse_time);
    Output out(STDOUT_FILENO);
    out.write(stats_text(StatsReport{text.size(), stats.elements, stats.max_depth, stats.text_bytes,
                                     path_to(root, stats.widest), stats.widest_children,
                                     timing.median, timing.runs}));
    return finish_output(out);
}

}  // namespace plumex::tool
