// Random XML documents for the comparisons with libxml2: mostly
// well-formed, with every kind of markup the recommendation has, and
// mutations of them that break it in small ways.
#ifndef PLUMEX_TESTS_XML_GENERATOR_H
#define PLUMEX_TESTS_XML_GENERATOR_H
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace plumex_test {

// The same picked name is used for the opening tag and, through the open stack, for its closing
// tag, so names differing only in case still pair up.
inline constexpr std::array<std::string_view, 10> GENERATED_NAMES{
    "a",         "b", "x:y", "_z", "long-name.1", "\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD",
    "n\xC2\xB7", "A", "data"};
// The references &e1; and &e2; are only declared when a DOCTYPE is written, so they are replaced
// when there is none.
inline constexpr std::array<std::string_view, 14> GENERATED_TEXTS{
    "text",     " ",   "\n  ", "&amp;", "&lt;&gt;", "&#65;", "&#x10FFFF;",
    "\xC3\xA9", "a]b", "]]",   "\r\n",  "\r",       "&e1;",  "&e2;"};
inline constexpr std::array<std::string_view, 9> GENERATED_VALUES{
    "v",          "",       "a b",          " tab\tand\nline ", "&quot;&apos;",
    "&#x20;&#9;", "x&e1;y", "\xE2\x82\xAC", "'single'"};

/// random_xml: a document that is well-formed unless a mutation breaks it.
inline std::string random_xml(std::mt19937& random) {
    // Returns a copy, so the caller may edit the value, as the quote swapping does.
    const auto pick = [&](auto& list) { return std::string(list[random() % list.size()]); };
    std::string text;
    if (random() % 3 == 0)
        text += random() % 2 ? "<?xml version=\"1.0\"?>\n"
                             : "<?xml version='1.0' encoding='UTF-8' standalone='no'?>";
    if (random() % 3 == 0) text += "<!-- prolog comment -->";
    const bool doctype = random() % 2 == 0;
    if (doctype) {
        text += "<!DOCTYPE a [\n<!ENTITY e1 \"one\">\n<!ENTITY e2 \"<b k='v'>two &e1;</b>\">\n";
        text +=
            "<!ELEMENT a (#PCDATA|b)*>\n<!ATTLIST a id ID #IMPLIED t CDATA 'd'>\n<!-- c --><?pi "
            "x?>\n]>";
    }
    if (random() % 3 == 0) text += "<?target data?>\n";
    // The open stack holds the names not yet closed; closing always pops the innermost, which
    // keeps the nesting balanced.
    struct Open {
        std::string name;
    };
    std::vector<Open> open;
    // 5 to 44 steps bound the document size; the loop also ends when the root closes.
    int budget = 5 + static_cast<int>(random() % 40);
    const auto start = [&] {
        std::string name = pick(GENERATED_NAMES);
        text += "<" + name;
        const int attributes = static_cast<int>(random() % 4);
        for (int i = 0; i < attributes; ++i) {
            text += " at" + std::to_string(i) + (random() % 2 ? "=\"" : " = '");
            std::string value = pick(GENERATED_VALUES);
            if (!doctype && value.find("&e") != std::string::npos) value = "plain";
            // The quote just written decides the closing quote; quotes of the same kind inside the
            // value are swapped for the other kind so they do not end the value early.
            const bool double_quote = text.back() == '"';
            if (double_quote) {
                for (char& c : value)
                    if (c == '"') c = '\'';
            } else {
                for (char& c : value)
                    if (c == '\'') c = '"';
            }
            text += value + (double_quote ? "\"" : "'");
        }
        // One element in four closes itself and is never pushed onto the open stack.
        if (random() % 4 == 0) {
            text += random() % 2 ? "/>" : " />";
            return;
        }
        text += random() % 5 == 0 ? " >" : ">";
        open.push_back({name});
    };
    // Always writes the root; if it closes itself the stack is empty and the loop does nothing.
    start();
    while (!open.empty() && budget-- > 0) {
        switch (random() % 8) {
            case 0:
            case 1:
                if (open.size() < 30) start();
                break;
            case 2: {
                std::string piece = pick(GENERATED_TEXTS);
                if (!doctype && piece.find("&e") != std::string::npos) piece = "x";
                text += piece;
                break;
            }
            case 3:
                text += random() % 2 ? "<!-- a - comment -->" : "<?pi some data?>";
                break;
            case 4:
                text += "<![CDATA[<raw> & ]] text]]>";
                break;
            // Cases 5 to 7 all close the innermost element, so closes are drawn 3 times in 8.
            default:
                text += "</" + open.back().name + (random() % 5 == 0 ? " >" : ">");
                open.pop_back();
        }
    }
    // Everything still open is closed here, so an unmutated document is well-formed.
    while (!open.empty()) {
        text += "</" + open.back().name + ">";
        open.pop_back();
    }
    if (random() % 3 == 0) text += "\n<!-- after -->\n<?after pi?>\n";
    return text;
}

inline constexpr std::array<std::string_view, 24> MUTATION_PIECES{
    "<",    ">",        "&",    ";",    "\"",           "'",
    "/",    "=",        "]]>",  "--",   "<!",           "<?",
    "?>",   "\x01",     "\xFF", "\xC3", "\xEF\xBF\xBE", " ",
    "&#0;", "&#xD800;", "<a>",  "</a>", "<!DOCTYPE a>", "&undefined;"};

/// mutate: one small change at a random place: a byte dropped, a piece
/// inserted, a byte replaced, or the end cut off.
inline std::string mutate(std::string text, std::mt19937& random) {
    if (text.empty()) return std::string(MUTATION_PIECES[random() % MUTATION_PIECES.size()]);
    const std::size_t at = random() % text.size();
    switch (random() % 4) {
        case 0:
            text.erase(at, 1);
            break;
        case 1:
            text.insert(at, MUTATION_PIECES[random() % MUTATION_PIECES.size()]);
            break;
        case 2:
            // Only the first byte of the chosen piece is used.
            text[at] = MUTATION_PIECES[random() % MUTATION_PIECES.size()][0];
            break;
        default:
            // The cut point is below the size, so at least one byte is always removed.
            text.resize(at);
    }
    return text;
}

}  // namespace plumex_test

#endif  // PLUMEX_TESTS_XML_GENERATOR_H
