// Parse speed of plumex::Document against the XML parsers a user would pick
// instead, and against the library's compact parser (parse_xml_from_text),
// in one run on the bench kit, on five generated documents: a wide one (one
// root, 1 000 000 leaf children), a deep one (10 000 levels), a mixed one of
// about 50 MB, a data export of small records, and an attribute-rich one
// with references, empty elements, comments and mixed content (which the
// compact parser does not read). Every subject parses the document, visits
// every element (its name read) and frees its tree inside the timed loop,
// with the default heap.
//
// Beside the time, "peak heap" is each subject's most heap bytes held at
// once while it parses and walks a document, per input byte and per element,
// counted by the malloc family below; Document's copy of the input counts,
// the caller's text does not.
//
// Usage: bench_plumex_parse [Google Benchmark flags] [--json=FILE]
//   e.g. --benchmark_filter=records to time one document.
#include <plumex/document.h>
#include <plumex/lib.h>

#include <testing/bench.h>

#if defined(PLUMEX_BENCH_PUGIXML)
#include <pugixml.hpp>
#endif
#if defined(PLUMEX_BENCH_RAPIDXML)
#include <rapidxml/rapidxml.hpp>
#endif
#if defined(PLUMEX_BENCH_TINYXML2)
#include <tinyxml2.h>
#endif
#if defined(PLUMEX_BENCH_LIBXML2)
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Peak heap use. The malloc family is replaced for the whole program (the
// peers' shared libraries included) by thin wrappers over the C library's own
// functions; while a measurement is on, they count the usable size of every
// block held and remember the most held at once. Off, they only forward.

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

struct HeapCount {
    bool on = false;
    std::int64_t held = 0;  // may dip below zero when blocks from before are freed
    std::int64_t peak = 0;
};
HeapCount heap_count;

void note_taken(void* block) noexcept {
    if (!heap_count.on || block == nullptr) return;
    heap_count.held += static_cast<std::int64_t>(malloc_usable_size(block));
    heap_count.peak = std::max(heap_count.peak, heap_count.held);
}

void note_given_back(void* block) noexcept {
    if (!heap_count.on || block == nullptr) return;
    heap_count.held -= static_cast<std::int64_t>(malloc_usable_size(block));
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    note_taken(block);
    return block;
}
void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    note_taken(block);
    return block;
}
void* realloc(void* block, std::size_t size) {
    note_given_back(block);
    void* moved = __libc_realloc(block, size);
    note_taken(moved != nullptr ? moved : (size == 0 ? nullptr : block));
    return moved;
}
void free(void* block) {
    note_given_back(block);
    __libc_free(block);
}
void* memalign(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    note_taken(block);
    return block;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}
}

