// The one way the tests run a program: arguments, standard input, environment,
// working directory, an optional pseudo-terminal, captured standard output and
// error, how the program ended (exit status or signal) and a time limit after
// which the program and everything it started are killed.
//
//   testkit::Command command{TOOL_PATH, {"list", "db"}};
//   command.directory = scratch;
//   command.input = "key\tvalue\n";
//   testkit::Result result = testkit::run(command);
//   EXPECT_TRUE(result.exited(0)) << result.describe();
//
// A test that talks to the program while it runs (types at a prompt, reads a
// little output and then closes the pipe, interrupts it) starts a Process.
#ifndef TESTING_PROGRAM_RUNNER_H
#define TESTING_PROGRAM_RUNNER_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

/// What to run and how. Standard input is `input` through a pipe when set,
/// else the file `input_file` when set, else /dev/null.
struct Command {
    Command() = default;
    Command(std::string program, std::vector<std::string> args = {})
        : program(std::move(program)), args(std::move(args)) {}

    /// The program's path; it is also the program's argv[0].
    std::string program;
    /// argv[1] onwards.
    std::vector<std::string> args;
    /// Where the program runs; empty keeps the test's own directory.
    std::filesystem::path directory;
    /// Bytes fed to standard input, which is then closed.
    std::optional<std::string> input;
    /// A file opened as standard input (a path relative to `directory`
    /// counts from there).
    std::filesystem::path input_file;
    /// A file (such as /dev/full) that receives standard output instead of
    /// the capture; relative paths count from `directory`.
    std::filesystem::path output_file;
    /// Standard error joins standard output, in the order they are written.
    bool merge_stderr = false;
    /// Variables set (a value) or removed (nullopt) in the program's
    /// environment, which is otherwise the test's.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    /// Standard input, output and error are one pseudo-terminal; everything
    /// written to it is the captured output, and TERM defaults to vt100.
    bool terminal = false;
    /// After this the program and its process group are killed and the
    /// result says so. A guard against hangs, not a speed check: the default
    /// leaves room for a deep document under the sanitizers on a busy machine.
    std::chrono::milliseconds time_limit = std::chrono::minutes(15);
    /// Runs in the child just before the program replaces it (limits,
    /// rights, signal dispositions); a nonzero return ends the child with
    /// that status instead of running the program.
    std::function<int()> before_exec;
};

/// How a run ended and what it wrote.
struct Result {
    /// The exit status, or -1 when a signal ended the program or it never started.
    int status = -1;
    /// The signal that ended the program, or 0.
    int signal = 0;
    /// The program outlived its time limit and was killed.
    bool timed_out = false;
    /// Standard output (everything on the terminal in terminal mode).
    std::string out;
    /// Standard error (empty when merged or in terminal mode).
    std::string err;

    /// exited: the program ended by exiting with `code`.
    bool exited(int code) const { return signal == 0 && !timed_out && status == code; }
    /// describe: how it ended and both outputs, for failure messages.
    std::string describe() const;
};

/// A started program. Until finish(), its standard output and error are
/// read only when asked (read_until, read_output) or at finish.
class Process {
public:
    /// Starts `command`; started() tells whether it could.
    explicit Process(Command command);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    /// The pseudo-terminal's controlling side (terminal mode), for its modes.
    int terminal() const { return terminal_; }

    /// type: writes `bytes` to the terminal or to standard input; false when
    /// they could not all be written.
    bool type(std::string_view bytes);
    /// close_input: standard input reaches its end.
    void close_input();

    /// read_until: waits for `wanted` in the output after the last match,
    /// then moves past it; false at the end of output or the time limit.
    bool read_until(std::string_view wanted);
    /// read_output: waits for at least `count` bytes of output in all; false
    /// at the end of output or the time limit.
    bool read_output(std::size_t count);
    /// close_output: the reading end of standard output goes away, as when a
    /// reader in a pipeline stops early.
    void close_output();
    /// Everything written to standard output (or the terminal) so far.
    const std::string& output() const { return out_; }

    /// running: the program has not ended yet (it is not reaped).
    bool running();
    /// signal: sends `number` to the program.
    void signal(int number);

    /// finish: closes standard input, reads the outputs to their end, waits
    /// for the program and says how it ended; past the time limit the
    /// program's group is killed first.
    Result finish();

private:
    bool pump(std::chrono::steady_clock::time_point deadline);
    bool past_limit() const;
    void kill_group();

    Command command_;
    pid_t pid_ = -1;
    int terminal_ = -1;
    bool terminal_closed_ = false;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string pending_input_;
    std::string out_;
    std::string err_;
    std::size_t matched_ = 0;
    bool reaped_ = false;
    int wait_status_ = 0;
    bool timed_out_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

/// run: starts `command`, feeds its input, and returns how it ended.
Result run(Command command);

}  // namespace testkit

#endif  // TESTING_PROGRAM_RUNNER_H
