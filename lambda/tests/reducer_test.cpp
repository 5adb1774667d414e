// Reduction: both orders, capture-avoiding substitution, definitions,
// Church numerals, the limits, and deep terms.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "lambda/reducer.h"
#include "test_support.h"

namespace {

using lambda_test::make_table;
using lambda_test::parse;

// What one run ended with. The term is kept as printed text so it can be compared with strings.
struct Outcome {
    reduce_status_t status;
    unsigned long steps;
    std::string term;  // empty when no term came back
};

// Parses into a fresh table and reduces with the given order and limits, without a step callback.
// A parse failure is recorded as a test failure and comes back as REDUCE_BAD_TREE with no steps.
Outcome run(const std::string& program, reduction_order_t order, unsigned long max_steps = 10000,
            unsigned long max_nodes = 100000) {
    auto table = make_table();
    ParseError failure{};
    AstNode* tree = parse(table.get(), program, &failure);
    EXPECT_NE(tree, nullptr) << program << ": " << failure.message;
    if (tree == nullptr) {
        return {REDUCE_BAD_TREE, 0, ""};
    }
    // The last two fields are the step callback and its context, both left null here.
    const ReduceOptions options{order, max_steps, max_nodes, nullptr, nullptr};
    const ReduceResult result = reduce_term(table.get(), tree, &options);
    // reduce_term may return no term, for example under the size limit, and that is turned into
    // the empty string.
    return {result.status, result.steps, result.term != nullptr ? ast_to_string(result.term) : ""};
}

// Church encodings: numeral n applies f n times, TRUE and FALSE each select one argument, and Y
// supplies FACT's recursion.
const std::string CHURCH =
    "0 = \\f. \\x. x;\n"
    "1 = \\f. \\x. f x;\n"
    "2 = \\f. \\x. f (f x);\n"
    "3 = \\f. \\x. f (f (f x));\n"
    "SUCC = \\n. \\f. \\x. f (n f x);\n"
    "PLUS = \\m. \\n. \\f. \\x. m f (n f x);\n"
    "MULT = \\m. \\n. \\f. m (n f);\n"
    "PRED = \\n. \\f. \\x. n (\\g. \\h. h (g f)) (\\u. x) (\\u. u);\n"
    "TRUE = \\a. \\b. a;\n"
    "FALSE = \\a. \\b. b;\n"
    "ISZERO = \\n. n (\\z. FALSE) TRUE;\n"
    "Y = \\g. (\\x. g (x x)) (\\x. g (x x));\n"
    "FACT = Y (\\self. \\n. ISZERO n 1 (MULT n (self (PRED n))));\n";

// Builds numeral n in the printer's form. n=0 gives \f. \x. x, n=1 gives \f. \x. f x, and n=2
// gives \f. \x. f (f x): the first application is bare and each later one wraps the previous in
// parentheses.
std::string numeral(int n) {
    std::string body = "x";
    for (int i = 0; i < n; ++i) {
        body = i == 0 ? "f x" : "f (" + body + ")";
    }
    return "\\f. \\x. " + body;
}

// One case whose name field becomes the test name.
struct NormalFormCase {
    const char* name;
    std::string program;
    std::string normal_form;
};

// Terms whose normal form both orders reach.
const std::array<NormalFormCase, 15> NORMAL_FORMS{{
    {"SelectsFirst", "(\\x. \\y. x) a b", "a"},
    {"Identity", "(\\x. x) y", "y"},
    {"AlreadyNormal", "\\x. f x", "\\x. f x"},
    {"RenamesBinderThatWouldCapture", "(\\x. \\y. x) y", "\\y1. y"},
    {"RenamesPastTakenNames", "(\\x. \\y. x y1) y", "\\y2. y y1"},
    {"CaptureUnderTwoBinders", "(\\f. \\x. f x) x", "\\x1. x x1"},
    {"ShiftsAnOpenArgumentUnderABinder", "\\y. (\\f. \\x. f x) (\\z. y)", "\\y. \\x. y"},
    {"InnerBinderShadows", "(\\x. \\x. x) a", "\\x. x"},
    {"RenamesBinderThatWouldHideAnOuterOne", "\\x. (\\y. \\x. y) x", "\\x. \\x1. x"},
    {"KeepsHarmlessShadowing", "\\x. (\\y. \\x. x) x", "\\x. \\x. x"},
    {"ExpandsDefinitions", "I = \\x. x; K = \\x. \\y. x; K I a", "\\x. x"},
    {"BoundNameHidesDefinition", "K = \\x. \\y. x; \\K. K a", "\\K. K a"},
    {"ChurchPlus", CHURCH + "PLUS 2 3", numeral(5)},
    {"ChurchTimes", CHURCH + "MULT 2 3", numeral(6)},
    {"ChurchPredecessor", CHURCH + "PRED 3", numeral(2)},
}};

void PrintTo(const NormalFormCase& c, std::ostream* out) {
    *out << c.name;
}

class NormalFormTest : public testing::TestWithParam<NormalFormCase> {};

// Runs the case in normal order and then in applicative order. A failure message says which order
// failed.
TEST_P(NormalFormTest, BothOrdersReachIt) {
    const NormalFormCase& c = GetParam();
    for (const reduction_order_t order : {NORMAL, APPLICATIVE}) {
        const Outcome outcome = run(c.program, order);
        EXPECT_EQ(outcome.status, REDUCE_DONE) << "order " << order;
        EXPECT_EQ(outcome.term, c.normal_form) << "order " << order;
    }
}

INSTANTIATE_TEST_SUITE_P(Terms, NormalFormTest, testing::ValuesIn(NORMAL_FORMS),
                         [](const testing::TestParamInfo<NormalFormCase>& info) {
                             return info.param.name;
                         });

// The argument has no normal form. Normal order drops it in one step because the function ignores
// x. Applicative order must reduce the argument first and never gets past it.
TEST(ReducerTest, OnlyNormalOrderEscapesADivergentArgument) {
    const std::string program = "(\\x. y) ((\\x. x x) (\\x. x x))";
    const Outcome normal = run(program, NORMAL);
    EXPECT_EQ(normal.status, REDUCE_DONE);
    EXPECT_EQ(normal.term, "y");
    EXPECT_EQ(normal.steps, 1u);
    const Outcome applicative = run(program, APPLICATIVE, 500);
    EXPECT_EQ(applicative.status, REDUCE_STEP_LIMIT);
    // Stopping at the limit gives exactly max_steps steps and still returns the term reached at
    // that point.
    EXPECT_EQ(applicative.steps, 500u);
    EXPECT_EQ(applicative.term, program);  // omega steps to itself
}

// Y only works if its self-application is left unexpanded until needed. Applicative order keeps
// expanding it and uses up its 2000 steps.
TEST(ReducerTest, RecursionThroughTheFixedPointNeedsNormalOrder) {
    const Outcome normal = run(CHURCH + "FACT 3", NORMAL);
    EXPECT_EQ(normal.status, REDUCE_DONE);
    EXPECT_EQ(normal.term, numeral(6));
    EXPECT_EQ(run(CHURCH + "FACT 3", APPLICATIVE, 2000).status, REDUCE_STEP_LIMIT);
}

TEST(ReducerTest, LimitsStopTermsWithoutANormalForm) {
    // Omega makes one node per step, so this also runs through several
    // compactions of the work region.
    const Outcome omega = run("(\\x. x x) (\\x. x x)", NORMAL, 150000);
    EXPECT_EQ(omega.status, REDUCE_STEP_LIMIT);
    EXPECT_EQ(omega.steps, 150000u);
    EXPECT_EQ(omega.term, "(\\x. x x) (\\x. x x)");

    // F = F expands to F at every step, so only the step limit can end it.
    EXPECT_EQ(run("F = F; F", NORMAL, 1000).status, REDUCE_STEP_LIMIT);

    // Each step adds one more copy of the self-applied term, so it grows until it passes 5000
    // nodes. The size limit returns no term.
    const Outcome growing = run("(\\x. x x x) (\\x. x x x)", NORMAL, 100000, 5000);
    EXPECT_EQ(growing.status, REDUCE_SIZE_LIMIT);
    EXPECT_EQ(growing.term, "");
    EXPECT_LT(growing.steps, 100000u);

    // Doubling a term at every step passes any size limit within a few steps.
    const Outcome doubling =
        run("D = \\x. x x; D (D (D (D (D (D (D (D (D (D (D (D (D (D (D (D a)))))))))))))))",
            APPLICATIVE, 100000, 20000);
    EXPECT_EQ(doubling.status, REDUCE_SIZE_LIMIT);

    // With max_steps 0, a term that has nothing to reduce still finishes, but a term that needs
    // one step stops at the limit.
    EXPECT_EQ(run("a", NORMAL, 0).status, REDUCE_DONE);
    EXPECT_EQ(run("(\\x. x) a", NORMAL, 0).status, REDUCE_STEP_LIMIT);
}

// The callback gets the term after each step, numbered from 1, ending with the normal form. The
// first step only expands the definition K.
TEST(ReducerTest, ReportsEveryIntermediateTerm) {
    auto table = make_table();
    AstNode* tree = parse(table.get(), "K = \\x. \\y. x; K a b");
    std::vector<std::string> seen;
    const ReduceOptions options{NORMAL, 100, 1000,
                                [](void* context, unsigned long step, const char* term) {
                                    auto* list = static_cast<std::vector<std::string>*>(context);
                                    // Steps arrive in order from 1, so each number is one more
                                    // than the count already stored.
                                    EXPECT_EQ(step, list->size() + 1);
                                    list->push_back(term);
                                },
                                &seen};
    const ReduceResult result = reduce_term(table.get(), tree, &options);
    EXPECT_EQ(result.status, REDUCE_DONE);
    EXPECT_EQ(result.steps, 3u);
    EXPECT_EQ(seen, (std::vector<std::string>{"(\\x. \\y. x) a b", "(\\y. a) b", "a"}));
}

TEST(ReducerTest, DeepTermsUseNoCallStack) {
    constexpr int DEPTH = 1000;
    std::string nested = "a";
    for (int i = 0; i < DEPTH; ++i) {
        nested = "I (" + nested + ")";
    }
    const Outcome unwrapped = run("I = \\x. x; " + nested, APPLICATIVE);
    EXPECT_EQ(unwrapped.status, REDUCE_DONE);
    EXPECT_EQ(unwrapped.term, "a");

    std::string binders;
    for (int i = 0; i < 50000; ++i) {
        binders += "\\x. ";
    }
    const Outcome deep = run("(\\y. " + binders + "y) z", NORMAL, 10, 1000000);
    EXPECT_EQ(deep.status, REDUCE_DONE);
    EXPECT_EQ(deep.term, binders + "z");
}

// A null tree, table or options is each refused with REDUCE_BAD_TREE.
TEST(ReducerTest, RefusesWhatIsNotAProgram) {
    auto table = make_table();
    const ReduceOptions options{NORMAL, 10, 10, nullptr, nullptr};
    EXPECT_EQ(reduce_term(table.get(), nullptr, &options).status, REDUCE_BAD_TREE);
    AstNode* tree = parse(table.get(), "a");
    EXPECT_EQ(reduce_term(nullptr, tree, &options).status, REDUCE_BAD_TREE);
    EXPECT_EQ(reduce_term(table.get(), tree, nullptr).status, REDUCE_BAD_TREE);
}

// reduce, unlike reduce_term, exits with LAMBDA_ERROR_STATUS when it stops early. The message
// states its step limit of 100000.
TEST(ReduceDeathTest, StepLimitEndsTheProgramWithAClearMessage) {
    EXPECT_EXIT(
        {
            auto table = make_table();
            set_reduction_order(NORMAL);
            reduce(table.get(), parse(table.get(), "(\\x. x x) (\\x. x x)"));
        },
        testing::ExitedWithCode(LAMBDA_ERROR_STATUS),
        "ERROR: reduction stopped after 100000 steps without reaching a normal form");
}

// reduce and print_verbose follow settings made earlier by set_reduction_order and set_verbose.
// The test sets them back to NORMAL and quiet afterwards, so later tests start from those.
TEST(ReduceTest, PrintsStepsWhenVerbose) {
    auto table = make_table();
    AstNode* tree = parse(table.get(), "(\\x. \\y. x) a b");
    set_reduction_order(APPLICATIVE);
    set_verbose(true);
    testing::internal::CaptureStdout();
    AstNode* result = reduce(table.get(), tree);
    print_verbose("done %d", 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    set_verbose(false);
    set_reduction_order(NORMAL);
    EXPECT_STREQ(ast_to_string(result), "a");
    // Verbose output gives one "step N:" line per contraction, without the starting term.
    // print_verbose then adds a newline after its formatted text.
    EXPECT_EQ(printed, "step 1: (\\y. a) b\nstep 2: a\ndone 1\n");
    testing::internal::CaptureStdout();
    // With verbose off, print_verbose prints nothing.
    print_verbose("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
