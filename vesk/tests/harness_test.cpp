// Runs the tiny harness programs and compares their whole report byte for
// byte: the numbering per check, the summaries, raw string texts, the
// evaluation order, and the stop under QUIB_TERMINATE_ON_FAIL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ProgramRun {
    std::string out;
    std::string err;
    int wait_status = 0;
};

std::string slurp_and_remove(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            text.append(chunk, got);
        }
        std::fclose(file);
    }
    std::remove(path.c_str());
    return text;
}

// Runs the program with standard output and standard error sent to two
// temporary files, and returns both texts and the wait status.
ProgramRun run_program(const char* path) {
    char out_name[] = "/tmp/harness_out_XXXXXX";
    char err_name[] = "/tmp/harness_err_XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    ProgramRun run;
    if (out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "cannot make temporary files";
        return run;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execl(path, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    waitpid(child, &run.wait_status, 0);
    run.out = slurp_and_remove(out_name);
    run.err = slurp_and_remove(err_name);
    return run;
}

TEST(HarnessReport, CountsNumbersAndPrintsTextsRaw) {
    ProgramRun run = run_program(HARNESS_SAMPLE_CONTINUE);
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
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 0);
}

TEST(HarnessReport, TerminatesAtFirstFailureWithCheckCounts) {
    ProgramRun run = run_program(HARNESS_SAMPLE_TERMINATE);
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
    ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << "status " << run.wait_status;
    EXPECT_EQ(WTERMSIG(run.wait_status), SIGABRT);
}

}  // namespace
