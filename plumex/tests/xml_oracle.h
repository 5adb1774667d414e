// The same document read by plumex::Document and by libxml2, each written
// out as one canonical listing (elements, attributes in order, decoded text
// with adjacent runs joined), so that a test or a fuzz target compares the
// verdicts and the trees with one string comparison.
#ifndef PLUMEX_TESTS_XML_ORACLE_H
#define PLUMEX_TESTS_XML_ORACLE_H
#include <plumex/document.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumex_test {

// The libxml2 depth limit without its "huge" option; documents deeper than
// this are left out of the comparison.
inline constexpr int ORACLE_MAX_DEPTH = 200;

class Listing {
public:
    void open(std::string_view name) {
        flush();
        out_ += "E ";
        out_ += name;
        out_ += '\n';
    }
    // libxml2 keeps namespace declarations apart from the other attributes,
    // so an element's attributes are listed sorted.
    void attribute(std::string_view name, std::string_view value) {
        std::string line = "A ";
        line += name;
        line += '=';
        std::swap(line, out_);
        escape(value);
        std::swap(line, out_);
        attributes_.push_back(std::move(line));
    }
    void text(std::string_view text) { pending_ += text; }
    void close() {
        flush();
        out_ += "/E\n";
    }
    std::string take() {
        flush();
        return std::move(out_);
    }

private:
    void flush() {
        std::sort(attributes_.begin(), attributes_.end());
        for (const std::string& line : attributes_) out_ += line + '\n';
        attributes_.clear();
        if (pending_.empty()) return;
        out_ += "T ";
        escape(pending_);
        out_ += '\n';
        pending_.clear();
    }
    void escape(std::string_view text) {
        for (char c : text) {
            if (c == '\n')
                out_ += "\\n";
            else if (c == '\\')
                out_ += "\\\\";
            else
                out_ += c;
        }
    }
    std::string out_;
    std::string pending_;
    std::vector<std::string> attributes_;
};

/// list_document: the listing of a parsed Document, walked with a stack.
inline std::string list_document(const plumex::Document& document) {
    Listing listing;
    struct Frame {
        plumex::ContentRange::iterator next, end;
    };
    std::vector<Frame> stack;
    const auto enter = [&](plumex::Element element) {
        listing.open(element.name());
        for (const plumex::Attribute& attribute : element.attributes())
            listing.attribute(attribute.name, attribute.value);
        const plumex::ContentRange content = element.content();
        stack.push_back({content.begin(), content.end()});
    };
    enter(document.root());
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            listing.close();
            stack.pop_back();
            continue;
        }
        const plumex::Content item = *top.next;
        ++top.next;
        if (item.is_text())
            listing.text(item.text());
        else
            enter(item.element());
    }
    return listing.take();
}

/// OracleResult: libxml2's verdict, and its listing when well-formed;
/// `too_deep` when the document passes libxml2's own depth limit;
/// `undeclared_entity` when libxml2 refused a reference to an undeclared
/// entity (general or parameter).
struct OracleResult {
    bool well_formed = false;
    bool too_deep = false;
    bool undeclared_entity = false;
    std::string listing;
};

namespace detail {

inline void silence(void*, const char*, ...) {}

// libxml2 reports through this even with its error output turned off.
inline void note_error(void* context, xmlErrorPtr error) {
    if (error && error->level >= XML_ERR_ERROR && error->code == XML_ERR_UNDECLARED_ENTITY)
        static_cast<OracleResult*>(context)->undeclared_entity = true;
}

inline void list_children(Listing& listing, xmlNode* node, int depth, bool& too_deep);

inline void list_node(Listing& listing, xmlNode* node, int depth, bool& too_deep) {
    if (depth > ORACLE_MAX_DEPTH) {
        too_deep = true;
        return;
    }
    switch (node->type) {
        case XML_ELEMENT_NODE: {
            std::string name;
            if (node->ns && node->ns->prefix) {
                name = reinterpret_cast<const char*>(node->ns->prefix);
                name += ':';
            }
            name += reinterpret_cast<const char*>(node->name);
            listing.open(name);
            // Namespace declarations are attributes in XML 1.0.
            for (xmlNs* ns = node->nsDef; ns; ns = ns->next) {
                std::string attribute = "xmlns";
                if (ns->prefix) {
                    attribute += ':';
                    attribute += reinterpret_cast<const char*>(ns->prefix);
                }
                listing.attribute(attribute,
                                  ns->href ? reinterpret_cast<const char*>(ns->href) : "");
            }
            for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
                std::string attribute_name;
                if (attribute->ns && attribute->ns->prefix) {
                    attribute_name = reinterpret_cast<const char*>(attribute->ns->prefix);
                    attribute_name += ':';
                }
                attribute_name += reinterpret_cast<const char*>(attribute->name);
                xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
                listing.attribute(attribute_name,
                                  value ? reinterpret_cast<const char*>(value) : "");
                xmlFree(value);
            }
            list_children(listing, node->children, depth + 1, too_deep);
            listing.close();
            break;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (node->content) listing.text(reinterpret_cast<const char*>(node->content));
            break;
        case XML_ENTITY_REF_NODE: {
            auto* entity = reinterpret_cast<xmlEntity*>(node->children);
            if (entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY)
                list_children(listing, entity->children, depth + 1, too_deep);
            break;
        }
        default:
            break;
    }
}

inline void list_children(Listing& listing, xmlNode* node, int depth, bool& too_deep) {
    for (; node; node = node->next) list_node(listing, node, depth, too_deep);
}

}  // namespace detail

/// oracle_parse: libxml2's reading of `text`, without fetching anything.
inline OracleResult oracle_parse(std::string_view text) {
    xmlSetGenericErrorFunc(nullptr, detail::silence);
    OracleResult result;
    xmlSetStructuredErrorFunc(&result, detail::note_error);
    xmlDoc* doc = xmlReadMemory(
        text.data(), static_cast<int>(text.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc) return result;
    result.well_formed = true;
    Listing listing;
    detail::list_node(listing, xmlDocGetRootElement(doc), 0, result.too_deep);
    result.listing = listing.take();
    xmlFreeDoc(doc);
    return result;
}

// Rules of the recommendation that libxml2 does not enforce: a document that
// breaks one is refused here and accepted there.
inline constexpr std::string_view STRICTER_THAN_LIBXML2[] = {
    "expected a space after \"<!DOCTYPE\"", "expected a space in the XML declaration before",
    "the UTF-16 text ends inside a character",     // libxml2 drops a last odd byte
    "the character U+0000 is not allowed in XML",  // libxml2 stops at one after the element
};

/// known_difference: whether plumex's verdict `accepted` (with `message` when
/// refused) and libxml2's differ where the recommendation is on plumex's side.
/// Besides the rules above: in a document whose internal subset refers to a
/// parameter entity, an undeclared entity is a validity error, not a
/// well-formedness one (unless the document says standalone="yes", which
/// plumex enforces); libxml2 refuses an undeclared parameter entity and,
/// inside an entity's replacement text, an undeclared general entity.
inline bool known_difference(bool accepted, std::string_view message, const OracleResult& oracle,
                             std::string_view text) {
    if (!accepted && oracle.well_formed) {
        for (std::string_view rule : STRICTER_THAN_LIBXML2)
            if (message.starts_with(rule)) return true;
        return false;
    }
    return accepted && !oracle.well_formed && oracle.undeclared_entity &&
           text.find('%') != std::string_view::npos;
}

}  // namespace plumex_test

#endif  // PLUMEX_TESTS_XML_ORACLE_H
