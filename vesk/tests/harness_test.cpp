// Runs the tiny harness programs and compares their whole report byte for
// byte: the numbering per check, the summaries, raw string texts, the
// evaluation order, and the stop under QUIB_TERMINATE_ON_FAIL.
#include <gtest/gtest.h>
#include <testing/program_runner.h>

#include <signal.h>

#include <string>

namespace {

// Check numbers restart at 1 in each test, while the final line adds up across tests: 3 + 2 = 5
// passing of 3 + 4 = 7 checks. String arguments are printed exactly as written in the source, so
// the tab and the \001 byte appear in the text unchanged.
TEST(HarnessReport, CountsNumbersAndPrintsTextsRaw) {
    const testkit::Result run = testkit::run(testkit::Command{HARNESS_SAMPLE_CONTINUE});
    const std::string expected =
        "QuibTest starting...\n"
        "Running test: three passing...\n"
        "[1] Testing Assert(answer == 42)... Passing\n"
        "[2] Testing AssertEquals(42, answer)... Passing\n"
        "[3] Testing AssertEquals(\"same\", \"same\")... Passing\n"
        "Test three passing finished, 3 of 3 passing.\n"
        "Running test: mixed...\n"
        "[1] Testing AssertEquals(size, 4u)... Failing\n"
        "[2] Testing AssertEquals(\"\", \"\")... Passing\n"
        "[3] Testing AssertEquals(\"a\tb\001c\", \"a\tb\001d\")... Failing\n"
        "[4] Testing AssertEquals(7, reported_inside())... <evaluated>Passing\n"
        "Test mixed end finished, 2 of 4 passing.\n"
        "All test finished, 5 of 7 passing\n";
    // The whole report goes to standard error. The <evaluated> text falls between a check's text
    // and its verdict, which fixes the order: the check text is printed, then the arguments are
    // evaluated, then the verdict is printed.
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "");
    // In continue mode the failing checks do not change the exit status.
    EXPECT_TRUE(run.exited(0)) << run.describe();
}

// With QUIB_TERMINATE_ON_FAIL set, the third check of the second test stops the run. The
// terminated line counts only that test's checks, 2 of 3, and no overall summary follows.
TEST(HarnessReport, TerminatesAtFirstFailureWithCheckCounts) {
    const testkit::Result run = testkit::run(testkit::Command{HARNESS_SAMPLE_TERMINATE});
    const std::string expected =
        "QuibTest starting...\n"
        "Running test: first...\n"
        "[1] Testing Assert(value > 0)... Passing\n"
        "Test first finished, 1 of 1 passing.\n"
        "Running test: second...\n"
        "[1] Testing AssertEquals(5, value)... Passing\n"
        "[2] Testing AssertEquals(\"x\", \"x\")... Passing\n"
        "[3] Testing AssertEquals(6, value)... Failing\n"
        "QUIB_TERMINATE_ON_FAIL was set, terminating test...\n"
        "Test terminated, 2 of 3 passing.\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "");
    // The stop is an abort, so the runner sees SIGABRT and no exit code.
    EXPECT_EQ(run.signal, SIGABRT) << run.describe();
}

}  // namespace
