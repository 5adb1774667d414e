#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for output lasts before the time limit is looked at again.
constexpr int POLL_SLICE_MS = 100;

// Exit statuses of a child that could not become the program.
constexpr int SETUP_FAILED = 126;
constexpr int EXEC_FAILED = 127;

void close_descriptor(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The test's environment with the command's changes applied.
std::vector<std::string> environment_of(const Command& command) {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    if (command.terminal) changes.emplace_back("TERM", "vt100");
    changes.insert(changes.end(), command.environment.begin(), command.environment.end());
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    for (const auto& [name, value] : changes) {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (value) entries.push_back(prefix + *value);
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, on a setup failure: says what failed on standard error and ends.
[[noreturn]] void fail_in_child(const char* what, int status) {
    const char* reason = std::strerror(errno);
    for (const char* part : {"program runner: ", what, ": ", reason, "\n"}) {
        if (write(2, part, std::strlen(part)) < 0) break;
    }
    _exit(status);
}

// In the child: opens `path` as descriptor `target`.
void open_as(const std::filesystem::path& path, int flags, int target) {
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) fail_in_child(path.c_str(), SETUP_FAILED);
    if (fd != target) {
        if (dup2(fd, target) < 0) fail_in_child("dup2", SETUP_FAILED);
        close(fd);
    }
}

// In the child: the dispositions and mask a program expects from a shell,
// whatever the test process set for itself (an ignored signal would stay
// ignored across exec).
void reset_signals() {
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

std::string Result::describe() const {
    std::ostringstream text;
    if (timed_out) {
        text << "killed at its time limit";
    } else if (signal != 0) {
        text << "signal " << signal << " (" << strsignal(signal) << ")";
    } else if (status >= 0) {
        text << "exit " << status;
    } else {
        text << "not started";
    }
    text << "\n--- stdout:\n" << out << "\n--- stderr:\n" << err << "\n---";
    return text.str();
}

Process::Process(Command command) : command_(std::move(command)) {
    // Input written to a program that has stopped reading is the test's
    // business, not a reason for the test process to die.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args{command_.program};
    args.insert(args.end(), command_.args.begin(), command_.args.end());
    std::vector<char*> argv = pointers_to(args);
    std::vector<std::string> environment = environment_of(command_);
    std::vector<char*> envp = pointers_to(environment);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    auto close_all = [&] {
        for (int* pair : {input, output, error}) {
            close_descriptor(&pair[0]);
            close_descriptor(&pair[1]);
        }
    };
    if (command_.terminal) {
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    } else {
        const bool ok = (!command_.input || pipe2(input, O_CLOEXEC) == 0) &&
                        (!command_.output_file.empty() || pipe2(output, O_CLOEXEC) == 0) &&
                        (command_.merge_stderr || pipe2(error, O_CLOEXEC) == 0);
        if (!ok) {
            close_all();
            return;
        }
        pid_ = fork();
    }

    if (pid_ == 0) {
        reset_signals();
        // Its own process group, so that the time limit reaches whatever it starts.
        if (!command_.terminal) setpgid(0, 0);
        if (!command_.directory.empty() && chdir(command_.directory.c_str()) != 0) {
            fail_in_child(command_.directory.c_str(), SETUP_FAILED);
        }
        if (!command_.terminal) {
            if (command_.input) {
                dup2(input[0], 0);
            } else {
                open_as(command_.input_file.empty() ? "/dev/null" : command_.input_file, O_RDONLY,
                        0);
            }
            if (command_.output_file.empty()) {
                dup2(output[1], 1);
            } else {
                open_as(command_.output_file, O_WRONLY | O_CREAT | O_TRUNC, 1);
            }
            dup2(command_.merge_stderr ? 1 : error[1], 2);
        }
        if (command_.before_exec) {
            if (const int status = command_.before_exec(); status != 0) _exit(status);
        }
        execve(command_.program.c_str(), argv.data(), envp.data());
        fail_in_child(command_.program.c_str(), EXEC_FAILED);
    }

    if (pid_ < 0) {
        close_all();
        close_descriptor(&terminal_);
        return;
    }
    deadline_ = Clock::now() + command_.time_limit;
    if (command_.terminal) {
        set_nonblocking(terminal_);
    } else {
        input_ = input[1];
        output_ = output[0];
        error_ = error[0];
        input[1] = output[0] = error[0] = -1;
        close_all();
        for (int fd : {input_, output_, error_}) {
            if (fd >= 0) set_nonblocking(fd);
        }
    }
    if (command_.input) pending_input_ = *command_.input;
    pump(Clock::now());
}

Process::~Process() {
    if (started() && !reaped_) {
        kill_group();
        waitpid(pid_, nullptr, 0);
    }
    for (int* fd : {&terminal_, &input_, &output_, &error_}) close_descriptor(fd);
}

// Moves bytes once: pending input out, available output in. Waits at most
// until `until` for something to happen; false when nothing is left to move.
bool Process::pump(Clock::time_point until) {
    const int input = command_.terminal ? terminal_ : input_;
    std::vector<pollfd> watched;
    if (input >= 0 && !pending_input_.empty()) watched.push_back({input, POLLOUT, 0});
    if (terminal_ >= 0 && !terminal_closed_) watched.push_back({terminal_, POLLIN, 0});
    for (int fd : {output_, error_}) {
        if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    }
    if (watched.empty()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    const int timeout = static_cast<int>(std::clamp<long>(left, 0, POLL_SLICE_MS));
    if (poll(watched.data(), watched.size(), timeout) < 0) return errno == EINTR;
    for (const pollfd& entry : watched) {
        if (entry.revents == 0) continue;
        if (entry.events == POLLOUT) {
            const ssize_t written = write(entry.fd, pending_input_.data(), pending_input_.size());
            if (written > 0) {
                pending_input_.erase(0, static_cast<std::size_t>(written));
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                // The program stopped reading; what it did not take is dropped.
                pending_input_.clear();
            }
            continue;
        }
        char chunk[65536];
        const ssize_t got = read(entry.fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        int* source = entry.fd == error_ ? &error_ : entry.fd == output_ ? &output_ : &terminal_;
        if (got <= 0) {
            // The end, or EIO once no process holds the terminal any more.
            if (source == &terminal_) {
                terminal_closed_ = true;
            } else {
                close_descriptor(source);
            }
            continue;
        }
        (source == &error_ ? err_ : out_).append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

bool Process::past_limit() const {
    return Clock::now() >= deadline_;
}

void Process::kill_group() {
    if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
}

bool Process::type(std::string_view bytes) {
    pending_input_.append(bytes);
    while (!pending_input_.empty() && !past_limit()) {
        if (!pump(deadline_)) break;
    }
    return pending_input_.empty();
}

void Process::close_input() {
    type("");
    close_descriptor(&input_);
}

bool Process::read_until(std::string_view wanted) {
    for (;;) {
        const std::size_t found = out_.find(wanted, matched_);
        if (found != std::string::npos) {
            matched_ = found + wanted.size();
            return true;
        }
        if (past_limit() || !pump(deadline_)) return false;
    }
}

bool Process::read_output(std::size_t count) {
    while (out_.size() < count) {
        if (past_limit() || !pump(deadline_)) return false;
    }
    return true;
}

void Process::close_output() {
    close_descriptor(&output_);
}

bool Process::running() {
    if (!started() || reaped_) return false;
    if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

void Process::signal(int number) {
    if (started() && !reaped_) kill(pid_, number);
}

Result Process::finish() {
    Result result;
    if (!started()) {
        result.err = "program runner: cannot start " + command_.program;
        return result;
    }
    if (!command_.terminal) close_input();
    while (!past_limit() && pump(deadline_)) {
    }
    // A program may close its outputs and still run.
    while (!past_limit() && running()) {
        usleep(1000);
    }
    if (running()) {
        timed_out_ = true;
        kill_group();
    }
    // What is still buffered after the program's end (or its killing); a
    // descendant that escaped the group and holds a pipe open is not waited for.
    const auto drain_until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < drain_until && pump(drain_until)) {
    }
    if (!reaped_ && waitpid(pid_, &wait_status_, 0) == pid_) reaped_ = true;
    result.timed_out = timed_out_;
    if (WIFEXITED(wait_status_)) result.status = WEXITSTATUS(wait_status_);
    if (WIFSIGNALED(wait_status_)) result.signal = WTERMSIG(wait_status_);
    result.out = out_;
    result.err = err_;
    return result;
}

Result run(Command command) {
    Process process(std::move(command));
    return process.finish();
}

}  // namespace testkit
