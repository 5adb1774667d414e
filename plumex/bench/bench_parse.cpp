// Parse throughput of plumex against other XML parsers, in one run, on four
// generated documents in the subset plumex accepts: a wide one (one root,
// 1 000 000 leaf children), a deep one (10 000 levels), a mixed one of about
// 50 MB, and a data export of small records. Every DOM parser builds its tree
// and frees it inside the timed region; the SAX parser only reports events
// and marks the floor.
//
// Beside the speed, each parser's peak heap use while it parses a document
// and walks the tree is shown per input byte ("peak B/B"): the most bytes it
// held at once, counted by the malloc family below, over the document's size.
//
// Usage: bench_plumex_parse [repetitions] [--keep-heap] [document...]
//   repetitions: runs per parser and document (default 7; the median is shown)
//   document:    wide, deep, mixed or records; all four when none is named
//   --keep-heap: the C allocator keeps freed memory instead of returning it to
//                the system, for every parser alike. Where page faults are
//                costly (virtual machines), this separates parsing from them.
// Large trees live in freshly mapped memory on every run unless the heap is
// kept, so where each page fault is slow the first-touch faults can dominate
// every DOM parser's figure; running with GLIBC_TUNABLES=glibc.malloc.hugetlb=1
// lets the allocator take transparent huge pages instead, for every parser
// alike.
#include <plumex/lib.h>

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
#if defined(PLUMEX_BENCH_EXPAT)
#include <expat.h>
#endif

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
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

struct Document {
    std::string name;
    std::string text;
    std::uint64_t elements = 0;
};

