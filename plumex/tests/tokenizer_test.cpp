// The tokenizer: token kinds, trimming, the position after each token, and the
// one-byte step back that leaves a `<` or `>` ending a text run unread.
#include <plumex/xml.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using plumex::XMLParser;
using plumex::XMLToken;
using plumex::XMLTokenType;

struct Expected {
    XMLTokenType type;
    std::optional<std::string> data;
    std::uint64_t position_after;
};

struct TokenCase {
    const char* name;
    std::string_view input;
    std::vector<Expected> tokens;
};

constexpr auto Open = XMLTokenType::BeginOpenTag;
constexpr auto Close = XMLTokenType::BeginCloseTag;
constexpr auto End = XMLTokenType::EndTag;
constexpr auto Text = XMLTokenType::Text;

const std::vector<TokenCase> TOKEN_CASES = {
    {"element",
     "<a>x</a>",
     {{Open, {}, 1},
      {Text, "a", 2},
      {End, {}, 3},
      {Text, "x", 4},
      {Close, {}, 6},
      {Text, "a", 7},
      {End, {}, 8}}},
    {"whitespace_between_tags",
     "<a>  <b>",
     {{Open, {}, 1},
      {Text, "a", 2},
      {End, {}, 3},
      {Text, {}, 5},
      {Open, {}, 6},
      {Text, "b", 7},
      {End, {}, 8}}},
    {"text_alone", "abc", {{Text, "abc", 3}}},
    {"empty", "", {}},
    {"spaces_around_name", "< a >", {{Open, {}, 1}, {Text, "a", 4}, {End, {}, 5}}},
    {"open_then_end", "<>", {{Open, {}, 1}, {End, {}, 2}}},
    {"close_alone", "</", {{Close, {}, 2}}},
    {"lone_open_at_end", "x<", {{Text, "x", 1}, {Open, {}, 2}}},
    {"text_before_open", "a<", {{Text, "a", 1}, {Open, {}, 2}}},
    {"slash_only_after_open", "a/>", {{Text, "a/", 2}, {End, {}, 3}}},
    {"self_closing_stays_text", "<a/>", {{Open, {}, 1}, {Text, "a/", 3}, {End, {}, 4}}},
    {"whitespace_kinds", "\t\n\r", {{Text, {}, 3}}},
    {"vertical_tab_is_text", "\t\v\n", {{Text, "\v", 3}}},
    {"form_feed_trimmed", "\fx y\f", {{Text, "x y", 5}}},
    {"inner_whitespace_kept",
     ">  Objective  C \n<",
     {{End, {}, 1}, {Text, "Objective  C", 17}, {Open, {}, 18}}},
    {"multibyte_text",
     "<\xC3\xA9>\xE2\x82\xAC</",
     {{Open, {}, 1},
      {Text, "\xC3\xA9", 3},
      {End, {}, 4},
      {Text, "\xE2\x82\xAC", 7},
      {Close, {}, 9}}},
    {"nul_byte_is_text", std::string_view("a\0b", 3), {{Text, std::string("a\0b", 3), 3}}},
    {"gt_alone", ">", {{End, {}, 1}}},
    {"long_text_run",
     "<a>0123456789abcdefghijklmnopqrstuvwxyz  </a>",
     {{Open, {}, 1},
      {Text, "a", 2},
      {End, {}, 3},
      {Text, "0123456789abcdefghijklmnopqrstuvwxyz", 41},
      {Close, {}, 43},
      {Text, "a", 44},
      {End, {}, 45}}},
};

// Test names show the case's name, not its bytes.
void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.name;
}

class TokenizerCases : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerCases, YieldsTheTokensThenNothing) {
    const TokenCase& c = GetParam();
    XMLParser parser = XMLParser::create();
    parser.input = std::string(c.input);
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
        std::optional<XMLToken> token = parser.get_next_token();
        ASSERT_TRUE(token) << "token " << i;
        EXPECT_EQ(token->token_type, c.tokens[i].type) << "token " << i;
        EXPECT_EQ(token->data, c.tokens[i].data) << "token " << i;
        EXPECT_EQ(parser.position, c.tokens[i].position_after) << "token " << i;
    }
    EXPECT_EQ(parser.get_next_token(), std::nullopt);
    EXPECT_EQ(parser.get_next_token(), std::nullopt);  // stays at the end
    EXPECT_EQ(parser.position, c.input.size());
}

INSTANTIATE_TEST_SUITE_P(Documents, TokenizerCases, testing::ValuesIn(TOKEN_CASES),
                         [](const testing::TestParamInfo<TokenCase>& info) {
                             return info.param.name;
                         });

TEST(TextToken, TrimsWithinTheRangeAndLeavesThePosition) {
    XMLParser parser = XMLParser::create();
    parser.input = "  ab c \n";
    parser.position = 3;
    EXPECT_EQ(parser.get_text_token(0, 7).data, "ab c");
    EXPECT_EQ(parser.get_text_token(2, 2).data, "a");
    EXPECT_EQ(parser.get_text_token(0, 1).data, std::nullopt);
    EXPECT_EQ(parser.get_text_token(6, 7).data, std::nullopt);
    EXPECT_EQ(parser.get_text_token(0, 7).token_type, XMLTokenType::Text);
    EXPECT_EQ(parser.position, 3u);
}

TEST(TextToken, RangesOutsideTheInputReadNothingOutsideIt) {
    XMLParser parser = XMLParser::create();
    EXPECT_EQ(parser.get_text_token(0, 0).data, std::nullopt);
    parser.input = "ab";
    EXPECT_EQ(parser.get_text_token(1, 0).data, std::nullopt);
    EXPECT_EQ(parser.get_text_token(0, 99).data, "ab");
}

TEST(TokenTypeNames, AreTheIdentifiers) {
    EXPECT_EQ(plumex::to_string(Open), "BeginOpenTag");
    EXPECT_EQ(plumex::to_string(Close), "BeginCloseTag");
    EXPECT_EQ(plumex::to_string(End), "EndTag");
    EXPECT_EQ(plumex::to_string(Text), "Text");
}

// Long runs cross the block-wise scan's 16-byte steps: a `<` or `>` at every
// offset must still end the run at exactly that byte.
TEST(TextRun, EndsAtTheFirstMarkupByteAtAnyOffset) {
    for (std::size_t offset = 1; offset < 70; ++offset) {
        for (char markup : {'<', '>'}) {
            XMLParser parser = XMLParser::create();
            parser.input = std::string(offset, 'x') + markup + std::string(40, 'y') + '<';
            std::optional<XMLToken> token = parser.get_next_token();
            ASSERT_TRUE(token);
            EXPECT_EQ(token->data, std::string(offset, 'x'));
            EXPECT_EQ(parser.position, offset) << "offset " << offset << " markup " << markup;
        }
    }
}

}  // namespace