namespace {

// ---------------------------------------------------------------------------
// Documents

struct Doc {
    std::string name;
    std::string text;
    std::uint64_t elements = 0;
};

// Appends one indented element holding text, on a line of its own.
void append_leaf(Doc& doc, int indent, std::string_view tag, const std::string& value) {
    doc.text.append(static_cast<std::size_t>(indent), ' ');
    doc.text += '<';
    doc.text += tag;
    doc.text += '>';
    doc.text += value;
    doc.text += "</";
    doc.text += tag;
    doc.text += ">\n";
    ++doc.elements;
}

Doc wide_document() {
    constexpr int CHILDREN = 1'000'000;
    Doc doc{"wide", "<root>", 1};
    doc.text.reserve(static_cast<std::size_t>(CHILDREN) * 32);
    for (int i = 0; i < CHILDREN; ++i) {
        doc.text += "\n  <item>value ";
        doc.text += std::to_string(i);
        doc.text += "</item>";
    }
    doc.text += "\n</root>\n";
    doc.elements += CHILDREN;
    return doc;
}

Doc deep_document() {
    constexpr int LEVELS = 10'000;
    Doc doc{"deep", "", LEVELS};
    for (int i = 0; i < LEVELS; ++i) doc.text += "<level>";
    doc.text += "bottom";
    for (int i = 0; i < LEVELS; ++i) doc.text += "</level>";
    return doc;
}

// A catalogue of records with indentation, short and long texts, lists and
// nested lists: the shape of a typical data file.
Doc mixed_document() {
    constexpr std::size_t TARGET_SIZE = 50'000'000;
    static constexpr std::array<std::string_view, 24> WORDS{
        "alpha",  "river",  "stone",   "quiet",  "orbit",  "lantern", "maple",  "copper",
        "delta",  "harbor", "pixel",   "velvet", "summit", "meadow",  "signal", "timber",
        "cobalt", "ember",  "glacier", "nectar", "prism",  "saffron", "tundra", "zephyr"};
    std::mt19937 random(20240611);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto sentence = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i) out += ' ';
            out += WORDS[static_cast<std::size_t>(pick(0, static_cast<int>(WORDS.size()) - 1))];
        }
        return out;
    };

    Doc doc{"mixed", "<catalog>\n", 1};
    doc.text.reserve(TARGET_SIZE + 4096);
    auto leaf = [&](int indent, std::string_view tag, const std::string& value) {
        append_leaf(doc, indent, tag, value);
    };
    auto open = [&](int indent, std::string_view tag) {
        doc.text.append(static_cast<std::size_t>(indent), ' ');
        doc.text += '<';
        doc.text += tag;
        doc.text += ">\n";
        ++doc.elements;
    };
    auto close = [&](int indent, std::string_view tag) {
        doc.text.append(static_cast<std::size_t>(indent), ' ');
        doc.text += "</";
        doc.text += tag;
        doc.text += ">\n";
    };

    for (int id = 0; doc.text.size() < TARGET_SIZE; ++id) {
        open(2, "book");
        leaf(4, "id", std::to_string(id));
        leaf(4, "title", sentence(pick(2, 6)));
        open(4, "authors");
        for (int a = pick(1, 3); a > 0; --a) leaf(6, "author", sentence(2));
        close(4, "authors");
        leaf(4, "year", std::to_string(pick(1900, 2024)));
        leaf(4, "price", std::to_string(pick(1, 99)) + "." + std::to_string(pick(10, 99)));
        open(4, "tags");
        for (int t = pick(1, 4); t > 0; --t) leaf(6, "tag", sentence(1));
        close(4, "tags");
        leaf(4, "description", sentence(pick(8, 60)));
        open(4, "chapters");
        for (int c = pick(1, 6); c > 0; --c) {
            open(6, "chapter");
            leaf(8, "number", std::to_string(c));
            leaf(8, "name", sentence(pick(1, 4)));
            leaf(8, "pages", std::to_string(pick(3, 40)));
            close(6, "chapter");
        }
        close(4, "chapters");
        close(2, "book");
    }
    doc.text += "</catalog>\n";
    return doc;
}

