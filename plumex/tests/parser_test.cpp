// The parser: the transition table, the trees it builds, every error form
// with its exact text, and reuse of one parser across documents.
#include <plumex/lib.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using plumex::ParseResult;
using plumex::ParseState;
using plumex::XMLElement;
using plumex::XMLParser;
using plumex::XMLTokenType;

// A compact spelling of an expected tree.
struct Tree {
    std::string name;
    std::string value;
    std::vector<Tree> children;
};

// Recursively turns the compact Tree into an XMLElement, appending children in the order listed,
// so equality with a parsed tree also checks child order.
XMLElement build(const Tree& tree) {
    XMLElement element = XMLElement::create(tree.name, tree.value);
    for (const Tree& child : tree.children) element.children.push_back(build(child));
    return element;
}

// One line per element, indented by depth, for failure messages.
std::string describe(const XMLElement& root) {
    std::string out;
    // Uses an explicit stack of (element, depth) pairs instead of recursion; the depth sets an
    // indent of two spaces per level.
    std::vector<std::pair<const XMLElement*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [element, depth] = pending.back();
        pending.pop_back();
        out += std::string(2 * depth, ' ') + "<" + element->tag_name + "> \"" + element->value +
               "\"\n";
        // Children are pushed last to first so the first child sits at the back of the stack,
        // giving a preorder listing in document order; counting down with `i-- > 0` stops at zero
        // without unsigned wraparound.
        for (std::size_t i = element->children.data.size(); i-- > 0;) {
            pending.emplace_back(&element->children.data[i], depth + 1);
        }
    }
    return out;
}

std::string describe(const ParseResult& result) {
    // A failed result prints its message after an "error: " prefix, so assertion output shows
    // either a tree or the reason there is none.
    return result ? describe(*result) : "error: " + result.error();
}

struct TreeCase {
    const char* name;
    std::string_view document;
    Tree expected;
};

// Each case pairs a document with the tree expected back. Text is trimmed only at its ends, so "x
// y" keeps its inner spaces. Whitespace-only text between tags yields nothing. The last completed
// top-level element is returned, so `<a><b>x</b>` gives b. A declaration like `<?xml ...?>` is
// read as an open tag that is never closed, so the root is the element inside it.
const std::vector<TreeCase> TREE_CASES = {
    {"leaf", "<a>x</a>", {"a", "x", {}}},
    {"trimmed_at_both_ends_only", "< a >  x  y  </ a >", {"a", "x  y", {}}},
    {"children_in_document_order",
     "<r><p>1</p><q>2</q></r>",
     {"r", "", {{"p", "1", {}}, {"q", "2", {}}}}},
    {"whitespace_between_tags_dropped",
     "\n <r>\n  <p>1</p>\n\t<q>2</q>\r\n</r>\n ",
     {"r", "", {{"p", "1", {}}, {"q", "2", {}}}}},
    {"last_top_level_element_wins", "<a>x</a><b>y</b>", {"b", "y", {}}},
    {"unclosed_parent_gives_last_completed", "<a><b>x</b>", {"b", "x", {}}},
    {"declaration_is_an_unclosed_open_tag",
     "<?xml version=\"1.0\"?>\n<doc>t</doc>",
     {"doc", "t", {}}},
    {"nested_levels",
     "<a><b><c>1</c><d>2</d></b><e>3</e></a>",
     {"a", "", {{"b", "", {{"c", "1", {}}, {"d", "2", {}}}}, {"e", "3", {}}}}},
    {"multibyte_text_passes_through",
     "<n\xC3\xA9>\xE2\x82\xAC 5</n\xC3\xA9>",
     {"n\xC3\xA9", "\xE2\x82\xAC 5", {}}},
    {"entities_are_not_decoded", "<a>&lt;&amp;</a>", {"a", "&lt;&amp;", {}}},
    {"space_inside_a_name", "<r><a b>x</a b></r>", {"r", "", {{"a b", "x", {}}}}},
    {"sample_document",
     "<programmer>\n    <name>Tovan Merel</name>\n    <languages>\n    <language>C</language>\n"
     "    <language>Objective C</language>\n    </languages>\n    </programmer>",
     {"programmer",
      "",
      {{"name", "Tovan Merel", {}},
       {"languages", "", {{"language", "C", {}}, {"language", "Objective C", {}}}}}}},
};

