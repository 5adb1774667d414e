// The skeleton as a person meets it, through a small tool built on it:
// usage errors, help, standard output that cannot be written, and a signal
// that arrives while a file is being written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <testing/program_runner.h>

#include "tool_contract.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using console_test::ToolContract;

// The line each help text must contain; nothing after it may be separated by a blank line.
constexpr const char* EXIT_STATUS_LINE = "Exit status: 0 when the work is done, 1 when it fails";

class SampleTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "console-tool.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    testkit::Command command(std::vector<std::string> args) const {
        // CONSOLE_SAMPLE_TOOL is the path of the program under test. Every run starts in dir_, so
        // relative file names land in the scratch folder.
        testkit::Command command{CONSOLE_SAMPLE_TOOL, std::move(args)};
        command.directory = dir_;
        return command;
    }

    testkit::Result run(std::vector<std::string> args) const {
        return testkit::run(command(std::move(args)));
    }

    fs::path dir_;
};

TEST_F(SampleTool, UsageErrorsSayWhatIsWrongAndPointAtHelp) {
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string usage;
        std::string hint;
    } cases[] = {
        {{}, "no command given", "COMMAND [options] ARGS", "sample-tool --help"},
        {{"frobnicate"},
         "unknown command 'frobnicate'",
         "COMMAND [options] ARGS",
         "sample-tool --help"},
        {{"frobnicate", "greet"},
         "unknown command 'frobnicate'",
         "COMMAND [options] ARGS",
         "sample-tool --help"},
        {{"--bogus"}, "--bogus", "COMMAND [options] ARGS", "sample-tool --help"},
        {{"greet"}, "NAME is required", "greet NAME [-o FILE]", "sample-tool greet --help"},
        {{"greet", "a", "b"}, "b", "greet NAME [-o FILE]", "sample-tool greet --help"},
        {{"greet", "-x"},
         "(to give '-x' as an argument, put -- before it)",
         "greet NAME [-o FILE]",
         "sample-tool greet --help"},
        {{"write", "out", ""},
         "TEXT must not be empty",
         "write FILE TEXT [--hold]",
         "sample-tool write --help"},
    };
    // Each usage error must exit 2, print nothing to standard output, and put on standard error
    // the message, the usage line of the command (or of the tool when no command was chosen), and
    // at the end the hint.
    for (const auto& c : cases) {
        testkit::Result result = run(c.args);
        EXPECT_TRUE(result.exited(2)) << result.describe();
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("sample-tool: ")) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("\nusage: sample-tool " + c.usage + "\n"), std::string::npos)
            << result.err;
        EXPECT_TRUE(result.err.ends_with("Run '" + c.hint + "' for more.\n")) << result.err;
    }
    // The empty-TEXT case must not have created "out", because the check comes before the file is
    // opened.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    // A mistyped long option gets no advice about --.
    testkit::Result mistyped = run({"greet", "--bogus", "you"});
    EXPECT_TRUE(mistyped.exited(2)) << mistyped.describe();
    EXPECT_EQ(mistyped.err.find("put -- before"), std::string::npos) << mistyped.err;
    // After --, a word that starts with - is an argument.
    testkit::Result dashed = run({"greet", "--", "-x"});
    EXPECT_TRUE(dashed.exited(0)) << dashed.describe();
    EXPECT_EQ(dashed.out, "hello -x\n");
}

TEST_F(SampleTool, EveryHelpEndsWithTheExitStatuses) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"greet", "--help"}, {"write", "-h"}}) {
        testkit::Result result = run(args);
        EXPECT_TRUE(result.exited(0)) << result.describe();
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("usage: sample-tool "), std::string::npos) << result.out;
        size_t statuses = result.out.find(EXIT_STATUS_LINE);
        ASSERT_NE(statuses, std::string::npos) << result.out;
        // Nothing but the statuses' own lines after them.
        EXPECT_EQ(result.out.find("\n\n", statuses), std::string::npos) << result.out;
    }
}

TEST_F(SampleTool, StandardOutputThatCannotBeWrittenIsAFailure) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"greet", "--help"}, {"greet", "you"}}) {
        testkit::Command full = command(args);
        // The help runs and an ordinary greeting must all fail alike when standard output cannot
        // be written.
        full.output_file = "/dev/full";
        testkit::Result result = testkit::run(full);
        EXPECT_TRUE(result.exited(1)) << result.describe();
        EXPECT_EQ(result.err,
                  "sample-tool: standard output: cannot write: No space left on device\n");
    }
}

TEST_F(SampleTool, ASignalWhileWritingLeavesThePathAsItWas) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        testkit::Process process(command({"write", "out", "partial", "--hold"}));
        ASSERT_TRUE(process.started());
        // "holding" arrives only after the text was flushed to the pending file, so the signal
        // strikes while the write is in progress.
        ASSERT_TRUE(process.read_until("holding\n"));
        process.signal(signal_number);
        testkit::Result result = process.finish();
        // The process must end by the very signal sent, not exit with a status, and dir_ must be
        // empty: neither "out" nor a temporary may remain. dir_ is shared by all three signals, so
        // each run must leave it empty for the next.
        EXPECT_EQ(result.signal, signal_number) << result.describe();
        EXPECT_TRUE(fs::is_empty(dir_)) << "a file is left after signal " << signal_number;
    }
}

INSTANTIATE_TEST_SUITE_P(Skeleton, ToolContract,
                         ::testing::Values(console_test::ToolCases{
                             .program = CONSOLE_SAMPLE_TOOL,
                             .name = "sample-tool",
                             .library = "sample",
                             .usage_error = {"count", "--times", "0", "f"},
                             .missing_input = {"count", "missing"},
                             .writes_output = {"greet", "you"},
                             .commands = {"greet", "count", "write"},
                         }),
                         console_test::contract_case_name);

}  // namespace
