// The reducer against the reference reducer that rebuilds the path to every
// redex: on random programs and on the classic terms, both orders and tight
// limits, the two must agree on the status, the step count, every reported
// intermediate term and the result. The reference builds more nodes, so a
// run that it ends on the built-nodes budget is not compared.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lambda/reducer.h"
#include "reduce_observer.h"
#include "reference_reducer.h"
#include "test_support.h"

namespace {

using lambda_test::make_table;
using lambda_test::parse;

using ReduceFunction = ReduceResult (*)(HashTable*, const AstNode*, const ReduceOptions*);

struct Run {
    reduce_status_t status;
    unsigned long steps;
    std::vector<std::string> reported;
    std::string term;
};

Run run(ReduceFunction reduce, const std::string& program, reduction_order_t order,
        unsigned long max_steps, unsigned long max_nodes) {
    auto table = make_table();
    ParseError failure{};
    AstNode* tree = parse(table.get(), program, &failure);
    EXPECT_NE(tree, nullptr) << program << ": " << failure.message;
    Run outcome{};
    const ReduceOptions options{order, max_steps, max_nodes,
                                [](void* context, unsigned long, const char* term) {
                                    static_cast<Run*>(context)->reported.emplace_back(term);
                                },
                                &outcome};
    const ReduceResult result = reduce(table.get(), tree, &options);
    outcome.status = result.status;
    outcome.steps = result.steps;
    outcome.term = result.term != nullptr ? ast_to_string(result.term) : "";
    return outcome;
}

void expect_same_reduction(const std::string& program, unsigned long max_steps,
                           unsigned long max_nodes) {
    for (const reduction_order_t order : {NORMAL, APPLICATIVE}) {
        const Run expected = run(lambda_test::reduce_term, program, order, max_steps, max_nodes);
        if (expected.status == REDUCE_WORK_LIMIT) {
            continue;
        }
        const Run actual = run(reduce_term, program, order, max_steps, max_nodes);
        SCOPED_TRACE(program + (order == NORMAL ? " (normal order)" : " (applicative order)"));
        EXPECT_EQ(actual.status, expected.status);
        EXPECT_EQ(actual.steps, expected.steps);
        EXPECT_EQ(actual.term, expected.term);
        ASSERT_EQ(actual.reported.size(), expected.reported.size());
        for (size_t i = 0; i < expected.reported.size(); ++i) {
            ASSERT_EQ(actual.reported[i], expected.reported[i]) << "step " << i + 1;
        }
    }
}

const std::string DEFINITIONS =
    "I = \\x. x; K = \\x. \\y. x; S = \\x. \\y. \\z. x z (y z); D = \\x. x x;\n"
    "2 = \\f. \\x. f (f x); 3 = \\f. \\x. f (f (f x));\n"
    "MULT = \\m. \\n. \\f. m (n f); PRED = \\n. \\f. \\x. n (\\g. \\h. h (g f)) (\\u. x) (\\u. "
    "u);\n"
    "Y = \\g. (\\x. g (x x)) (\\x. g (x x));\n";

// A random expression over a few binders, free names and defined names, so
// that redexes sit at every depth and binders shadow and capture.
std::string random_term(std::mt19937& random, int depth) {
    static const std::vector<std::string> ATOMS{"x", "y", "z", "a", "b", "I", "K", "S", "D", "2"};
    static const std::vector<std::string> BINDERS{"x", "y", "z"};
    const int choice = depth <= 0 ? 0 : static_cast<int>(random() % 5);
    if (choice <= 1) {
        return ATOMS[random() % ATOMS.size()];
    }
    if (choice == 2) {
        return "\\" + BINDERS[random() % BINDERS.size()] + ". " + random_term(random, depth - 1);
    }
    return "(" + random_term(random, depth - 1) + ") (" + random_term(random, depth - 1) + ")";
}

TEST(DifferentialTest, RandomProgramsReduceAsThePathRebuildingReducerDoes) {
    std::mt19937 random(20261217);
    for (int i = 0; i < 400; ++i) {
        const std::string program = DEFINITIONS + random_term(random, 6);
        static constexpr unsigned long MAX_NODES[] = {1000, 60, 30};
        expect_same_reduction(program, 80, MAX_NODES[i % 3]);
        if (HasFatalFailure()) {
            return;
        }
    }
}

struct ClassicCase {
    const char* name;
    std::string program;
    unsigned long max_steps;
    unsigned long max_nodes;
};

const std::vector<ClassicCase> CLASSICS{
    {"GrowingSelfApplication", "(\\x. x x x) (\\x. x x x)", 60, 100000},
    {"GrowingSelfApplicationPastTheSizeLimit", "(\\x. x x x) (\\x. x x x)", 3000, 700},
    {"Omega", "(\\x. x x) (\\x. x x)", 300, 100},
    {"DivergentArgument", "(\\x. y) ((\\x. x x) (\\x. x x))", 300, 1000},
    {"ChurchExponent", DEFINITIONS + "3 2", 10000, 100000},
    {"ChurchExponentPastTheSizeLimit", DEFINITIONS + "3 3", 10000, 40},
    {"Factorial",
     DEFINITIONS + "0 = \\f. \\x. x; 1 = \\f. \\x. f x; TRUE = \\a. \\b. a; FALSE = \\a. \\b. b;"
                   "ISZERO = \\n. n (\\z. FALSE) TRUE;"
                   "FACT = Y (\\self. \\n. ISZERO n 1 (MULT n (self (PRED n)))); FACT 2",
     200, 100000},
    {"Doubling", "D = \\x. x x; D (D (D (D (D (D (D (D a)))))))", 1000, 300},
    {"DeepRedexUnderBinders", "\\a. \\b. \\c. (\\x. \\y. x (x y)) (\\z. a z) b", 100, 1000},
};

void PrintTo(const ClassicCase& c, std::ostream* out) {
    *out << c.name;
}

class ClassicTermTest : public testing::TestWithParam<ClassicCase> {};

TEST_P(ClassicTermTest, ReducesAsThePathRebuildingReducerDoes) {
    const ClassicCase& c = GetParam();
    expect_same_reduction(c.program, c.max_steps, c.max_nodes);
}

INSTANTIATE_TEST_SUITE_P(Terms, ClassicTermTest, testing::ValuesIn(CLASSICS),
                         [](const testing::TestParamInfo<ClassicCase>& info) {
                             return info.param.name;
                         });

// Identities nested under many binders: every step hands back a subterm
// that exists already, so the steps build nothing, however deep the redex.
std::string identities_under_binders(int binders, int identities) {
    std::string program;
    for (int i = 0; i < binders; ++i) {
        program += "\\a. ";
    }
    for (int i = 0; i < identities; ++i) {
        program += "(\\x. x) (";
    }
    program += "a" + std::string(static_cast<size_t>(identities), ')');
    return program;
}

TEST(BuiltNodesTest, StepsThatBuildNothingCostNothing) {
    std::vector<uint64_t> built;
    const lambda::internal::StepObserver counter{
        [](void* context, unsigned long, uint64_t nodes_built) {
            static_cast<std::vector<uint64_t>*>(context)->push_back(nodes_built);
        },
        &built};
    const std::string program = identities_under_binders(50, 50);
    auto table = make_table();
    AstNode* tree = parse(table.get(), program);
    const ReduceOptions options{NORMAL, 1000, 10000, nullptr, nullptr};
    const ReduceResult result =
        lambda::internal::reduce_term_observed(table.get(), tree, &options, &counter);
    EXPECT_EQ(result.status, REDUCE_DONE);
    ASSERT_EQ(built.size(), 50u);
    // The term as parsed: 50 binders, 50 identities of two nodes and their
    // applications, and the variable; no step adds to it.
    for (const uint64_t count : built) {
        EXPECT_EQ(count, 50u + 50u * 3u + 1u);
    }
}

TEST(BuiltNodesTest, DeepRedexesDoNotExhaustTheBudget) {
    // Rebuilding the path to each redex would build 400 * 600 nodes here,
    // past the budget of 100 * 1900.
    const std::string program = identities_under_binders(600, 400);
    const unsigned long max_nodes = 1900;
    auto table = make_table();
    AstNode* tree = parse(table.get(), program);
    const ReduceOptions options{NORMAL, 100000, max_nodes, nullptr, nullptr};
    EXPECT_EQ(lambda_test::reduce_term(table.get(), tree, &options).status, REDUCE_WORK_LIMIT);
    const ReduceResult result = reduce_term(table.get(), tree, &options);
    EXPECT_EQ(result.status, REDUCE_DONE);
    EXPECT_EQ(result.steps, 400u);
}

}  // namespace