// Appends one indented element holding text, on a line of its own.
void append_leaf(Document& doc, int indent, std::string_view tag, const std::string& value) {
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

Document wide_document() {
    constexpr int CHILDREN = 1'000'000;
    Document doc{"wide", "<root>", 1};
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

Document deep_document() {
    constexpr int LEVELS = 10'000;
    Document doc{"deep", "", LEVELS};
    for (int i = 0; i < LEVELS; ++i) doc.text += "<level>";
    doc.text += "bottom";
    for (int i = 0; i < LEVELS; ++i) doc.text += "</level>";
    return doc;
}

// A catalogue of records with indentation, short and long texts, lists and
// nested lists: the shape of a typical data file.
Document mixed_document() {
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

    Document doc{"mixed", "<catalog>\n", 1};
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
Document records_document() {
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

    Document doc{"records", "<export>\n", 1};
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

// ---------------------------------------------------------------------------
// Parsers. `parse` builds and frees a tree; `count` parses once and counts
// the elements, to check that the parser read the whole document.

struct Parser {
    const char* name;
    std::function<bool(const std::string&)> parse;
    std::function<std::optional<std::uint64_t>(const std::string&)> count;
};

// Counts the elements below and including `root` with an explicit stack.
template <class Node, class Children>
std::uint64_t count_nodes(Node root, Children children) {
    std::uint64_t total = 0;
    std::vector<Node> pending{root};
    while (!pending.empty()) {
        Node node = pending.back();
        pending.pop_back();
        ++total;
        children(node, pending);
    }
    return total;
}

// The cost of the public types alone: a tree of the same layout as
// plumex::XMLElement (two strings and a Vector of children), built in the
// parser's order with exactly sized children arrays from an element list
// made beforehand, then destroyed. No tokenizing and no state machine: the
// part of plumex's time that its tree types fix, whatever the parser does.
struct FloorNode {
    std::string tag_name;
    std::string value;
    [[no_unique_address]] std::monostate parent;
    plumex::Vector<FloorNode> children;

    FloorNode(std::string_view name, std::string_view text, std::vector<FloorNode>&& nodes)
        : tag_name(name), value(text), children(std::move(nodes)) {}
};

// A document's elements in the order their closing tags come (children
// before parents), each with its number of children; views into `tree`.
struct ElementList {
    plumex::XMLElement tree;
    struct Entry {
        std::string_view name;
        std::string_view value;
        std::size_t child_count;
    };
    std::vector<Entry> closing_order;
};

const ElementList& element_list(const std::string& text) {
    static std::map<const char*, ElementList> lists;
    auto found = lists.find(text.data());
    if (found != lists.end()) return found->second;
    ElementList list{*plumex::parse_xml_from_text(text), {}};
    // Pre-order with children reversed, then reversed: children before parents.
    std::vector<const plumex::XMLElement*> pending{&list.tree};
    while (!pending.empty()) {
        const plumex::XMLElement* element = pending.back();
        pending.pop_back();
        list.closing_order.push_back(
            {element->tag_name, element->value, element->children.data.size()});
        for (const plumex::XMLElement& child : element->children.data) pending.push_back(&child);
    }
    std::reverse(list.closing_order.begin(), list.closing_order.end());
    return lists.emplace(text.data(), std::move(list)).first->second;
}

// Builds and frees the floor tree of `text`; the number of elements built.
std::uint64_t build_floor_tree(const std::string& text) {
    const ElementList& list = element_list(text);
    std::vector<const ElementList::Entry*> completed;
    std::vector<std::vector<FloorNode>> children_arrays;
    for (const ElementList::Entry& entry : list.closing_order) {
        std::vector<FloorNode> children;
        if (entry.child_count > 0) {
            children.reserve(entry.child_count);
            std::size_t with_children = 0;
            for (std::size_t i = completed.size() - entry.child_count; i < completed.size(); ++i) {
                if (completed[i]->child_count > 0) ++with_children;
            }
            auto array = children_arrays.end() - static_cast<std::ptrdiff_t>(with_children);
            for (std::size_t i = completed.size() - entry.child_count; i < completed.size(); ++i) {
                const ElementList::Entry* child = completed[i];
                children.emplace_back(
                    child->name, child->value,
                    child->child_count > 0 ? std::move(*array++) : std::vector<FloorNode>());
            }
            completed.resize(completed.size() - entry.child_count);
            children_arrays.resize(children_arrays.size() - with_children);
            children_arrays.push_back(std::move(children));
        }
        completed.push_back(&entry);
    }
    const FloorNode root(completed.back()->name, completed.back()->value,
                         completed.back()->child_count > 0 ? std::move(children_arrays.back())
                                                           : std::vector<FloorNode>());
    return list.closing_order.size();
}

std::vector<Parser> parsers() {
    std::vector<Parser> list;
    list.push_back(
        {"plumex",
         [](const std::string& text) { return plumex::parse_xml_from_text(text).has_value(); },
         [](const std::string& text) -> std::optional<std::uint64_t> {
             plumex::ParseResult root = plumex::parse_xml_from_text(text);
             if (!root) return std::nullopt;
             return count_nodes(static_cast<const plumex::XMLElement*>(&*root),
                                [](const plumex::XMLElement* e, auto& pending) {
                                    for (const auto& child : e->children.data)
                                        pending.push_back(&child);
                                });
         }});
    list.push_back({"types floor",
                    [](const std::string& text) { return build_floor_tree(text) > 0; },
                    [](const std::string& text) -> std::optional<std::uint64_t> {
                        return build_floor_tree(text);
                    }});
#if defined(PLUMEX_BENCH_PUGIXML)
    list.push_back({"pugixml",
                    [](const std::string& text) {
                        pugi::xml_document doc;
                        return static_cast<bool>(doc.load_buffer(text.data(), text.size()));
                    },
                    [](const std::string& text) -> std::optional<std::uint64_t> {
                        pugi::xml_document doc;
                        if (!doc.load_buffer(text.data(), text.size())) return std::nullopt;
                        return count_nodes(
                            doc.document_element(), [](pugi::xml_node n, auto& pending) {
                                for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
                                    if (c.type() == pugi::node_element) pending.push_back(c);
                                }
                            });
                    }});
#endif
#if defined(PLUMEX_BENCH_RAPIDXML)
    // Parses in place, so each parse works on its own copy of the text.
    list.push_back({"RapidXML",
                    [](const std::string& text) {
                        std::vector<char> buffer(text.begin(), text.end());
                        buffer.push_back('\0');
                        rapidxml::xml_document<> doc;
                        try {
                            doc.parse<0>(buffer.data());
                        } catch (const rapidxml::parse_error&) {
                            return false;
                        }
                        return doc.first_node() != nullptr;
                    },
                    [](const std::string& text) -> std::optional<std::uint64_t> {
                        std::vector<char> buffer(text.begin(), text.end());
                        buffer.push_back('\0');
                        rapidxml::xml_document<> doc;
                        try {
                            doc.parse<0>(buffer.data());
                        } catch (const rapidxml::parse_error&) {
                            return std::nullopt;
                        }
                        return count_nodes(
                            doc.first_node(), [](rapidxml::xml_node<>* n, auto& pending) {
                                for (auto* c = n->first_node(); c; c = c->next_sibling()) {
                                    if (c->type() == rapidxml::node_element) pending.push_back(c);
                                }
                            });
                    }});
#endif
#if defined(PLUMEX_BENCH_TINYXML2)
    list.push_back(
        {"TinyXML-2",
         [](const std::string& text) {
             tinyxml2::XMLDocument doc;
             return doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
         },
         [](const std::string& text) -> std::optional<std::uint64_t> {
             tinyxml2::XMLDocument doc;
             if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
             return count_nodes(doc.RootElement(), [](tinyxml2::XMLElement* n, auto& pending) {
                 for (auto* c = n->FirstChildElement(); c; c = c->NextSiblingElement()) {
                     pending.push_back(c);
                 }
             });
         }});
#endif
#if defined(PLUMEX_BENCH_LIBXML2)
    // XML_PARSE_HUGE lifts the default nesting limit of 256 levels.
    list.push_back(
        {"libxml2",
         [](const std::string& text) {
             xmlDocPtr doc = xmlReadMemory(
                 text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                 XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
             if (!doc) return false;
             xmlFreeDoc(doc);
             return true;
         },
         [](const std::string& text) -> std::optional<std::uint64_t> {
             xmlDocPtr doc = xmlReadMemory(
                 text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                 XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
             if (!doc) return std::nullopt;
             std::uint64_t n =
                 count_nodes(xmlDocGetRootElement(doc), [](xmlNodePtr node, auto& pending) {
                     for (xmlNodePtr c = node->children; c; c = c->next) {
                         if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
                     }
                 });
             xmlFreeDoc(doc);
             return n;
         }});
#endif
#if defined(PLUMEX_BENCH_EXPAT)
    // Events only, no tree: the floor for reading the bytes.
    list.push_back(
        {"Expat (SAX)",
         [](const std::string& text) {
             XML_Parser parser = XML_ParserCreate(nullptr);
             const bool ok =
                 XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
             XML_ParserFree(parser);
             return ok;
         },
         [](const std::string& text) -> std::optional<std::uint64_t> {
             std::uint64_t elements = 0;
             XML_Parser parser = XML_ParserCreate(nullptr);
             XML_SetUserData(parser, &elements);
             XML_SetStartElementHandler(parser, [](void* data, const XML_Char*, const XML_Char**) {
                 ++*static_cast<std::uint64_t*>(data);
             });
             const bool ok =
                 XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
             XML_ParserFree(parser);
             if (!ok) return std::nullopt;
             return elements;
         }});
#endif
    return list;
}

// ---------------------------------------------------------------------------
// Measurement

using Clock = std::chrono::steady_clock;

// MB/s of one run that parses the document often enough to cover at least
// `MIN_BYTES`; absent when a parse fails.
std::optional<double> time_one_run(const Parser& parser, const Document& doc) {
    constexpr std::size_t MIN_BYTES = 20'000'000;
    const std::size_t rounds = std::max<std::size_t>(1, MIN_BYTES / doc.text.size());
    const auto start = Clock::now();
    for (std::size_t i = 0; i < rounds; ++i) {
        if (!parser.parse(doc.text)) return std::nullopt;
    }
    const std::chrono::duration<double> seconds = Clock::now() - start;
    return static_cast<double>(doc.text.size() * rounds) / 1e6 / seconds.count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One parser's figures for one document.
struct Row {
    const Parser* parser;
    double peak_per_byte;
    std::vector<double> speeds;  // MB/s, one per round
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is measured
    int repetitions = 7;
    bool keep_heap = false;
    std::vector<std::string> only;  // document names to run; all when empty
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-heap") == 0) {
            keep_heap = true;
        } else if (argv[i][0] < '0' || argv[i][0] > '9') {
            only.emplace_back(argv[i]);
        } else {
            repetitions = std::max(1, std::atoi(argv[i]));
        }
    }
    if (keep_heap) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    std::printf("plumex parse throughput: median of %d runs, %u cores, heap %s\n", repetitions,
                std::thread::hardware_concurrency(),
                keep_heap ? "kept (--keep-heap)" : "as the allocator decides");
    std::printf(
        "MB/s = median over the rounds; ratio = median over the rounds of plumex MB/s / parser "
        "MB/s\n");
    std::printf("(above 1: plumex is faster); every round runs each parser once, in turn\n");
    std::printf(
        "peak B/B = most heap bytes held at once while parsing and walking, per input byte\n\n");

    const std::vector<Parser> list = parsers();
    std::vector<Document> documents;
    documents.push_back(wide_document());
    documents.push_back(deep_document());
    documents.push_back(mixed_document());
    documents.push_back(records_document());
    if (!only.empty()) {
        std::erase_if(documents, [&](const Document& doc) {
            return std::find(only.begin(), only.end(), doc.name) == only.end();
        });
    }

    // The floor's element lists are made once, outside every measurement.
    for (const Document& doc : documents) element_list(doc.text);

    int status = 0;
    for (const Document& doc : documents) {
        std::printf("%-6s %8.2f MB, %9llu elements\n", doc.name.c_str(),
                    static_cast<double>(doc.text.size()) / 1e6,
                    static_cast<unsigned long long>(doc.elements));
        std::printf("  %-12s %10s %8s %10s\n", "parser", "MB/s", "ratio", "peak B/B");
        std::vector<Row> rows;
        for (const Parser& parser : list) {
            heap_count = HeapCount{true, 0, 0};
            const std::optional<std::uint64_t> counted = parser.count(doc.text);
            heap_count.on = false;
            if (!counted) {
                std::printf("  %-12s %10s %8s %10s\n", parser.name, "fails", "-", "-");
                continue;
            }
            if (*counted != doc.elements) {
                std::printf("  %-12s read %llu elements, expected %llu\n", parser.name,
                            static_cast<unsigned long long>(*counted),
                            static_cast<unsigned long long>(doc.elements));
                status = 1;
                continue;
            }
            rows.push_back(
                {&parser,
                 static_cast<double>(heap_count.peak) / static_cast<double>(doc.text.size()),
                 {}});
        }
        // Round by round, every parser once, so that a change in the machine's
        // load reaches all parsers alike instead of the one measured then.
        for (int round = 0; round < repetitions; ++round) {
            for (Row& row : rows) {
                if (row.failed) continue;
                const std::optional<double> speed = time_one_run(*row.parser, doc);
                row.failed = !speed;
                if (speed) row.speeds.push_back(*speed);
            }
        }
        const Row* ours = nullptr;
        for (const Row& row : rows) {
            if (std::string_view(row.parser->name) == "plumex" && !row.failed) ours = &row;
        }
        for (const Row& row : rows) {
            if (row.failed) {
                std::printf("  %-12s %10s %8s %10.2f\n", row.parser->name, "fails", "-",
                            row.peak_per_byte);
                continue;
            }
            if (ours == nullptr) {
                std::printf("  %-12s %10.1f %8s %10.2f\n", row.parser->name, median(row.speeds),
                            "-", row.peak_per_byte);
                continue;
            }
            std::vector<double> ratios;
            for (std::size_t i = 0; i < row.speeds.size(); ++i)
                ratios.push_back(ours->speeds[i] / row.speeds[i]);
            std::printf("  %-12s %10.1f %8.2f %10.2f\n", row.parser->name, median(row.speeds),
                        median(ratios), row.peak_per_byte);
        }
        std::printf("\n");
    }
    return status;
}
