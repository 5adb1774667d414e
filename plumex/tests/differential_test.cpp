// The parser against the plain model in reference_parser.h, on random
// documents stitched from markup and text pieces: same tree or same error.
#include "reference_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<std::string_view, 16> PIECES{
    "<a>", "</a>", "<b>", "</b>", "<a>", "</a>", "x",     "two words",
    " ",   "\n  ", "<",   ">",    "</",  "/",    "< a >", "\v"};

std::string random_document(std::mt19937& random) {
    std::string text;
    const int pieces = static_cast<int>(random() % 24);
    for (int i = 0; i < pieces; ++i) text += PIECES[random() % PIECES.size()];
    return text;
}

// Names that are prefixes of each other or hold a space, so that closing
// tags near the right one are tried too.
constexpr std::array<std::string_view, 6> NAMES{"p", "q", "r", "pq", "pqr", "p q"};

// Mostly well-formed: nested elements with text leaves and whitespace, and
// now and then one byte changed to a markup or whitespace byte.
std::string random_tree(std::mt19937& random) {
    struct Open {
        std::string name;
        bool has_children;
    };
    std::string text;
    std::vector<Open> open;
    auto close_one = [&] {
        text += open.back().has_children ? "\n</" : "v" + std::to_string(random() % 5) + "</";
        text += open.back().name + ">";
        open.pop_back();
    };
    const int steps = 2 + static_cast<int>(random() % 40);
    for (int i = 0; i < steps; ++i) {
        if (!open.empty() && random() % 3 == 0) {
            close_one();
        } else {
            if (!open.empty()) open.back().has_children = true;
            open.push_back({std::string(NAMES[random() % NAMES.size()]), false});
            text += " <" + open.back().name + ">";
        }
    }
    while (!open.empty() && random() % 16 != 0) close_one();
    if (!text.empty() && random() % 4 == 0) {
        constexpr std::string_view REPLACEMENTS = "<>/x \t";
        text[random() % text.size()] = REPLACEMENTS[random() % REPLACEMENTS.size()];
    }
    return text;
}

// Same result, and the parser left in the same state with the same stacks.
void expect_same(std::string_view document) {
    plumex_test::Leftovers left;
    const plumex::ParseResult model = plumex_test::reference_parse(document, &left);
    plumex::XMLParser parser = plumex::XMLParser::create();
    const plumex::ParseResult actual = parser.parse(document);
    ASSERT_EQ(actual.has_value(), model.has_value()) << document;
    if (model) {
        EXPECT_TRUE(*actual == *model) << document;
    } else {
        EXPECT_EQ(actual.error(), model.error()) << document;
    }
    EXPECT_EQ(parser.state, left.state) << document;
    EXPECT_EQ(parser.position, left.position) << document;
    EXPECT_EQ(parser.depth, left.depth) << document;
    EXPECT_EQ(parser.tag_stack.data, left.tags) << document;
    EXPECT_EQ(parser.value_stack.data, left.values) << document;
    ASSERT_EQ(parser.element_stack.size, left.completed.size()) << document;
    for (std::size_t i = 0; i < left.completed.size(); ++i) {
        EXPECT_TRUE(parser.element_stack.data[i].element == left.completed[i].first)
            << document << " entry " << i;
        EXPECT_EQ(parser.element_stack.data[i].depth, left.completed[i].second)
            << document << " entry " << i;
    }
}

TEST(Differential, RandomPieceSoupsMatchTheModel) {
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) expect_same(random_document(random));
}

TEST(Differential, RandomTreesMatchTheModel) {
    std::mt19937 random(11);
    for (int round = 0; round < 5000; ++round) expect_same(random_tree(random));
}

}  // namespace
