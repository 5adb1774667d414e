// Runs the check program as a user would and asserts its exit status, the
// verdict on each of its six checks, and its final line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// status stays -1 when popen fails or the program did not exit normally (killed by a signal, say),
// so every ASSERT_EQ(status, 0) fails in those cases too; lines holds the program's standard
// output and error merged, one entry per line.
struct Outcome {
    int status = -1;
    std::vector<std::string> lines;
};

Outcome run_lorvancheck(const std::string& arguments) {
    // Redirecting standard error into the pipe lets the checks see every line the program writes,
    // whichever stream it uses.
    std::string command = std::string(LORVANCHECK_PATH) + " " + arguments + " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t got;
    // Reads in 4096-byte chunks until fread returns 0, so output of any length is collected before
    // pclose waits for the exit.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), got);
    }
    int raw = pclose(pipe);
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) outcome.lines.push_back(line);
    return outcome;
}

// The order here is both the order the program runs its checks in and the order it lists them in,
// which the two tests below compare against.
constexpr std::array check_names{"test_erase_root",    "test_find_single",
                                 "test_init",          "test_insert_single",
                                 "test_multi_instance", "test_to_array"};

TEST(Lorvancheck, AllSixChecksPassInTableOrder) {
    Outcome outcome = run_lorvancheck("");
    ASSERT_EQ(outcome.status, 0);
    ASSERT_FALSE(outcome.lines.empty());
    EXPECT_EQ(outcome.lines.back(), "[  PASSED  ] 6 tests.");

    std::size_t next = 0;
    for (const std::string& line : outcome.lines) {
        // rfind with position 0 tests only for the prefix, so only the per-check OK lines are
        // counted.
        if (line.rfind("[       OK ] ", 0) != 0) continue;
        ASSERT_LT(next, check_names.size()) << line;
        // Cuts the timing suffix: "[       OK ] checks.test_init (0 ms)" becomes "[       OK ]
        // checks.test_init".
        EXPECT_EQ(line.substr(0, line.find(" (")),
                  std::string("[       OK ] checks.") + check_names[next]);
        ++next;
    }
    EXPECT_EQ(next, check_names.size());
}

TEST(Lorvancheck, ListsItsChecksInAscendingOrder) {
    Outcome outcome = run_lorvancheck("--gtest_list_tests");
    ASSERT_EQ(outcome.status, 0);
    std::vector<std::string> expected{"checks."};
    // The listing is the suite name on one line, then each check indented by two spaces.
    for (const char* name : check_names) expected.push_back(std::string("  ") + name);
    EXPECT_EQ(outcome.lines, expected);
}

TEST(Lorvancheck, RunsOneCheckByName) {
    Outcome outcome = run_lorvancheck("--gtest_filter=checks.test_to_array");
    ASSERT_EQ(outcome.status, 0);
    ASSERT_FALSE(outcome.lines.empty());
    EXPECT_EQ(outcome.lines.back(), "[  PASSED  ] 1 test.");
}

}  // namespace
