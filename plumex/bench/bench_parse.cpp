// Parse throughput of plumex against other XML parsers, in one run, on three
// generated documents in the subset plumex accepts: a wide one (one root,
// 1 000 000 leaf children), a deep one (10 000 levels) and a mixed one of
// about 50 MB. Every DOM parser builds its tree and frees it inside the timed
// region; the SAX parser only reports events and marks the floor.
//
// Usage: bench_plumex_parse [repetitions] [--keep-heap]
//   repetitions: runs per parser and document (default 7; the median is shown)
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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Documents

struct Document {
    std::string name;
    std::string text;
    std::uint64_t elements = 0;
};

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
        doc.text.append(static_cast<std::size_t>(indent), ' ');
        doc.text += '<';
        doc.text += tag;
        doc.text += '>';
        doc.text += value;
        doc.text += "</";
        doc.text += tag;
        doc.text += ">\n";
        ++doc.elements;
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

// Median MB/s over `repetitions` runs; each run parses the document often
// enough to cover at least `MIN_BYTES`.
std::optional<double> measure(const Parser& parser, const Document& doc, int repetitions) {
    constexpr std::size_t MIN_BYTES = 20'000'000;
    const std::size_t rounds = std::max<std::size_t>(1, MIN_BYTES / doc.text.size());
    std::vector<double> speeds;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < rounds; ++i) {
            if (!parser.parse(doc.text)) return std::nullopt;
        }
        const std::chrono::duration<double> seconds = Clock::now() - start;
        speeds.push_back(static_cast<double>(doc.text.size() * rounds) / 1e6 / seconds.count());
    }
    std::sort(speeds.begin(), speeds.end());
    return speeds[speeds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 7;
    bool keep_heap = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-heap") == 0) {
            keep_heap = true;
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
    std::printf("ratio = plumex MB/s / parser MB/s (above 1: plumex is faster)\n\n");

    const std::vector<Parser> list = parsers();
    std::vector<Document> documents;
    documents.push_back(wide_document());
    documents.push_back(deep_document());
    documents.push_back(mixed_document());

    int status = 0;
    for (const Document& doc : documents) {
        std::printf("%-6s %8.2f MB, %9llu elements\n", doc.name.c_str(),
                    static_cast<double>(doc.text.size()) / 1e6,
                    static_cast<unsigned long long>(doc.elements));
        std::printf("  %-12s %10s %8s\n", "parser", "MB/s", "ratio");
        std::optional<double> ours;
        for (const Parser& parser : list) {
            const std::optional<std::uint64_t> counted = parser.count(doc.text);
            if (!counted) {
                std::printf("  %-12s %10s %8s\n", parser.name, "fails", "-");
                continue;
            }
            if (*counted != doc.elements) {
                std::printf("  %-12s read %llu elements, expected %llu\n", parser.name,
                            static_cast<unsigned long long>(*counted),
                            static_cast<unsigned long long>(doc.elements));
                status = 1;
                continue;
            }
            const std::optional<double> speed = measure(parser, doc, repetitions);
            if (!speed) {
                std::printf("  %-12s %10s %8s\n", parser.name, "fails", "-");
                continue;
            }
            if (std::string_view(parser.name) == "plumex") ours = speed;
            if (ours) {
                std::printf("  %-12s %10.1f %8.2f\n", parser.name, *speed, *ours / *speed);
            } else {
                std::printf("  %-12s %10.1f %8s\n", parser.name, *speed, "-");
            }
        }
        std::printf("\n");
    }
    return status;
}