// Test names show the case's name, not its bytes.
void PrintTo(const TreeCase& c, std::ostream* out) {
    *out << c.name;
}

class ParserTrees : public testing::TestWithParam<TreeCase> {};

TEST_P(ParserTrees, BuildsTheExpectedTree) {
    const TreeCase& c = GetParam();
    // The tree comes from the one-shot entry point; on failure the assertion stops the case and
    // prints the parser's message.
    const ParseResult result = plumex::parse_xml_from_text(c.document);
    ASSERT_TRUE(result) << result.error();
    const XMLElement expected = build(c.expected);
    // Compares whole trees with operator==; on a mismatch both trees are printed with describe so
    // they can be compared side by side.
    EXPECT_TRUE(*result == expected) << "got:\n"
                                     << describe(*result) << "expected:\n"
                                     << describe(expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, ParserTrees, testing::ValuesIn(TREE_CASES),
                         [](const testing::TestParamInfo<TreeCase>& info) {
                             // The case name becomes the test-name suffix, so names must stay
                             // unique and use only letters, digits and underscores.
                             return info.param.name;
                         });

struct ErrorCase {
    const char* name;
    std::string_view document;
    std::string_view message;
};

// Messages are compared byte for byte. A parser error names the byte position just past the
// offending token and the state that refused it: in `<a></a>` the `</` ends at byte 5 while State4
// still awaits text or a child. Structural errors cover no completed element, a closing name that
// differs from the open one (attributes belong to the name, so `</a>` does not close `<a k="v">`),
// and a close with nothing left open. `<a>x</a` stops in State7 before any element completes.
const std::vector<ErrorCase> ERROR_CASES = {
    {"element_without_content", "<a></a>",
     "Parser error at byte position 5 (state State4, token BeginCloseTag)"},
    {"element_with_only_space", "<a> </a>",
     "Parser error at byte position 6 (state State4, token BeginCloseTag)"},
    {"text_alone", "hello", "Parser error at byte position 5 (state State1, token Text)"},
    {"close_alone", "</a>", "Parser error at byte position 2 (state State1, token BeginCloseTag)"},
    {"text_then_child", "<a>text<b>y</b></a>",
     "Parser error at byte position 8 (state State5, token BeginOpenTag)"},
    {"child_then_text", "<a><b>y</b>tail</a>",
     "Parser error at byte position 15 (state State8, token Text)"},
    {"end_tag_first", ">", "Parser error at byte position 1 (state State1, token EndTag)"},
    {"empty_tag_name", "<>x</>", "Parser error at byte position 2 (state State2, token EndTag)"},
    {"open_inside_closing_tag", "<a>x</a<",
     "Parser error at byte position 8 (state State7, token BeginOpenTag)"},
    {"self_closing_tag", "<r><a/></r>",
     "Parser error at byte position 9 (state State4, token BeginCloseTag)"},
    {"empty_document", "", "No root element found"},
    {"whitespace_only", "  \n\t\r\n ", "No root element found"},
    {"never_completed", "<a>x", "No root element found"},
    {"open_tags_only", "<a><b><c>", "No root element found"},
    {"mismatched_close", "<a>x</b>", "Mismatched closing tag: expected </a> got </b>"},
    {"mismatched_inner_close", "<r><a>x</r></a>", "Mismatched closing tag: expected </a> got </r>"},
    {"attribute_is_part_of_the_name", "<a k=\"v\">x</a>",
     "Mismatched closing tag: expected </a k=\"v\"> got </a>"},
    {"close_after_root", "<a>x</a></a>", "tag stack underflow while finishing element"},
    {"close_names_a_prefix", "<ab>x</a>", "Mismatched closing tag: expected </ab> got </a>"},
    {"close_extends_the_name", "<a>x</ab>", "Mismatched closing tag: expected </a> got </ab>"},
    {"close_without_its_end", "<a>x</a", "No root element found"},
    {"end_after_root", "<a>x</a>>", "Parser error at byte position 9 (state State8, token EndTag)"},
};

// Test names show the case's name, not its bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class ParserErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParserErrors, ReportsTheExactMessage) {
    const ErrorCase& c = GetParam();
    const ParseResult result = plumex::parse_xml_from_text(c.document);
    // Stops the case if parsing unexpectedly succeeds, printing the tree that was produced.
    ASSERT_FALSE(result) << describe(result);
    EXPECT_EQ(result.error(), c.message);
}

