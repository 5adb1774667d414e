// Element trees at scale: a million levels deep and a million children wide
// parse, copy, move, compare and die without deep recursion; and the basic
// element operations.
#include <plumex/lib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace {

using plumex::ParseResult;
using plumex::Vector;
using plumex::XMLElement;

constexpr std::uint64_t MILLION = 1'000'000;

std::string deep_document(std::uint64_t levels, bool closed) {
    std::string text;
    text.reserve(levels * (closed ? 7 : 3) + 4);
    for (std::uint64_t i = 0; i < levels; ++i) text += "<d>";
    text += "x";
    if (closed) {
        for (std::uint64_t i = 0; i < levels; ++i) text += "</d>";
    }
    return text;
}

std::string wide_document(std::uint64_t children) {
    std::string text = "<root>";
    text.reserve(children * 12 + 16);
    for (std::uint64_t i = 0; i < children; ++i) text += "<i>" + std::to_string(i % 10) + "</i>";
    text += "</root>";
    return text;
}

// A chain of `levels` elements, built directly (no parser involved).
XMLElement chain(std::uint64_t levels) {
    XMLElement leaf = XMLElement::create("d", "x");
    for (std::uint64_t i = 1; i < levels; ++i) {
        XMLElement parent = XMLElement::create("d", "");
        parent.children.push_back(std::move(leaf));
        leaf = std::move(parent);
    }
    return leaf;
}

// Walks down the first children; returns the number of levels.
std::uint64_t depth_of(const XMLElement& root) {
    std::uint64_t levels = 1;
    const XMLElement* node = &root;
    while (const XMLElement* child = node->children.get_element_at(0)) {
        node = child;
        ++levels;
    }
    return levels;
}

TEST(DeepDocument, MillionLevelsParseAndAreDestroyed) {
    ParseResult result = plumex::parse_xml_from_text(deep_document(MILLION, true));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(depth_of(*result), MILLION);
    EXPECT_EQ(result->tag_name, "d");
    result = std::unexpected(std::string("dropped"));  // destroys the tree here
}

TEST(DeepDocument, MillionUnclosedLevelsReportNoRoot) {
    const ParseResult result = plumex::parse_xml_from_text(deep_document(MILLION, false));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No root element found");
}

TEST(DeepDocument, ErrorAtTheBottomOfAMillionLevels) {
    std::string text = deep_document(MILLION, true);
    text.replace(3 * MILLION + 1, 4, "</e>");  // the innermost close names the wrong tag
    const ParseResult result = plumex::parse_xml_from_text(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Mismatched closing tag: expected </d> got </e>");
}

// Unclosed outer levels with a completed deep subtree inside: the subtree is
// returned, and the parser's leftovers are released with it.
TEST(DeepDocument, DeepSubtreeUnderUnclosedLevels) {
    std::string text = "<outer><outer>" + deep_document(MILLION / 2, true);
    plumex::XMLParser parser = plumex::XMLParser::create();
    ParseResult result = parser.parse(text);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(depth_of(*result), MILLION / 2);
    EXPECT_EQ(parser.depth, 2u);
}

TEST(DeepTree, CopyCompareMoveAndAssignWithoutRecursion) {
    XMLElement original = chain(MILLION);
    XMLElement copy = original;
    EXPECT_EQ(depth_of(copy), MILLION);
    EXPECT_TRUE(copy == original);

    // A difference at the very bottom is found.
    XMLElement* bottom = &copy;
    while (!bottom->children.data.empty()) bottom = &bottom->children.data[0];
    bottom->value = "changed";
    EXPECT_FALSE(copy == original);

    XMLElement moved = std::move(copy);
    EXPECT_EQ(depth_of(moved), MILLION);
    EXPECT_EQ(copy.children.size, 0);

    moved = original;  // copy-assign over a deep tree
    EXPECT_TRUE(moved == original);
    moved = chain(3);  // move-assign over a deep tree
    EXPECT_EQ(depth_of(moved), 3u);
}

TEST(DeepTree, AssignFromOwnDescendant) {
    XMLElement root = chain(1000);
    XMLElement& grandchild = root.children.data[0].children.data[0];
    root = std::move(grandchild);
    EXPECT_EQ(depth_of(root), 998u);

    XMLElement copy_root = chain(10);
    copy_root = copy_root.children.data[0];
    EXPECT_EQ(depth_of(copy_root), 9u);
}

TEST(DeepTree, VectorsOfDeepElementsAreDestroyedAndCopied) {
    auto forest = Vector<XMLElement>::create(2);
    forest.push_back(chain(MILLION / 2));
    forest.push_back(chain(MILLION / 2));
    Vector<XMLElement> copied = forest;
    EXPECT_EQ(depth_of(*copied.top_back()), MILLION / 2);
    std::optional<XMLElement> popped = copied.pop_back();
    ASSERT_TRUE(popped);
    forest.release();
    copied = std::move(forest);
    EXPECT_EQ(copied.size, 0);
}

TEST(WideDocument, MillionChildrenInDocumentOrder) {
    const ParseResult result = plumex::parse_xml_from_text(wide_document(MILLION));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->children.size, MILLION);
    EXPECT_EQ(result->children.capacity, MILLION);  // collected in one step
    for (std::uint64_t i = 0; i < MILLION; ++i) {
        const XMLElement& child = result->children.data[i];
        ASSERT_EQ(child.value, std::to_string(i % 10)) << i;
    }
}

TEST(Element, CreateTakesTheTextsAndRoomForFourChildren) {
    const XMLElement element = XMLElement::create("name", "value");
    EXPECT_EQ(element.tag_name, "name");
    EXPECT_EQ(element.value, "value");
    EXPECT_EQ(element.children.size, 0);
    EXPECT_EQ(element.children.capacity, 4);
}

TEST(Element, EqualityLooksAtNamesValuesAndChildOrder) {
    ParseResult a = plumex::parse_xml_from_text("<r><p>1</p><q>2</q></r>");
    ParseResult b = plumex::parse_xml_from_text("<r>\n<p>1</p>\n<q>2</q>\n</r>");
    ParseResult swapped = plumex::parse_xml_from_text("<r><q>2</q><p>1</p></r>");
    ParseResult fewer = plumex::parse_xml_from_text("<r><p>1</p></r>");
    ASSERT_TRUE(a && b && swapped && fewer);
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *swapped);
    EXPECT_FALSE(*a == *fewer);
}

TEST(StackElement, PairsAnElementWithItsDepth) {
    plumex::StackElement entry = plumex::StackElement::create(XMLElement::create("a", "x"), 3);
    entry.release();
    EXPECT_EQ(entry.depth, 3u);
    EXPECT_EQ(entry.element.tag_name, "a");
}

}  // namespace