// An export of many small records, each with 3 to 8 fields of text, numbers
// and dates, one field a line: the shape of data dumped from a table.
Doc records_document() {
    constexpr std::size_t TARGET_SIZE = 30'000'000;
    static constexpr std::array<std::string_view, 12> NAMES{"Avery",   "Blake",  "Casey",  "Devon",
                                                            "Emery",   "Finley", "Harper", "Jordan",
                                                            "Kendall", "Morgan", "Quinn",  "Rowan"};
    static constexpr std::array<std::string_view, 8> CITIES{"Northfield", "Lakeside",  "Riverton",
                                                            "Ashford",    "Brookvale", "Elmstead",
                                                            "Fairhaven",  "Glenmoor"};
    std::mt19937 random(20250101);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto two_digits = [](int n) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%02d", n);
        return std::string(digits);
    };

    Doc doc{"records", "<export>\n", 1};
    doc.text.reserve(TARGET_SIZE + 4096);
    auto field = [&](std::string_view tag, const std::string& value) {
        append_leaf(doc, 4, tag, value);
    };
    // The fields a record may carry, in the order it carries them; a record
    // takes the first three and a random number of the others.
    const std::array<std::function<void()>, 8> fields{
        [&] { field("id", std::to_string(pick(1, 9'999'999))); },
        [&] {
            field("created", std::to_string(pick(2000, 2025)) + "-" + two_digits(pick(1, 12)) +
                                 "-" + two_digits(pick(1, 28)) + "T" + two_digits(pick(0, 23)) +
                                 ":" + two_digits(pick(0, 59)) + ":" + two_digits(pick(0, 59)) +
                                 "Z");
        },
        [&] {
            field("name", std::string(NAMES[static_cast<std::size_t>(pick(0, 11))]) + " " +
                              std::string(NAMES[static_cast<std::size_t>(pick(0, 11))]));
        },
        [&] { field("amount", std::to_string(pick(0, 99'999)) + "." + two_digits(pick(0, 99))); },
        [&] { field("city", std::string(CITIES[static_cast<std::size_t>(pick(0, 7))])); },
        [&] { field("active", pick(0, 1) != 0 ? "true" : "false"); },
        [&] { field("email", "user" + std::to_string(pick(1, 999'999)) + "@example.org"); },
        [&] {
            field("note",
                  "order " + std::to_string(pick(1, 99'999)) + " shipped to the main warehouse");
        },
    };
    while (doc.text.size() < TARGET_SIZE) {
        doc.text += "  <record>\n";
        ++doc.elements;
        const int count = pick(3, 8);
        for (int f = 0; f < count; ++f) fields[static_cast<std::size_t>(f)]();
        doc.text += "  </record>\n";
    }
    doc.text += "</export>\n";
    return doc;
}

// Attribute-rich: items with five attributes (references in their values),
// empty elements, now and then a comment, mixed content with character and
// entity references.
Doc attributes_document() {
    constexpr std::size_t TARGET_SIZE = 30'000'000;
    std::mt19937 random(20260101);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    Doc doc{"attributes",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- inventory -->\n<inventory>\n", 1};
    doc.text.reserve(TARGET_SIZE + 4096);
    while (doc.text.size() < TARGET_SIZE) {
        doc.text += "  <item id=\"" + std::to_string(pick(1, 9'999'999)) + "\" type=\"" +
                    (pick(0, 1) ? "book" : "tool") + "\" price=\"" + std::to_string(pick(1, 999)) +
                    "." + std::to_string(pick(10, 99)) + "\" available='" +
                    (pick(0, 1) ? "true" : "false") + "' note=\"size &lt; " +
                    std::to_string(pick(1, 99)) + " &amp; fits\">\n";
        doc.text +=
            "    <name lang=\"en\">Widget &#233; " + std::to_string(pick(1, 999)) + "</name>\n";
        doc.text += "    <flag set=\"1\"/><flag/>\n";
        if (pick(0, 3) == 0) doc.text += "    <!-- checked by hand -->\n";
        doc.text +=
            "    <desc>A <b>bold</b> and <i>quiet</i> text, &quot;quoted&quot; &amp; "
            "plain.</desc>\n";
        doc.text += "  </item>\n";
        doc.elements += 7;
    }
    doc.text += "</inventory>\n";
    return doc;
}

// ---------------------------------------------------------------------------
// Subjects. Each parses a document, visits every element in document order
// the cheapest way its tree allows, reading its name, and frees its tree; it
// returns the elements visited, or nothing when the parse fails.

using Run = std::function<std::optional<std::uint64_t>(const std::string&)>;

struct Subject {
    std::string name;
    Run run;
};

// Visits every element below and including `root` in document order, by
// the links each tree has (first child, next sibling, parent): no stack.
template <class Node, class First, class Next, class Parent, class Visit>
std::uint64_t walk(Node root, First first_child, Next next_sibling, Parent parent, Visit visit) {
    std::uint64_t total = 0;
    Node node = root;
    while (node) {
        total += visit(node);
        if (Node child = first_child(node)) {
            node = child;
            continue;
        }
        while (node && node != root && !next_sibling(node)) node = parent(node);
        node = node && node != root ? next_sibling(node) : Node();
    }
    return total;
}

std::optional<std::uint64_t> run_document(const std::string& text) {
    const auto document = plumex::Document::parse(text);
    if (!document) return std::nullopt;
    std::uint64_t total = 0, names = 0;
    for (plumex::Element element : document->elements()) {
        names += element.name().size();
        ++total;
    }
    benchmark::DoNotOptimize(names);
    return total;
}

std::vector<Subject> peers() {
    std::vector<Subject> list;
    // Its elements know no parent: a stack of child positions, as deep as
    // the document.
    list.push_back(
        {"parse_xml_from_text", [](const std::string& text) -> std::optional<std::uint64_t> {
             plumex::ParseResult root = plumex::parse_xml_from_text(text);
             if (!root) return std::nullopt;
             using Position = std::vector<plumex::XMLElement>::const_iterator;
             std::vector<std::pair<Position, Position>> stack;
             std::uint64_t total = 1;
             benchmark::DoNotOptimize(root->tag_name.size());
             stack.emplace_back(root->children.data.begin(), root->children.data.end());
             while (!stack.empty()) {
                 auto& [next, end] = stack.back();
                 if (next == end) {
                     stack.pop_back();
                     continue;
                 }
                 const plumex::XMLElement& element = *next++;
                 benchmark::DoNotOptimize(element.tag_name.size());
                 ++total;
                 stack.emplace_back(element.children.data.begin(), element.children.data.end());
             }
             return total;
         }});
#if defined(PLUMEX_BENCH_PUGIXML)
    list.push_back({"pugixml", [](const std::string& text) -> std::optional<std::uint64_t> {
                        pugi::xml_document doc;
                        if (!doc.load_buffer(text.data(), text.size())) return std::nullopt;
                        using Node = pugi::xml_node;
                        return walk(
                            doc.document_element(), [](Node n) { return n.first_child(); },
                            [](Node n) { return n.next_sibling(); },
                            [](Node n) { return n.parent(); },
                            [](Node n) -> std::uint64_t {
                                if (n.type() != pugi::node_element) return 0;
                                benchmark::DoNotOptimize(n.name());
                                return 1;
                            });
                    }});
#endif
#if defined(PLUMEX_BENCH_RAPIDXML)
    // Parses in place, so each parse works on its own copy of the text.
    list.push_back({"RapidXML", [](const std::string& text) -> std::optional<std::uint64_t> {
                        std::vector<char> buffer(text.begin(), text.end());
                        buffer.push_back('\0');
                        rapidxml::xml_document<> doc;
                        try {
                            doc.parse<0>(buffer.data());
                        } catch (const rapidxml::parse_error&) {
                            return std::nullopt;
                        }
                        using Node = rapidxml::xml_node<>*;
                        return walk(
                            doc.first_node(), [](Node n) { return n->first_node(); },
                            [](Node n) { return n->next_sibling(); },
                            [](Node n) { return n->parent(); },
                            [](Node n) -> std::uint64_t {
                                if (n->type() != rapidxml::node_element) return 0;
                                benchmark::DoNotOptimize(n->name_size());
                                return 1;
                            });
                    }});
#endif
#if defined(PLUMEX_BENCH_TINYXML2)
    list.push_back(
        {"TinyXML-2", [](const std::string& text) -> std::optional<std::uint64_t> {
             tinyxml2::XMLDocument doc;
             if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
             using Node = tinyxml2::XMLNode*;
             return walk(
                 static_cast<Node>(doc.RootElement()), [](Node n) { return n->FirstChild(); },
                 [](Node n) { return n->NextSibling(); }, [](Node n) { return n->Parent(); },
                 [](Node n) -> std::uint64_t {
                     if (!n->ToElement()) return 0;
                     benchmark::DoNotOptimize(n->Value());
                     return 1;
                 });
         }});
#endif
#if defined(PLUMEX_BENCH_LIBXML2)
    // XML_PARSE_HUGE lifts the default nesting limit of 256 levels.
    list.push_back(
        {"libxml2", [](const std::string& text) -> std::optional<std::uint64_t> {
             xmlDocPtr doc = xmlReadMemory(
                 text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                 XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
             if (!doc) return std::nullopt;
             const std::uint64_t n = walk(
                 xmlDocGetRootElement(doc), [](xmlNodePtr node) { return node->children; },
                 [](xmlNodePtr node) { return node->next; },
                 [](xmlNodePtr node) { return node->parent; },
                 [](xmlNodePtr node) -> std::uint64_t {
                     if (node->type != XML_ELEMENT_NODE) return 0;
                     benchmark::DoNotOptimize(node->name);
                     return 1;
                 });
             xmlFreeDoc(doc);
             return n;
         }});
#endif
    return list;
}

// The most heap bytes `run` holds at once on `text`, and whether it read
// all `elements`.
struct Reading {
    bool complete = false;
    double peak_bytes = 0;
};

Reading measure(const Run& run, const Doc& doc) {
    heap_count = HeapCount{true, 0, 0};
    const std::optional<std::uint64_t> visited = run(doc.text);
    heap_count.on = false;
    return {visited && *visited == doc.elements, static_cast<double>(heap_count.peak)};
}

testkit::bench::Body timed(Run run, const Doc& doc) {
    return [run, &doc](benchmark::State& state) {
        for (auto _ : state) {
            if (!run(doc.text)) {
                state.SkipWithError("the parse failed");
                break;
            }
        }
    };
}

testkit::bench::Body reported(double figure) {
    return [figure](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(figure);
        state.counters[testkit::bench::FIGURE] = figure;
    };
}

void register_document(const Doc& doc) {
    char size[64];
    std::snprintf(size, sizeof size, "%s %.1f MB", doc.name.c_str(),
                  static_cast<double>(doc.text.size()) / 1e6);
    const Reading ours = measure(run_document, doc);
    if (!ours.complete) {
        std::fprintf(stderr, "bench_plumex_parse: Document did not read all of %s\n",
                     doc.name.c_str());
        std::exit(1);
    }
    std::vector<testkit::bench::Peer> timed_peers, heap_peers, element_peers;
    for (const Subject& peer : peers()) {
        // A peer that refuses the document (the compact parser on
        // attributes) or misses elements is left out of it.
        const Reading reading = measure(peer.run, doc);
        if (!reading.complete) continue;
        timed_peers.push_back({peer.name, timed(peer.run, doc)});
        heap_peers.push_back({peer.name, reported(reading.peak_bytes)});
        element_peers.push_back({peer.name, reported(reading.peak_bytes)});
    }
    // A large document takes long enough in one pass.
    const std::int64_t passes = doc.text.size() > 1'000'000 ? 1 : 0;
    testkit::bench::compare({"parse", size, 1, passes}, timed(run_document, doc),
                            std::move(timed_peers));
    testkit::bench::compare(
        {"peak heap", size, static_cast<double>(doc.text.size()), 1, "heap bytes per input byte"},
        reported(ours.peak_bytes), std::move(heap_peers));
    // The same peak per element, the figure a caller sizes a tree by.
    testkit::bench::compare({"peak heap per element", size, static_cast<double>(doc.elements), 1,
                             "heap bytes per element"},
                            reported(ours.peak_bytes), std::move(element_peers));
}

}  // namespace

int main(int argc, char** argv) {
    // The documents live as long as the benchmarks that read them.
    static const std::array<Doc, 5> DOCUMENTS{wide_document(), deep_document(), mixed_document(),
                                              records_document(), attributes_document()};
    for (const Doc& doc : DOCUMENTS) register_document(doc);
    return testkit::bench::run(argc, argv, "plumex::Document");
}
