// Runs the sample check program under different filters and checks the
// verdict and report the runner gives for each kind of check.
#include <gtest/gtest.h>
#include <testing/program_runner.h>

#include <array>
#include <cctype>
#include <string>

namespace {

// The exit status and the merged text of one run of the sample program.
struct Outcome {
    int status;
    std::string output;
};

// Both streams together, in the order the sample writes them.
Outcome run_sample(const std::string& argument) {
    // Merging stderr into out lets one search cover whatever the sample prints on either stream.
    testkit::Command command{CHECKRUN_SAMPLE_PATH, {argument}};
    command.merge_stderr = true;
    const testkit::Result result = testkit::run(command);
    return {result.status, result.out};
}

// Empty entries in expected only pad the array: find("") returns 0, so they always match.
struct Case {
    const char* filter;
    int status;
    std::array<const char*, 3> expected;  // texts the output must contain
};

// Each filter selects checks by their registered name, "checks.NAME". A colon joins two patterns,
// so the last case runs two checks.
constexpr std::array CASES{
    Case{"checks.passes", 0, {"[       OK ] checks.passes", "1 test", ""}},
    Case{"checks.skipped", 0, {"[  SKIPPED ] checks.skipped", "not run: skipped", ""}},
    Case{"checks.expected_to_stop", 0, {"[       OK ] checks.expected_to_stop", "", ""}},
    Case{"checks.fails_equality",
         1,
         {"assertion `1 == 2` failed: numbers differ", "left: 1", "right: 2"}},
    Case{"checks.fails_presence", 1, {"assertion failed: pointer != nullptr", "[  FAILED  ]", ""}},
    Case{"checks.finishes_unexpectedly",
         1,
         {"expected to stop with a fatal error but finished", "[  FAILED  ]", ""}},
    Case{"checks.absent", 1, {"absent value: nothing", "[  FAILED  ]", ""}},
    Case{"checks.throws_other", 1, {"stopped with a fatal error", "bad", "[  FAILED  ]"}},
    // One failing check among passing ones makes the whole run fail.
    Case{"checks.passes:checks.fails_equality", 1, {"1 FAILED TEST", "", ""}},
};

class RunnerVerdict : public testing::TestWithParam<Case> {};

TEST_P(RunnerVerdict, StatusAndReport) {
    const Case& c = GetParam();
    Outcome run = run_sample(std::string("--gtest_filter=") + c.filter);
    // The full output is streamed on failure, so the whole report is visible.
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const char* text : c.expected)
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

// GoogleTest parameter names allow only letters, digits and underscores. Here '.' and '_' are
// dropped and ':' becomes "_and_", so "checks.passes:checks.fails_equality" becomes
// "checkspasses_and_checksfailsequality".
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* c = info.param.filter; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0)
            name += *c;
        else if (*c == ':')
            name += "_and_";
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Checks, RunnerVerdict, testing::ValuesIn(CASES), case_name);

TEST(Runner, ListsChecksInTableOrder) {
    Outcome run = run_sample("--gtest_list_tests");
    EXPECT_EQ(run.status, 0);
    // The text is compared exactly. Registration follows the table, so reordering CHECKS or adding
    // an entry changes this expected text.
    EXPECT_EQ(run.output,
              "checks.\n  passes\n  skipped\n  expected_to_stop\n  fails_equality\n"
              "  fails_presence\n  finishes_unexpectedly\n  absent\n  throws_other\n");
}

TEST(Runner, FailureIsReportedAtTheCheckLocation) {
    Outcome run = run_sample("--gtest_filter=checks.finishes_unexpectedly");
    EXPECT_NE(run.output.find("sample_program.cpp:18"), std::string::npos) << run.output;
}

}  // namespace