// The located parse fails with the same message, and hands out the position
// a kept parser is left at: the end of the offending token, or of the input.
TEST_P(ParserErrors, LocatedParseGivesTheMessageAndWhereTheParserStopped) {
    const ErrorCase& c = GetParam();
    const plumex::LocatedParseResult located = plumex::parse_xml_located(c.document);
    ASSERT_FALSE(located);
    EXPECT_EQ(located.error().message, c.message);
    // Runs a kept parser on the same text, so the located result must report exactly where that
    // parser stopped.
    XMLParser parser = XMLParser::create();
    ASSERT_FALSE(parser.parse(c.document));
    EXPECT_EQ(located.error().position, parser.position);
    // release empties the parser's stacks, as the ParserState test below checks.
    parser.release();
}

INSTANTIATE_TEST_SUITE_P(Documents, ParserErrors, testing::ValuesIn(ERROR_CASES),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                             return info.param.name;
                         });

TEST(Translate, AcceptsExactlyTheElementShape) {
    using S = ParseState;
    constexpr S E = S::StateError;
    // Rows: states; columns: BeginOpenTag, BeginCloseTag, EndTag, Text.
    const std::array<std::pair<S, std::array<S, 4>>, 9> table{{
        {S::State1, {S::State2, E, E, E}},
        {S::State2, {E, E, E, S::State3}},
        {S::State3, {E, E, S::State4, E}},
        {S::State4, {S::State2, E, E, S::State5}},
        {S::State5, {E, S::State6, E, E}},
        {S::State6, {E, E, E, S::State7}},
        {S::State7, {E, E, S::State8, E}},
        {S::State8, {S::State2, S::State6, E, E}},
        {S::StateError, {E, E, E, E}},
    }};
    const std::array tokens{XMLTokenType::BeginOpenTag, XMLTokenType::BeginCloseTag,
                            XMLTokenType::EndTag, XMLTokenType::Text};
    for (const auto& [state, row] : table) {
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            // The failure message names the state and token through their stream operators.
            EXPECT_EQ(XMLParser::translate(state, tokens[t]), row[t]) << state << " " << tokens[t];
        }
    }
    // A value outside the enum also maps to StateError rather than to any valid state.
    EXPECT_EQ(XMLParser::translate(static_cast<S>(200), XMLTokenType::Text), E);
}

TEST(StateNames, AreTheIdentifiers) {
    const std::array<std::string_view, 9> names{"State1", "State2", "State3", "State4",    "State5",
                                                "State6", "State7", "State8", "StateError"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The enumerators are consecutive from zero in the order listed, so casting each index
        // reaches each name.
        EXPECT_EQ(plumex::to_string(static_cast<ParseState>(i)), names[i]);
    }
}

