// Parsing, printing, the definitions table and the free-variable check.
#include <gtest/gtest.h>
#include <testing/test_names.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "lambda/typechecker.h"
#include "test_support.h"

namespace {

using lambda_test::make_table;
using lambda_test::parse;

// One round-trip case: the source text, and the exact text ast_to_string must give for its tree.
struct PrintCase {
    const char* input;
    const char* printed;
};

// Each input parses to a tree that prints as `printed`, and the printed text
// parses back to the same tree.
constexpr std::array<PrintCase, 16> PRINT_CASES{{
    {"x", "x"},
    {"\\x. x", "\\x. x"},
    {"\xCE\xBBx. x", "\\x. x"},
    {"\\x y z. x z (y z)", "\\x. \\y. \\z. x z (y z)"},
    {"(\\x. \\y. x) a b", "(\\x. \\y. x) a b"},
    {"((a b) c)", "a b c"},
    {"a (b c) d", "a (b c) d"},
    {"f \\x. x y", "f (\\x. x y)"},
    {"f (\\x. x) y", "f (\\x. x) y"},
    {"(\\x. x) (\\y. y)", "(\\x. x) (\\y. y)"},
    {"\\x. (\\y. y) x", "\\x. (\\y. y) x"},
    {"x' y_1 2 _a", "x' y_1 2 _a"},
    {"  a\t\n b ; ", "a b"},
    {"# a comment\nI = \\x. x; # another\nI a", "I = \\x. x;\nI a"},
    {"K = \\x y. x;\nS = \\x y z. x z (y z);\nS K K",
     "K = \\x. \\y. x;\nS = \\x. \\y. \\z. x z (y z);\nS K K"},
    {"((((\\x. ((x))))))", "\\x. x"},
}};

// gtest finds this PrintTo by argument-dependent lookup and uses it to show the parameter of a
// failing case.
void PrintTo(const PrintCase& c, std::ostream* out) {
    *out << lambda_test::printable(c.input);
}

class PrintTest : public testing::TestWithParam<PrintCase> {};

// Parses, prints, parses the printed text and prints again. The two trees must be equal and the
// second print must equal the first, so the printed form is stable after one pass.
TEST_P(PrintTest, PrintsInTheSyntaxItReadsAndRoundTrips) {
    const PrintCase& c = GetParam();
    // Each case gets its own definitions table, so a name defined by one input cannot affect
    // another.
    auto table = make_table();
    ParseError failure{};
    AstNode* tree = parse(table.get(), c.input, &failure);
    // On failure the parser fills failure.message, which is streamed out to explain why the test
    // stopped.
    ASSERT_NE(tree, nullptr) << failure.message;
    const std::string printed = ast_to_string(tree);
    EXPECT_EQ(printed, c.printed);
    AstNode* again = parse(table.get(), printed, &failure);
    ASSERT_NE(again, nullptr) << failure.message;
    EXPECT_TRUE(ast_equal(tree, again));
    EXPECT_EQ(std::string(ast_to_string(again)), printed);
}

// Each entry of PRINT_CASES becomes a separate test.
INSTANTIATE_TEST_SUITE_P(Terms, PrintTest, testing::ValuesIn(PRINT_CASES),
                         testkit::NumberedPrintedName());

// In "\x. a b" the body is the whole application a b, not just a, and that application groups to
// the left.
TEST(ParserTest, AbstractionBodyReachesAsFarRightAsPossible) {
    auto table = make_table();
    AstNode* tree = parse(table.get(), "\\x. a b");
    ASSERT_NE(tree, nullptr);
    // For LAMBDA_EXPR, name is the bound variable and left is the body. For APPLICATION, left is
    // the function.
    ASSERT_EQ(tree->kind, LAMBDA_EXPR);
    EXPECT_STREQ(tree->name, "x");
    ASSERT_EQ(tree->left->kind, APPLICATION);
    ASSERT_EQ(tree->left->left->kind, VAR);  // (a b): application is left-associative
    EXPECT_STREQ(tree->left->left->name, "a");
}

struct SyntaxErrorCase {
    const char* input;
    int line;
    int column;
    const char* message;
};

constexpr std::array<SyntaxErrorCase, 15> SYNTAX_ERRORS{{
    {"", 1, 1, "expected an expression"},
    {"   # only a comment\n", 2, 1, "expected an expression"},
    {"(x", 1, 3, "the '(' at line 1, column 1 is never closed"},
    {"x)", 1, 2, "')' without a matching '('"},
    {"()", 1, 2, "empty parentheses"},
    {"\\. x", 1, 2, "expected a variable name after the lambda"},
    {"\\x x", 1, 5, "expected '.' after the abstraction's variables"},
    {"\\x.", 1, 4, "expected the body of the abstraction over 'x'"},
    {"(\\x.)", 1, 5, "expected the body of the abstraction over 'x'"},
    {"a\n  b $", 2, 5, "unexpected character '$'"},
    {"\xCE\xBBx. x \xE2\x82\xAC", 1, 7, "unexpected byte 0xE2"},
    {"I = \\x. x", 1, 10, "expected ';' after the definition of 'I'"},
    {"I = \\x. x;", 1, 11, "expected an expression"},
    {"a; b", 1, 4, "nothing may follow the expression"},
    {"a b = c;", 1, 5, "unexpected '='"},
}};

void PrintTo(const SyntaxErrorCase& c, std::ostream* out) {
    *out << lambda_test::printable(c.input);
}

class SyntaxErrorTest : public testing::TestWithParam<SyntaxErrorCase> {};

TEST_P(SyntaxErrorTest, ReportsLineColumnAndReason) {
    const SyntaxErrorCase& c = GetParam();
    auto table = make_table();
    ParseError failure{};
    // For "(x" the error is at column 3, just past x where the closing parenthesis was due, and
    // the message also points back to the opening one at column 1.
    EXPECT_EQ(parse(table.get(), c.input, &failure), nullptr);
    EXPECT_EQ(failure.line, c.line);
    EXPECT_EQ(failure.column, c.column);
    // Only a substring is searched for, so the message may carry more than the case lists. The
    // full message is printed on a mismatch.
    EXPECT_NE(std::string(failure.message).find(c.message), std::string::npos) << failure.message;
}

// Named by the reason each text is refused for.
INSTANTIATE_TEST_SUITE_P(Texts, SyntaxErrorTest, testing::ValuesIn(SYNTAX_ERRORS),
                         [](const testing::TestParamInfo<SyntaxErrorCase>& info) {
                             // The index suffix keeps test names distinct when two cases share a
                             // message, as the two cases expecting the body of the abstraction
                             // over 'x' do.
                             return testkit::test_name(info.param.message) + "_" +
                                    std::to_string(info.index);
                         });

// Three shapes at depth 100000: nested parentheses, a chain of abstractions, and f (g (g ...)),
// where each argument holds the next.
TEST(ParserTest, DeepNestingUsesNoCallStack) {
    constexpr int DEPTH = 100000;
    std::string parens = std::string(DEPTH, '(') + "x" + std::string(DEPTH, ')');
    std::string lambdas;
    for (int i = 0; i < DEPTH; ++i) {
        lambdas += "\\x. ";
    }
    lambdas += "x";
    auto table = make_table();
    ASSERT_NE(parse(table.get(), parens), nullptr);
    AstNode* tree = parse(table.get(), lambdas);
    ASSERT_NE(tree, nullptr);
    // The chain of abstractions prints back exactly as written, because each "\x. " matches the
    // printer's form for one binder.
    EXPECT_EQ(std::string(ast_to_string(tree)), lambdas);
    std::string arguments = "f";
    for (int i = 0; i < DEPTH; ++i) {
        arguments += " (g";
    }
    arguments += std::string(DEPTH, ')');
    tree = parse(table.get(), arguments);
    ASSERT_NE(tree, nullptr);
    // The nested arguments keep their parentheses when printed, so reparsing gives an equal tree.
    EXPECT_TRUE(ast_equal(tree, parse(table.get(), ast_to_string(tree))));
}

// Definitions enter the table as they are read, and a later one with the same name replaces the
// earlier value. The tree keeps every definition as a DEFINITION node ahead of the expression.
TEST(ParserTest, DefinitionsGoIntoTheTableAndHeadTheTree) {
    auto table = make_table();
    AstNode* tree = parse(table.get(), "I = \\x. x;\nK = \\x. \\y. x;\nI = \\z. z;\nK I");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(hash_table_count(table.get()), 2u);  // the second I replaces the first
    EXPECT_STREQ(ast_to_string(hash_table_lookup(table.get(), "I")), "\\z. z");
    EXPECT_STREQ(ast_to_string(hash_table_lookup(table.get(), "K")), "\\x. \\y. x");
    EXPECT_EQ(hash_table_lookup(table.get(), "S"), nullptr);
    ASSERT_EQ(tree->kind, DEFINITION);
    EXPECT_STREQ(tree->name, "I");
    EXPECT_EQ(tree->right->right->right->kind, APPLICATION);
}

// parse_expression reads to the end of the stream, across blank lines and across a line break
// inside an application.
TEST(ParseExpressionTest, ReadsTheWholeStream) {
    auto table = make_table();
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("I = \\x. x;\n\nI\n  (a b)\n", file);
    // Rewinding makes the parser start from the beginning of what was just written.
    std::rewind(file);
    AstNode* tree = parse_expression(table.get(), file);
    std::fclose(file);
    EXPECT_STREQ(ast_to_string(tree), "I = \\x. x;\nI (a b)");
}

// Unlike parse, parse_expression does not return on a syntax error: it exits with
// LAMBDA_ERROR_STATUS. The expected text is a regular expression, so the parenthesis is escaped.
TEST(ParseExpressionDeathTest, SyntaxErrorEndsTheProgramWithLineAndColumn) {
    EXPECT_EXIT(
        {
            auto table = make_table();
            std::FILE* file = std::tmpfile();
            std::fputs("a\n(b c", file);
            std::rewind(file);
            parse_expression(table.get(), file);
        },
        testing::ExitedWithCode(LAMBDA_ERROR_STATUS),
        "ERROR: syntax error at line 2, column 5: the '\\(' at line 2, column 1 is never closed");
}

// Three times HASH_TABLE_BUCKETS names cannot each have a bucket of their own, so some chains must
// hold several. Every name must still come back with its value.
TEST(HashTableTest, ChainsHoldMoreNamesThanBuckets) {
    auto table = make_table();
    AstNode* value = parse(table.get(), "v");
    ASSERT_NE(value, nullptr);
    constexpr int NAMES = 3 * HASH_TABLE_BUCKETS;
    for (int i = 0; i < NAMES; ++i) {
        ASSERT_TRUE(hash_table_insert(table.get(), ("n" + std::to_string(i)).c_str(), value));
    }
    EXPECT_EQ(hash_table_count(table.get()), static_cast<size_t>(NAMES));
    for (int i = 0; i < NAMES; ++i) {
        ASSERT_EQ(hash_table_lookup(table.get(), ("n" + std::to_string(i)).c_str()), value);
    }
    EXPECT_EQ(hash_table_lookup(table.get(), "n-1"), nullptr);
    // An insert with a null name or a null value returns false. destroyHashTable is also expected
    // to accept a null table.
    EXPECT_FALSE(hash_table_insert(table.get(), nullptr, value));
    EXPECT_FALSE(hash_table_insert(table.get(), "x", nullptr));
    destroyHashTable(nullptr);
}

// A program and the free names expected from it, in the order they should be reported.
struct FreeNamesCase {
    const char* program;
    std::vector<std::string> free;
};

TEST(TypecheckTest, FindsTheVariablesNothingBinds) {
    // Names come back once each, in order of first appearance. In "b a b (\b. b)" the two outer b
    // give one entry, and the b under \b is bound.
    const std::array<FreeNamesCase, 6> cases{{
        {"(\\x. \\y. x) a b", {"a", "b"}},
        {"\\x. x", {}},
        {"I = \\x. x; I z", {"z"}},
        {"F = \\x. G x; G = \\y. F y; F", {}},  // definitions see each other
        {"(\\x. x) x", {"x"}},                  // the argument is outside the abstraction
        {"b a b (\\b. b)", {"b", "a"}},
    }};
    for (const FreeNamesCase& c : cases) {
        auto table = make_table();
        AstNode* tree = parse(table.get(), c.program);
        ASSERT_NE(tree, nullptr) << c.program;
        // Eight slots are enough for every case here, and names{} leaves the unused ones null.
        std::array<const char*, 8> names{};
        // The count is returned even with no room to write names, as the environment test passes
        // null and 0. The vector is therefore clipped to the slots that exist.
        const size_t count = free_names(tree, nullptr, names.data(), names.size());
        std::vector<std::string> found(
            names.begin(), names.begin() + static_cast<long>(std::min(count, names.size())));
        EXPECT_EQ(found, c.free) << c.program;
    }
}

// free_names leaves out names bound by the environment. typecheck writes a warning to stderr,
// using the singular form for one name, and returns how many names are free.
TEST(TypecheckTest, EnvironmentBindsNamesAndWarningNamesTheRest) {
    auto table = make_table();
    AstNode* tree = parse(table.get(), "f a b");
    // TypeEnv is a linked list: f points to b, so the environment binds f and b, and only a stays
    // free.
    const TypeEnv b{"b", nullptr};
    const TypeEnv f{"f", &b};
    EXPECT_EQ(free_names(tree, &f, nullptr, 0), 1u);
    testing::internal::CaptureStderr();
    // With no environment, all three names are free and listed in order.
    EXPECT_EQ(typecheck(tree, nullptr), 3u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: free variables not bound by any definition: f, a, b\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(typecheck(tree, &f), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: free variable not bound by any definition: a\n");
}

}  // namespace
