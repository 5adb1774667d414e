// The skeleton of a console tool: a table of commands, each declared once
// with its name, usage, help and handler; the dispatch of a command line to
// one of them; the exit statuses; and the one format of every message a tool
// writes to standard error.
#ifndef CONSOLE_TOOL_H
#define CONSOLE_TOOL_H

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The parser is declared, not included: its header costs every source that
// includes it several seconds of compiling, and only the sources that declare
// a command's options need it (they include <CLI/CLI.hpp> themselves).
namespace CLI {
class App;
}  // namespace CLI

namespace console {

/// Exit statuses of every tool: the work is done, the work failed (a message
/// says why on standard error), the command line was not understood.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

/// The line that ends every --help, the tool's and each command's.
extern const char* const EXIT_STATUS_HELP;

/// What a command does once its command line is parsed: returns the exit
/// status. It may throw UsageError for what the parser cannot check.
using Handler = std::function<int()>;

/// UsageError: thrown by a handler for a command line that parses but makes
/// no sense (options that do not go together); the dispatch reports it with
/// the command's usage line and exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// One command of a tool.
struct Command {
    /// The word that chooses it.
    std::string name;
    /// What follows the name on its usage line: "NAME KEY [--raw]".
    std::string synopsis;
    /// One line in the tool's list of commands.
    std::string summary;
    /// Its own --help below the options; the exit statuses follow it.
    std::string help;
    /// Declares the command's arguments and options on `command` (CLI11),
    /// bound to state the returned handler reads when it runs.
    std::function<Handler(CLI::App& command)> declare;
};

/// A tool: its name, its help and its commands.
struct Tool {
    /// The program's name, first on every message it writes.
    std::string name;
    /// The first lines of --help.
    std::string description;
    /// Lines of --help after the list of commands (before the exit statuses).
    std::string help;
    std::vector<Command> commands;
    /// Commands typed at the tool's own prompt rather than given to the
    /// program: usage lines leave the tool's name out, help is "help COMMAND",
    /// and neither the exit statuses nor -h,--help are stated.
    bool prompt = false;
    /// The library the tool is built on ("vesk"), named by --version.
    std::string library;
};

/// The names of the standard streams in messages, for the path "-".
inline constexpr std::string_view STANDARD_INPUT = "standard input";
inline constexpr std::string_view STANDARD_OUTPUT = "standard output";

/// input_name: the name of `path` in messages: "standard input" for "-",
/// the path itself otherwise.
std::string input_name(std::string_view path);

/// version_text: what --version prints: the tool with the project's version,
/// then its library's version ("vesk-tool (blocks) 0.1.0\nvesk library 0.1.0").
std::string version_text(const Tool& tool);

/// run: the whole program. Parses `argv` against `tool`, runs the chosen
/// command and returns the exit status to end with: EXIT_USAGE with a usage
/// line for a command line it does not understand (an unknown command
/// included), EXIT_FAILED when standard output could not take what was
/// written to it (--help included). Installs the signal handlers of
/// signals.h first.
int run(const Tool& tool, int argc, char** argv);

/// run_line: one command line, as `run` does it, without the program-wide
/// parts (signals, the final check of standard output); for a tool's prompt.
int run_line(const Tool& tool, const std::vector<std::string>& arguments);

/// program_name: the name of the tool that is running, for messages.
const std::string& program_name();

/// set_program_name: the name messages start with (run sets it).
void set_program_name(std::string name);

/// report: "tool: CONTEXT: MESSAGE" on standard error, or "tool: MESSAGE"
/// when `context` is empty; returns EXIT_FAILED. What the context names is
/// the rule of CONTRIBUTING.md ("The console tools"): what the failure is
/// about, as the command line named it. A message that already starts with
/// its context (an output's, "out.svg: cannot write: ...") goes with an
/// empty one.
int report(std::string_view context, std::string_view message);

/// reason: the operating system's text for `error` ("No such file or directory").
std::string reason(int error = errno);

/// wrap: `text` broken into lines of at most `width` characters at spaces;
/// line feeds in it are kept.
std::string wrap(std::string_view text, size_t width = 78);

}  // namespace console

#endif  // CONSOLE_TOOL_H
