#include "xml_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <console/progress.h>
#include <console/signals.h>
#include <console/tool.h>
#include <plumex/document.h>

#include "commands.h"
#include "input.h"
#include "location.h"
#include "output.h"
#include "printer.h"
#include "stats.h"

namespace plumex::tool {

namespace {

using console::EXIT_FAILED;
using console::EXIT_OK;
using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_BLOCK = 256 * 1024;
// Work shorter than this shows no progress line at all.
constexpr std::chrono::seconds PROGRESS_AFTER{1};

std::string display_name(const std::string& file) {
    return file == STDIN_NAME ? console::input_name(file) : printable(file);
}

// Reports `error` about the input `name` on standard error, in the form the
// check of every command uses.
void report_error(const std::string& name, const ParseError& error) {
    switch (error.kind) {
        case ParseError::Kind::READ_FAILED:
            console::report(name, "cannot read: " + error.message);
            return;
        case ParseError::Kind::CHANGED_WHILE_READ:
            console::report(name, "changed while being read");
            return;
        default:
            break;
    }
    if (error.line == 0) {
        console::report(name, printable(error.message));
    } else {
        console::report(
            name + ":" + std::to_string(error.line) + ":" + std::to_string(error.column),
            printable(error.message));
    }
}

ParseError read_error(std::string message) {
    ParseError error;
    error.kind = ParseError::Kind::READ_FAILED;
    error.message = std::move(message);
    return error;
}

// The failure of reading an input, in the form report_error shows.
ParseError input_error(const internal::InputFailure& failure) {
    ParseError error = read_error(input_reason(failure));
    if (failure.kind == internal::InputFailure::Kind::CHANGED)
        error.kind = ParseError::Kind::CHANGED_WHILE_READ;
    return error;
}

// The progress line of reading a large file, drawn only once the work has
// taken more than PROGRESS_AFTER.
class ReadProgress {
public:
    ReadProgress(std::string verb, std::uint64_t total) : verb_(std::move(verb)), total_(total) {}
    ~ReadProgress() {
        if (line_) line_->clear();
    }
    void update(std::uint64_t done) {
        if (!line_) {
            if (Clock::now() - start_ < PROGRESS_AFTER) return;
            line_.emplace(verb_, total_ >> 20, "MiB");
        }
        line_->update(done >> 20);
    }

private:
    std::string verb_;
    std::uint64_t total_;
    Clock::time_point start_ = Clock::now();
    std::optional<console::Progress> line_;
};

// The whole content of `file`, at most MAX_DOCUMENT_BYTES.
std::expected<internal::Bytes, ParseError> read_whole(const std::string& file) {
    std::expected<internal::FileInput, internal::InputFailure> input = open_input(file);
    if (!input) return std::unexpected(input_error(input.error()));
    ReadProgress progress("reading", input->size());
    const auto update = [](void* context, std::uint64_t done) {
        static_cast<ReadProgress*>(context)->update(done);
    };
    std::expected<internal::Bytes, internal::InputFailure> bytes;
    try {
        bytes = internal::read_whole(*input, MAX_DOCUMENT_BYTES,
                                     input->regular() ? +update : nullptr, &progress);
    } catch (const std::bad_alloc&) {
        return std::unexpected(read_error(console::reason(ENOMEM)));
    }
    if (!bytes) return std::unexpected(input_error(bytes.error()));
    return std::move(*bytes);
}

std::string_view text_of(const internal::Bytes& bytes) {
    return {bytes.data.get(), bytes.size};
}

// Reads and parses `file`; reports a failure on standard error.
std::optional<plumex::Document> load_document(const std::string& file) {
    std::expected<internal::Bytes, ParseError> bytes = read_whole(file);
    if (!bytes) {
        report_error(display_name(file), bytes.error());
        return std::nullopt;
    }
    std::expected<plumex::Document, ParseError> document = plumex::Document::parse(text_of(*bytes));
    if (!document) {
        report_error(display_name(file), document.error());
        return std::nullopt;
    }
    return std::move(*document);
}

std::expected<void, ParseError> check_one(const std::string& file) {
    std::expected<internal::FileInput, internal::InputFailure> input = open_input(file);
    if (!input) return std::unexpected(input_error(input.error()));
    Checker checker;
    const auto buffer = std::make_unique<char[]>(READ_BLOCK);
    ReadProgress progress("checking", input->size());
    for (;;) {
        const std::expected<std::size_t, internal::InputFailure> got =
            input->read(buffer.get(), READ_BLOCK);
        if (!got) return std::unexpected(input_error(got.error()));
        if (*got == 0) break;
        if (input->regular()) progress.update(input->total());
        std::expected<void, ParseError> fed = checker.feed(std::string_view(buffer.get(), *got));
        if (!fed) {
            // A document cut short while read may look malformed; the change
            // is the real reason.
            if (input->regular() && !input->still_as_opened())
                return std::unexpected(input_error({internal::InputFailure::Kind::CHANGED, 0}));
            return fed;
        }
    }
    if (!input->unchanged())
        return std::unexpected(input_error({internal::InputFailure::Kind::CHANGED, 0}));
    return checker.finish();
}

// ---------------------------------------------------------------------------
// Writing a document back as XML.

// Writes `text` with each byte that `entity_for` names replaced by that
// entity.
template <typename EntityFor>
void write_escaped(Output& out, std::string_view text, EntityFor entity_for) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* const entity = entity_for(text[i]);
        if (entity == nullptr) continue;
        out.write(text.substr(from, i - from));
        out.write(entity);
        from = i + 1;
    }
    out.write(text.substr(from));
}

