// Element trees at scale: a million levels deep and a million children wide
// parse, copy, move, compare and die without deep recursion; and the basic
// element operations.
#include <plumex/lib.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace {

using plumex::ParseResult;
using plumex::Vector;
using plumex::XMLElement;

constexpr std::uint64_t MILLION = 1'000'000;
// Deep enough that one stack frame per level would overflow the small stack
// below, shallow enough to keep the suite quick under the sanitizers.
constexpr std::uint64_t DEEP = 100'000;

// Runs `body` on a thread with a 1 MiB stack, so that any recursion per level
// of a deep tree overflows it quickly, whatever the build.
void on_small_stack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
    pthread_t thread;
    auto start = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(
        pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&body)), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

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
    const std::string text = deep_document(MILLION, true);
    on_small_stack([&] {
        ParseResult result = plumex::parse_xml_from_text(text);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(depth_of(*result), MILLION);
        EXPECT_EQ(result->tag_name, "d");
        result = std::unexpected(std::string("dropped"));  // destroys the tree here
    });
}

TEST(DeepDocument, MillionUnclosedLevelsReportNoRoot) {
    const std::string text = deep_document(MILLION, false);
    on_small_stack([&] {
        const ParseResult result = plumex::parse_xml_from_text(text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "No root element found");
    });
}

TEST(DeepDocument, ErrorAtTheBottom) {
    std::string text = deep_document(DEEP, true);
    text.replace(3 * DEEP + 1, 4, "</e>");  // the innermost close names the wrong tag
    on_small_stack([&] {
        const ParseResult result = plumex::parse_xml_from_text(text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Mismatched closing tag: expected </d> got </e>");
    });
}

// Unclosed outer levels with a completed deep subtree inside: the subtree is
// returned, and the parser's leftovers are released with it.
TEST(DeepDocument, DeepSubtreeUnderUnclosedLevels) {
    const std::string text = "<outer><outer>" + deep_document(DEEP, true);
    on_small_stack([&] {
        plumex::XMLParser parser = plumex::XMLParser::create();
        ParseResult result = parser.parse(text);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(depth_of(*result), DEEP);
        EXPECT_EQ(parser.depth, 2u);
    });
}

TEST(DeepTree, CopyCompareMoveAndAssignWithoutRecursion) {
    on_small_stack([] {
        XMLElement original = chain(DEEP);
        XMLElement copy = original;
        EXPECT_EQ(depth_of(copy), DEEP);
        EXPECT_TRUE(copy == original);

        // A difference at the very bottom is found.
        XMLElement* bottom = &copy;
        while (!bottom->children.data.empty()) bottom = &bottom->children.data[0];
        bottom->value = "changed";
        EXPECT_FALSE(copy == original);

        XMLElement moved = std::move(copy);
        EXPECT_EQ(depth_of(moved), DEEP);
        EXPECT_EQ(copy.children.size, 0);

        moved = original;  // copy-assign over a deep tree
        EXPECT_TRUE(moved == original);
        moved = chain(3);  // move-assign over a deep tree
        EXPECT_EQ(depth_of(moved), 3u);
    });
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
    on_small_stack([] {
        auto forest = Vector<XMLElement>::create(2);
        forest.push_back(chain(DEEP / 2));
        forest.push_back(chain(DEEP / 2));
        Vector<XMLElement> copied = forest;
        EXPECT_EQ(depth_of(*copied.top_back()), DEEP / 2);
        std::optional<XMLElement> popped = copied.pop_back();
        ASSERT_TRUE(popped);
        forest.release();
        copied = std::move(forest);
        EXPECT_EQ(copied.size, 0);
    });
}

// A million children would take hours if each were inserted at the front;
// this many keeps the suite quick under the sanitizers and still shows it.
constexpr std::uint64_t WIDE = 200'000;

TEST(WideDocument, ManyChildrenInDocumentOrder) {
    const ParseResult result = plumex::parse_xml_from_text(wide_document(WIDE));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->children.size, WIDE);
    EXPECT_EQ(result->children.capacity, WIDE);  // collected in one step
    // Leaves take no storage for children they do not have.
    EXPECT_EQ(result->children.data[0].children.capacity, 0);
    for (std::uint64_t i = 0; i < WIDE; ++i) {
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
