// The program runner against the system's shell: every way a console test
// feeds, watches and ends a program.
#include <testing/program_runner.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using testkit::Command;
using testkit::Result;

// Running through /bin/sh -c gives the cases shell syntax such as redirections, exit, $$ and
// background jobs.
Command shell(const std::string& script) {
    return Command{"/bin/sh", {"-c", script}};
}

struct Case {
    const char* name;
    Command command;
    int status;
    const char* out;
    const char* err;
};

// Lets GoogleTest show a failing parameter by its name instead of dumping the Case's bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// These helpers take the Command by value and return the changed copy, so they can be nested
// inside the case list below.
Command with_input(Command command, std::string input) {
    command.input = std::move(input);
    return command;
}

// A std::nullopt value asks for the variable to be removed, which the VariableRemoved case checks
// through the shell's ${HOME-unset} default.
Command with_environment(Command command, std::string name, std::optional<std::string> value) {
    command.environment.emplace_back(std::move(name), std::move(value));
    return command;
}

Command merged(Command command) {
    command.merge_stderr = true;
    return command;
}

class Outcomes : public testing::TestWithParam<Case> {};

TEST_P(Outcomes, StatusAndOutputs) {
    const Case& c = GetParam();
    const Result result = testkit::run(c.command);
    EXPECT_TRUE(result.exited(c.status)) << result.describe();
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

// Each case's name becomes its test name through the last lambda; a program that cannot be started
// shows up as exit status 127 with the runner's message on err.
INSTANTIATE_TEST_SUITE_P(
    Runner, Outcomes,
    testing::Values(
        Case{"ArgumentsReachThePrograms", Command{"/bin/echo", {"a b", "", "c"}}, 0, "a b  c\n",
             ""},
        Case{"ExitStatusAndBothStreams", shell("echo out; echo err >&2; exit 3"), 3, "out\n",
             "err\n"},
        Case{"InputIsFedAndClosed", with_input(Command{"/bin/cat"}, "one\ntwo"), 0, "one\ntwo", ""},
        Case{"NoInputMeansEmptyInput", Command{"/bin/cat"}, 0, "", ""},
        Case{"VariableSet", with_environment(shell("printf %s \"$RUNNER_X\""), "RUNNER_X", "x y"),
             0, "x y", ""},
        Case{"VariableRemoved",
             with_environment(shell("printf %s \"${HOME-unset}\""), "HOME", std::nullopt), 0,
             "unset", ""},
        Case{"MergedStreamsKeepTheirOrder", merged(shell("echo 1; echo 2 >&2; echo 3")), 0,
             "1\n2\n3\n", ""},
        Case{"ProgramMissing", Command{"/nonexistent/program"}, 127, "",
             "program runner: /nonexistent/program: No such file or directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Large input the program never reads and large output on both streams at
// once must not leave the runner and the program waiting for each other.
TEST(Runner, LargeStreamsDoNotDeadlock) {
    // 1 << 20 is 1048576 bytes.
    const std::string big(1 << 20, 'x');
    // The shell exits without reading its input, so the runner must survive the input pipe closing
    // under it.
    Command ignoring = shell("exit 0");
    ignoring.input = big;
    EXPECT_TRUE(testkit::run(ignoring).exited(0));

    // cat sends all 1 MiB of input back on out while more than 1 MiB goes to err, so both output
    // pipes and the input pipe are full at the same time.
    Command echoing = shell("cat; cat /proc/self/cmdline >&2; head -c 1048576 /dev/zero >&2");
    echoing.input = big;
    const Result result = testkit::run(echoing);
    EXPECT_TRUE(result.exited(0)) << result.status;
    EXPECT_EQ(result.out, big);
    // err holds the command line and then 1048576 zero bytes, so it is strictly longer than 1 <<
    // 20.
    EXPECT_GT(result.err.size(), std::size_t{1 << 20});
}

TEST(Runner, DirectoryInputFileAndOutputFile) {
    // The process id in the name keeps runs that happen at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("runner_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "in.txt") << "from a file\n";
    Command command = shell("pwd; cat");
    command.directory = dir;
    // The relative name is expected to resolve inside command.directory, where the file was
    // written.
    command.input_file = "in.txt";
    Result result = testkit::run(command);
    EXPECT_TRUE(result.exited(0)) << result.describe();
    // The canonical path is used so the check still holds when the temporary directory is reached
    // through a symbolic link.
    EXPECT_EQ(result.out, fs::canonical(dir).string() + "\nfrom a file\n");

    // Every write to /dev/full fails with ENOSPC, so the run must fail and report that on err.
    command.output_file = "/dev/full";
    result = testkit::run(command);
    EXPECT_NE(result.status, 0) << result.describe();
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    fs::remove_all(dir);
}

TEST(Runner, SignalsAreReportedAndResetForTheProgram) {
    // The runner ignores SIGPIPE for itself; the program must not inherit that.
    ::signal(SIGINT, SIG_IGN);
    // SIGINT is ignored in this process during the run; the shell still dies of its own SIGINT,
    // which shows the runner gives the program default handling back.
    Result result = testkit::run(shell("kill -INT $$; echo survived"));
    ::signal(SIGINT, SIG_DFL);
    EXPECT_EQ(result.signal, SIGINT) << result.describe();
    // A death by signal reports status -1, so exited(0) is false even though no exit happened.
    EXPECT_EQ(result.status, -1);
    EXPECT_FALSE(result.exited(0));

    // yes writes without end; once 16 bytes are read and the output is closed, its next write
    // raises SIGPIPE, which kills it only if the program does not ignore that signal.
    testkit::Process reader(Command{"/usr/bin/yes"});
    ASSERT_TRUE(reader.started());
    EXPECT_TRUE(reader.read_output(16));
    reader.close_output();
    result = reader.finish();
    EXPECT_EQ(result.signal, SIGPIPE) << result.describe();
}

TEST(Runner, TimeLimitKillsTheWholeGroup) {
    // The background sleep outlives the foreground one unless the whole group is killed, and "echo
    // never" is never reached, so out stays empty.
    Command command = shell("sleep 600 & sleep 600; echo never");
    command.time_limit = std::chrono::milliseconds(200);
    const Result result = testkit::run(command);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.describe().find("time limit"), std::string::npos);
}

TEST(Runner, BeforeExecSetsLimitsOrStops) {
    Command command = shell("ulimit -f");
    // before_exec runs in the child before the program starts; 0 lets it go on, and a nonzero
    // return (42 below) ends the run with that value as the exit status.
    command.before_exec = [] {
        // 4096 bytes is 4096 / 512 = 8 blocks, which is what ulimit -f prints.
        rlimit limit{4096, 4096};
        return setrlimit(RLIMIT_FSIZE, &limit);
    };
    Result result = testkit::run(command);
    EXPECT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.out, "8\n");  // in blocks of 512 bytes

    command.before_exec = [] { return 42; };
    EXPECT_TRUE(testkit::run(command).exited(42));
}

TEST(Runner, TerminalDialogue) {
    Command command = shell(
        "test -t 0 && test -t 1 && echo \"tty $TERM\"; read line; "
        "echo \"got $line\"; exit 5");
    // With a terminal, standard input and output are a terminal, so both test -t checks pass, and
    // TERM is expected to be vt100.
    command.terminal = true;
    testkit::Process process(command);
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(process.read_until("tty vt100")) << process.output();
    termios modes{};
    // terminal() must return a descriptor tcgetattr accepts, that is, one that is a terminal.
    EXPECT_EQ(tcgetattr(process.terminal(), &modes), 0);
    EXPECT_TRUE(process.type("hello\n"));
    EXPECT_TRUE(process.read_until("got hello")) << process.output();
    const Result result = process.finish();
    EXPECT_TRUE(result.exited(5)) << result.describe();
    EXPECT_EQ(result.err, "");
}

TEST(Runner, InterruptWhileRunning) {
    // exec puts sleep in the shell's place, so the SIGINT below reaches sleep itself; waiting for
    // "ready" makes sure the program is running before the signal is sent.
    testkit::Process process(shell("echo ready; exec sleep 600"));
    ASSERT_TRUE(process.read_until("ready\n"));
    EXPECT_TRUE(process.running());
    process.signal(SIGINT);
    const Result result = process.finish();
    EXPECT_EQ(result.signal, SIGINT) << result.describe();
    // An ended run from a signal sent through the Process must not be reported as a time-out.
    EXPECT_FALSE(result.timed_out);
}

}  // namespace