void write_escaped_text(Output& out, std::string_view text) {
    write_escaped(out, text, [](char byte) -> const char* {
        switch (byte) {
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            case '>':  // `]]>` may not stand in text
                return "&gt;";
            case '\r':  // a carriage return would be read back as a line feed
                return "&#13;";
            default:
                return nullptr;
        }
    });
}

// Attribute values are normalised when read: tabs, line ends and carriage
// returns written as themselves would come back as spaces.
void write_escaped_value(Output& out, std::string_view value) {
    write_escaped(out, value, [](char byte) -> const char* {
        switch (byte) {
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            case '"':
                return "&quot;";
            case '\t':
                return "&#9;";
            case '\n':
                return "&#10;";
            case '\r':
                return "&#13;";
            default:
                return nullptr;
        }
    });
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Whether `element` may be laid out one child a line: it has child elements
// and no text but whitespace between them, so indenting adds only
// whitespace that reading it back drops again.
bool indentable(const Element& element) {
    if (!element.has_children()) return false;
    for (const Content item : element.content()) {
        if (item.is_text() && !is_blank(item.text())) return false;
    }
    return true;
}

void write_indent(Output& out, std::size_t level, std::size_t indent) {
    out.write("\n");
    out.repeat(' ', std::min(level, MAX_INDENTED_LEVELS) * indent);
}

// Writes `element`'s open tag, or its whole empty-element tag; true when
// its content and closing tag are still to come.
bool write_start(Output& out, const Element& element) {
    out.write("<");
    out.write(element.name());
    for (const Attribute attribute : element.attributes()) {
        out.write(" ");
        out.write(attribute.name);
        out.write("=\"");
        write_escaped_value(out, attribute.value);
        out.write("\"");
    }
    const ContentRange content = element.content();
    if (content.begin() == content.end()) {
        out.write("/>");
        return false;
    }
    out.write(">");
    return true;
}

// An element whose content is being written.
struct PrintFrame {
    Element element;
    ContentRange::iterator next;
    ContentRange::iterator end;
    bool indented;  // one child a line, whitespace text left out
};

// Writes `root` and its subtree, starting at `level`. Depth-first over an
// explicit stack. Loop invariant: `open` holds, outermost first, the
// elements whose open tag is written and whose closing tag is not; each
// frame's content before `next` is written completely. Inside an element
// that cannot be indented nothing is indented, since any whitespace added
// there would become text.
void write_subtree(Output& out, const Element& root, std::size_t level, std::size_t indent) {
    std::vector<PrintFrame> open;
    const auto start = [&](const Element& element, bool inside_text) {
        if (!write_start(out, element)) return;
        const ContentRange content = element.content();
        open.push_back(PrintFrame{element, content.begin(), content.end(),
                                  !inside_text && indentable(element)});
    };
    start(root, false);
    while (!open.empty() && !out.failed()) {
        PrintFrame& frame = open.back();
        if (frame.next == frame.end) {
            if (frame.indented) write_indent(out, level + open.size() - 1, indent);
            out.write("</");
            out.write(frame.element.name());
            out.write(">");
            open.pop_back();
            continue;
        }
        const Content item = *frame.next++;
        if (item.is_text()) {
            if (!frame.indented) write_escaped_text(out, item.text());
            continue;
        }
        const bool indented = frame.indented;
        if (indented) write_indent(out, level + open.size(), indent);
        start(item.element(), !indented);
    }
}

// ---------------------------------------------------------------------------
// Paths and figures.

bool matches(const PathStep& step, const Element& element) {
    return step.any_name || element.name() == step.name;
}

// Level by level, as the compact form's select does: what one step reaches
// is in document order, so its matching children are too.
std::vector<Element> select(const Element& root, const std::vector<PathStep>& steps) {
    std::vector<Element> reached;
    if (steps.empty()) return reached;
    if (matches(steps.front(), root) && steps.front().index <= 1) reached.push_back(root);
    std::vector<Element> next;
    for (std::size_t s = 1; s < steps.size() && !reached.empty(); ++s) {
        const PathStep& step = steps[s];
        next.clear();
        for (const Element& parent : reached) {
            std::uint64_t seen = 0;
            for (const Element child : parent.children()) {
                if (!matches(step, child)) continue;
                ++seen;
                if (step.index == 0) {
                    next.push_back(child);
                } else if (seen == step.index) {
                    next.push_back(child);
                    break;
                }
            }
        }
        reached.swap(next);
    }
    return reached;
}

struct Figures {
    std::uint64_t elements = 0;
    std::uint64_t max_depth = 0;
    std::uint64_t text_bytes = 0;
    std::uint64_t widest_children = 0;
    std::vector<Element> widest_path;  // the root down to the widest element
};

struct WalkFrame {
    Element element;
    ChildRange::iterator next;
    ChildRange::iterator end;
};

// One walk with an explicit stack; the widest element is the first in
// document order on a tie.
Figures measure(const Element& root) {
    Figures figures;
    std::vector<WalkFrame> open;
    const auto visit = [&](const Element& element) {
        ++figures.elements;
        figures.text_bytes += element.text().size();
        std::uint64_t children = 0;
        const ChildRange range = element.children();
        for (auto it = range.begin(); it != range.end(); ++it) ++children;
        open.push_back(WalkFrame{element, range.begin(), range.end()});
        figures.max_depth = std::max<std::uint64_t>(figures.max_depth, open.size());
        if (children > figures.widest_children || figures.widest_path.empty()) {
            figures.widest_children = children;
            figures.widest_path.clear();
            for (const WalkFrame& frame : open) figures.widest_path.push_back(frame.element);
        }
    };
    visit(root);
    while (!open.empty()) {
        WalkFrame& frame = open.back();
        if (frame.next == frame.end) {
            open.pop_back();
            continue;
        }
        const Element child = *frame.next++;
        visit(child);
    }
    return figures;
}

// The path `get` reads for the last element of `chain`: names joined by
// `/`, with `[N]` after a name that several siblings share.
std::string path_text(const std::vector<Element>& chain) {
    std::string path;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i > 0) path += '/';
        path += chain[i].name();
        if (i == 0) continue;
        std::uint64_t same = 0;
        std::uint64_t position = 0;
        for (const Element sibling : chain[i - 1].children()) {
            if (sibling.name() != chain[i].name()) continue;
            ++same;
            if (sibling == chain[i]) position = same;
        }
        if (same > 1) path += "[" + std::to_string(position) + "]";
    }
    return path;
}

}  // namespace