TEST(ParserState, AfterParseHoldsLastStateAndLeftovers) {
    XMLParser parser = XMLParser::create();
    EXPECT_EQ(parser.state, ParseState::State1);
    // A fresh parser starts in State1 with room for eight entries in its tag and element stacks.
    EXPECT_EQ(parser.tag_stack.capacity, 8);
    EXPECT_EQ(parser.element_stack.capacity, 8);

    // Two top-level elements: the last is returned, the first stays behind.
    ParseResult result = parser.parse("<a>x</a><b>y</b>");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->tag_name, "b");
    // The parse ends in State8 after the last `>`. The first element, a, stays on the element
    // stack because only the last completed entry is taken as the result.
    EXPECT_EQ(parser.state, ParseState::State8);
    EXPECT_EQ(parser.element_stack.size, 1);
    EXPECT_EQ(parser.element_stack.top_back()->element.tag_name, "a");
    EXPECT_EQ(parser.input, "<a>x</a><b>y</b>");

    // Unclosed elements keep their names and values on the stacks.
    result = parser.parse("<r><s><t>1</t>");
    ASSERT_TRUE(result);
    // r and s never close, so depth is 2 and each still holds a tag and an empty value pushed when
    // its child began; t completed and was returned.
    EXPECT_EQ(parser.depth, 2u);
    EXPECT_EQ(parser.tag_stack.size, 2);
    EXPECT_EQ(parser.value_stack.size, 2);

    // release frees the stacks' storage but leaves input in place.
    parser.release();
    EXPECT_EQ(parser.tag_stack.size, 0);
    EXPECT_EQ(parser.value_stack.capacity, 0);
    EXPECT_EQ(parser.element_stack.capacity, 0);
    EXPECT_EQ(parser.input, "<r><s><t>1</t>");
}

TEST(ParserState, ErrorKeepsTheStateBeforeTheOffendingToken) {
    XMLParser parser = XMLParser::create();
    // The `</` ending at byte 5 is refused in State4, so the state does not advance, and the
    // still-open a keeps depth at 1 with its tag on the stack.
    ASSERT_FALSE(parser.parse("<a></a>"));
    EXPECT_EQ(parser.state, ParseState::State4);
    EXPECT_EQ(parser.position, 5u);
    EXPECT_EQ(parser.depth, 1u);
    EXPECT_EQ(parser.tag_stack.size, parser.depth);
}

// One parser through a run of documents, errors among them: each result is
// what a fresh parser gives.
TEST(ParserReuse, EveryParseStartsFromScratch) {
    const std::array<std::string_view, 8> documents{
        "<a>x</a>",     "<a></a>",   "<r><p>1</p><q>2</q></r>", "<a>x</b>",
        "<a>x</a></a>", "<open><b>", "<r><p>1</p></r>",         "",
    };
    XMLParser parser = XMLParser::create();
    // Two rounds over the same list in order, so anything a parse left behind, after success or
    // after any error form, would show up as a difference from a fresh parse.
    for (int round = 0; round < 2; ++round) {
        for (std::string_view document : documents) {
            const ParseResult kept = parser.parse(document);
            const ParseResult fresh = plumex::parse_xml_from_text(document);
            ASSERT_EQ(kept.has_value(), fresh.has_value()) << document;
            if (kept) {
                EXPECT_TRUE(*kept == *fresh) << document;
            } else {
                EXPECT_EQ(kept.error(), fresh.error()) << document;
            }
            // The tag stack size matches depth after every parse, failed ones included.
            EXPECT_EQ(parser.tag_stack.size, parser.depth) << document;
        }
    }
}

TEST(ParseInput, IsCopiedSoTheCallersTextMayGo) {
    XMLParser parser = XMLParser::create();
    // Seeded with an error, so only the assignment from parse can make it succeed.
    ParseResult result = std::unexpected(std::string("not parsed"));
    {
        std::string text = "<a>kept</a>";
        result = parser.parse(text);
        // Overwriting the caller's buffer before it is destroyed would show through if the result
        // or parser.input still referred to it.
        text.assign(text.size(), '#');
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, "kept");
    EXPECT_EQ(parser.input, "<a>kept</a>");
}

}  // namespace
