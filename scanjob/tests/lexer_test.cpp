// A tiny lexer running on a lexing state: the callbacks, the position, the
// expression count and the token vector in use together.
#include <gtest/gtest.h>

#include <string>

#include <testing/fault_allocator.h>
#include "scanjob.h"
#include "tiny_lexer.h"

namespace {

using scanjob_test::Result;
using scanjob_test::Token;

class ScanjobLexerTest : public ::testing::Test {
protected:
    // The state reads source_ through scanjob_private. EXPECT rather than ASSERT lets a failed
    // creation reach TearDown, where scanjob_free ignores null.
    scanjob* start(std::string_view text) {
        source_.text = text;
        process_ = scanjob_create(&run_, &scanjob_test::string_source_functions, &source_);
        EXPECT_NE(process_, nullptr);
        return process_;
    }
    const Token& token(size_t index) {
        // Each element is read as a Token, which tiny_lexer.h keeps exactly SCANJOB_TOKEN_SIZE
        // bytes long.
        return *static_cast<const Token*>(vector_at(scanjob_tokens(process_), index));
    }
    size_t token_count() { return vector_size(scanjob_tokens(process_)); }
    void TearDown() override { scanjob_free(process_); }

    // Clears any injected fault before each test and after it.
    testkit::fault::Reset allocations_;
    compile_run run_{};
    scanjob_test::StringSource source_;
    scanjob* process_ = nullptr;
};

TEST_F(ScanjobLexerTest, TokensCarryKindTextAndPosition) {
    start("(add 12\n  (neg x_1))");
    process_->pos.filename = "sample.expr";  // the caller's text; the state only points at it
    ASSERT_EQ(scanjob_test::lex_all(process_), Result::OK);

    struct Expected {
        int32_t kind;
        const char* text;
        int32_t line, col;
    };
    // In "(add 12\n  (neg x_1))" the number starts at column 6, after "add" and a space. The
    // second line's two spaces put its "(" at column 3.
    const Expected expected[] = {
        {scanjob_test::OPEN, "(", 1, 1},         {scanjob_test::IDENTIFIER, "add", 1, 2},
        {scanjob_test::NUMBER, "12", 1, 6},      {scanjob_test::OPEN, "(", 2, 3},
        {scanjob_test::IDENTIFIER, "neg", 2, 4}, {scanjob_test::IDENTIFIER, "x_1", 2, 8},
        {scanjob_test::CLOSE, ")", 2, 11},       {scanjob_test::CLOSE, ")", 2, 12},
    };
    ASSERT_EQ(token_count(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(token(i).kind, expected[i].kind);
        EXPECT_EQ(std::string(token(i).text), expected[i].text);
        EXPECT_EQ(token(i).line, expected[i].line);
        EXPECT_EQ(token(i).col, expected[i].col);
    }
    EXPECT_EQ(process_->pos.line, 2);
    EXPECT_EQ(process_->pos.col, 13);
    EXPECT_EQ(process_->current_expression_count, 0);
    EXPECT_STREQ(process_->pos.filename, "sample.expr");
}

TEST_F(ScanjobLexerTest, GivingBackANewlineRestoresTheLine) {
    start("7\n8");
    ASSERT_EQ(scanjob_test::lex_all(process_), Result::OK);
    ASSERT_EQ(token_count(), 2u);
    EXPECT_EQ(token(1).line, 2);
    EXPECT_EQ(token(1).col, 1);
}

struct Failure {
    const char* name;
    const char* text;
    Result result;
    // Tokens already in the vector when lexing stops.
    size_t tokens_kept;
};
void PrintTo(const Failure& f, std::ostream* out) {
    *out << f.name;
}

class ScanjobLexerFailureTest : public ScanjobLexerTest,
                                public ::testing::WithParamInterface<Failure> {};

TEST_P(ScanjobLexerFailureTest, StopsAndKeepsTheTokensBefore) {
    start(GetParam().text);
    EXPECT_EQ(scanjob_test::lex_all(process_), GetParam().result);
    EXPECT_EQ(token_count(), GetParam().tokens_kept);
}

// close_first fails before any push. never_closed makes all four tokens and fails at the end with
// one open. "$" stops after "(" and "a". The 36-character identifier passes the 31-character limit
// after the first token.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanjobLexerFailureTest,
    ::testing::Values(Failure{"close_first", ")", Result::UNBALANCED, 0},
                      Failure{"never_closed", "((a)", Result::UNBALANCED, 4},
                      Failure{"bad_character", "(a $)", Result::BAD_CHARACTER, 2},
                      Failure{"identifier_too_long", "a abcdefghijklmnopqrstuvwxyz0123456789",
                              Result::TOO_LONG, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanjobLexerTest, ManyTokensGrowTheVector) {
    std::string text;
    // Each group gives three tokens, so 500 groups give 1500, and index 3*499+1 is the last
    // number.
    for (int i = 0; i < 500; ++i) text += "(" + std::to_string(i) + ") ";
    start(text);
    ASSERT_EQ(scanjob_test::lex_all(process_), Result::OK);
    ASSERT_EQ(token_count(), 1500u);
    EXPECT_EQ(std::string(token(3 * 499 + 1).text), "499");
}

TEST_F(ScanjobLexerTest, ExhaustedHeapWhileLexingKeepsWhatWasMade) {
    start("a b c d e f g h i j");  // ten tokens: the storage for eight, then its doubling
    testkit::fault::fail_at(1);    // the doubling fails
    EXPECT_EQ(scanjob_test::lex_all(process_), Result::NO_MEMORY);
    // The ninth push fails, so the eight tokens "a" to "h" remain.
    EXPECT_EQ(token_count(), 8u);
    EXPECT_EQ(std::string(token(7).text), "h");
}

}  // namespace