int run_xml_check(const std::vector<std::string>& files) {
    int status = EXIT_OK;
    for (const std::string& file : files) {
        const std::expected<void, ParseError> checked = check_one(file);
        if (checked) continue;
        report_error(display_name(file), checked.error());
        status = EXIT_FAILED;
    }
    return status;
}

int run_xml_print(const std::string& file, std::size_t indent, const std::string& output) {
    const std::optional<plumex::Document> document = load_document(file);
    if (!document) return EXIT_FAILED;
    return write_output(output, [&](Output& out) {
        write_subtree(out, document->root(), 0, indent);
        out.write("\n");
    });
}

int run_xml_get(const std::vector<PathStep>& path, const std::string& path_text,
                const std::string& file, const std::string& output) {
    const std::optional<plumex::Document> document = load_document(file);
    if (!document) return EXIT_FAILED;
    const std::vector<Element> found = select(document->root(), path);
    if (found.empty()) return report_no_match(file, path_text);
    return write_output(output, [&](Output& out) {
        for (const Element& element : found) {
            // An element without text would be a blank line: it is shown as
            // XML, as one with child elements is.
            std::string text = element.has_children() ? std::string() : element.text();
            if (text.empty()) {
                write_subtree(out, element, 0, 2);
            } else {
                out.write(text);
            }
            out.write("\n");
        }
    });
}

int run_xml_stats(const std::string& file, const std::string& output) {
    std::expected<internal::Bytes, ParseError> bytes = read_whole(file);
    if (!bytes) {
        report_error(display_name(file), bytes.error());
        return EXIT_FAILED;
    }
    const std::string_view text = text_of(*bytes);
    // A parse of a small document is too short to time once, so it is
    // repeated, one document alive at a time, until the runs add up to the
    // budget; the median is shown.
    constexpr std::size_t MAX_TIMED_PARSES = 9;
    constexpr std::chrono::milliseconds TIMING_BUDGET{100};
    std::vector<Clock::duration> times;
    Clock::duration total{};
    std::optional<plumex::Document> document;
    while (times.empty() || (times.size() < MAX_TIMED_PARSES && total < TIMING_BUDGET)) {
        document.reset();
        const auto start = Clock::now();
        std::expected<plumex::Document, ParseError> parsed = plumex::Document::parse(text);
        const auto time = Clock::now() - start;
        if (!parsed) {
            report_error(display_name(file), parsed.error());
            return EXIT_FAILED;
        }
        document = std::move(*parsed);
        times.push_back(time);
        total += time;
    }
    const Figures figures = measure(document->root());
    return write_output(output, [&](Output& out) {
        out.write(
            stats_text(StatsReport{text.size(), figures.elements, figures.max_depth,
                                   figures.text_bytes, path_text(figures.widest_path),
                                   figures.widest_children, median_time(times), times.size()}));
    });
}

}  // namespace plumex::tool
