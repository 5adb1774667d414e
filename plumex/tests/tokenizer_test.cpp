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

// One token the parser must return: its kind, its trimmed bytes (nullopt for markup tokens and for
// text that trims to nothing), and the value of parser.position right after the call.
struct Expected {
    XMLTokenType type;
    std::optional<std::string> data;
    std::uint64_t position_after;
};

// A named input and the whole token sequence it must yield. The name becomes the gtest test name,
// so it may hold only letters, digits and underscores.
struct TokenCase {
    const char* name;
    std::string_view input;
    std::vector<Expected> tokens;
};

constexpr auto OPEN = XMLTokenType::BeginOpenTag;
constexpr auto CLOSE = XMLTokenType::BeginCloseTag;
constexpr auto END = XMLTokenType::EndTag;
constexpr auto TEXT = XMLTokenType::Text;

// Positions count bytes, and a text run stops before the `<` or `>` that ends it. In "<a>x</a>"
// the name run "a" leaves position at 2, on the `>`, and the next call reads that `>` as EndTag at
// 3. A run that ends at the end of the input (text_alone) has nothing to step back over. Trimming
// drops tab, line feed, carriage return, space and form feed but keeps a vertical tab. A `/`
// counts only right after `<`, so "a/" and "<a/>" keep the slash as text.
const std::vector<TokenCase> TOKEN_CASES = {
    {"element",
     "<a>x</a>",
     {{OPEN, {}, 1},
      {TEXT, "a", 2},
      {END, {}, 3},
      {TEXT, "x", 4},
      {CLOSE, {}, 6},
      {TEXT, "a", 7},
      {END, {}, 8}}},
    {"whitespace_between_tags",
     "<a>  <b>",
     {{OPEN, {}, 1},
      {TEXT, "a", 2},
      {END, {}, 3},
      {TEXT, {}, 5},
      {OPEN, {}, 6},
      {TEXT, "b", 7},
      {END, {}, 8}}},
    {"text_alone", "abc", {{TEXT, "abc", 3}}},
    {"empty", "", {}},
    {"spaces_around_name", "< a >", {{OPEN, {}, 1}, {TEXT, "a", 4}, {END, {}, 5}}},
    {"open_then_end", "<>", {{OPEN, {}, 1}, {END, {}, 2}}},
    {"close_alone", "</", {{CLOSE, {}, 2}}},
    {"lone_open_at_end", "x<", {{TEXT, "x", 1}, {OPEN, {}, 2}}},
    {"text_before_open", "a<", {{TEXT, "a", 1}, {OPEN, {}, 2}}},
    {"slash_only_after_open", "a/>", {{TEXT, "a/", 2}, {END, {}, 3}}},
    {"self_closing_stays_text", "<a/>", {{OPEN, {}, 1}, {TEXT, "a/", 3}, {END, {}, 4}}},
    {"whitespace_kinds", "\t\n\r", {{TEXT, {}, 3}}},
    {"vertical_tab_is_text", "\t\v\n", {{TEXT, "\v", 3}}},
    {"form_feed_trimmed", "\fx y\f", {{TEXT, "x y", 5}}},
    {"inner_whitespace_kept",
     ">  Objective  C \n<",
     {{END, {}, 1}, {TEXT, "Objective  C", 17}, {OPEN, {}, 18}}},
    {"multibyte_text",
     "<\xC3\xA9>\xE2\x82\xAC</",
     {{OPEN, {}, 1},
      {TEXT, "\xC3\xA9", 3},
      {END, {}, 4},
      {TEXT, "\xE2\x82\xAC", 7},
      {CLOSE, {}, 9}}},
    {"nul_byte_is_text", std::string_view("a\0b", 3), {{TEXT, std::string("a\0b", 3), 3}}},
    {"gt_alone", ">", {{END, {}, 1}}},
    {"long_text_run",
     "<a>0123456789abcdefghijklmnopqrstuvwxyz  </a>",
     {{OPEN, {}, 1},
      {TEXT, "a", 2},
      {END, {}, 3},
      {TEXT, "0123456789abcdefghijklmnopqrstuvwxyz", 41},
      {CLOSE, {}, 43},
      {TEXT, "a", 44},
      {END, {}, 45}}},
};

// Test names show the case's name, not its bytes.
void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.name;
}

class TokenizerCases : public testing::TestWithParam<TokenCase> {};

// Reads exactly as many tokens as the case lists, and ASSERT stops the case at the first missing
// token. Then two more calls must both give nullopt, and the position must rest on the end of the
// input.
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

// The fourth argument names each instance after its case's name rather than its index.
INSTANTIATE_TEST_SUITE_P(Documents, TokenizerCases, testing::ValuesIn(TOKEN_CASES),
                         [](const testing::TestParamInfo<TokenCase>& info) {
                             return info.param.name;
                         });

// get_text_token reads an explicit range whose two ends are both inclusive, and it does not move
// position (set to 3 here and checked afterwards). On "  ab c \n", (0, 7) trims to "ab c" and (2,
// 2) is the single byte 'a'. (0, 1) and (6, 7) hold only whitespace and give nullopt, while the
// token type stays Text.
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

// On empty input (0, 0) gives nullopt. On "ab", a start after the end (1, 0) gives nullopt. An end
// past the input (0, 99) is cut to the last byte and gives "ab". (2, 2) starts on the byte just
// past the end.
TEST(TextToken, RangesOutsideTheInputReadNothingOutsideIt) {
    XMLParser parser = XMLParser::create();
    EXPECT_EQ(parser.get_text_token(0, 0).data, std::nullopt);
    parser.input = "ab";
    EXPECT_EQ(parser.get_text_token(1, 0).data, std::nullopt);
    EXPECT_EQ(parser.get_text_token(0, 99).data, "ab");
    // Starting past the end leaves nothing once the end is cut to the input.
    EXPECT_EQ(parser.get_text_token(5, 9).data, std::nullopt);
    EXPECT_EQ(parser.get_text_token(2, 2).data, std::nullopt);
}

// These names appear in the tool's parser errors, as in "token BeginCloseTag".
TEST(TokenTypeNames, AreTheIdentifiers) {
    EXPECT_EQ(plumex::to_string(OPEN), "BeginOpenTag");
    EXPECT_EQ(plumex::to_string(CLOSE), "BeginCloseTag");
    EXPECT_EQ(plumex::to_string(END), "EndTag");
    EXPECT_EQ(plumex::to_string(TEXT), "Text");
}

// Long runs cross the block-wise scan's 16-byte steps: a `<` or `>` at every
// offset must still end the run at exactly that byte.
TEST(TextRun, EndsAtTheFirstMarkupByteAtAnyOffset) {
    // Offsets 1 through 69 put the markup byte at each position across more than four 16-byte
    // blocks. The 40 'y' bytes and the final `<` leave more input beyond the markup, so the run
    // must end at the first markup byte and not later.
    for (std::size_t offset = 1; offset < 70; ++offset) {
        for (char markup : {'<', '>'}) {
            XMLParser parser = XMLParser::create();
            parser.input = std::string(offset, 'x') + markup + std::string(40, 'y') + '<';
            std::optional<XMLToken> token = parser.get_next_token();
            ASSERT_TRUE(token);
            EXPECT_EQ(token->data, std::string(offset, 'x'));
            // The position equals the run's length: the markup byte at index `offset` is left
            // unread.
            EXPECT_EQ(parser.position, offset) << "offset " << offset << " markup " << markup;
        }
    }
}

}  // namespace
