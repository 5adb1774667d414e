// A small tool on the skeleton, for its tests: a command that prints, one
// that reads a file, one that writes a file, one that refuses what the parser
// cannot check, and one that holds its output open until a signal ends it.
#include <unistd.h>

#include <console/output.h>
#include <console/tool.h>
#include <CLI/CLI.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Writes `text` to the output `path` ("-" for standard output).
int write_output(const std::string& path, const std::string& text) {
    // Opens, writes and commits in that order. Each failure is reported with an empty name because
    // the error text already carries the path, as the messages in output_test show. Returning
    // before commit leaves the path as it was.
    auto output = console::Output::open(path);
    if (!output) return console::report("", output.error());
    if (auto written = output->write(text); !written) return console::report("", written.error());
    if (auto committed = output->commit(); !committed) {
        return console::report("", committed.error());
    }
    return console::EXIT_OK;
}

console::Handler greet_command(CLI::App& command) {
    // The parser keeps references to these strings and fills them in during parsing, while the
    // handler runs later. Shared ownership keeps them alive in both places after this function
    // returns.
    auto name = std::make_shared<std::string>();
    // "-" is the default, standing for standard output.
    auto output = std::make_shared<std::string>("-");
    command.add_option("NAME", *name, "who to greet")->required();
    command.add_option("-o,--output", *output, "where to write the greeting")->type_name("FILE");
    return [name, output] { return write_output(*output, "hello " + *name + "\n"); };
}

console::Handler count_command(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    auto times = std::make_shared<unsigned>(1);
    command.add_option("FILE", *file, "the file to count the bytes of")->required();
    // The range check refuses 0, which the contract's usage_error relies on through "--times 0".
    command.add_option("--times", *times, "how often to say it")->check(CLI::Range(1u, 16u));
    return [file, times] {
        std::ifstream in(*file, std::ios::binary);
        // The message names the file before the system's reason, as
        // AMissingInputIsNamedFirstWithTheSystemsReason expects.
        if (!in) return console::report(console::input_name(*file), console::reason());
        std::ostringstream text;
        text << in.rdbuf();
        for (unsigned i = 0; i < *times; ++i) std::printf("%zu\n", text.str().size());
        return console::EXIT_OK;
    };
}

console::Handler write_command(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    auto text = std::make_shared<std::string>();
    auto hold = std::make_shared<bool>(false);
    command.add_option("FILE", *file, "where to write")->required();
    command.add_option("TEXT", *text, "what to write")->required();
    command.add_flag("--hold", *hold, "wait for a signal before committing");
    return [file, text, hold] {
        // This check runs before Output::open, so an empty TEXT exits with status 2 and never
        // creates the file, as UsageErrorsSayWhatIsWrongAndPointAtHelp checks.
        if (text->empty()) throw console::UsageError("TEXT must not be empty");
        auto output = console::Output::open(*file);
        if (!output) return console::report("", output.error());
        if (auto written = output->write(*text); !written) {
            return console::report("", written.error());
        }
        if (*hold) {
            // With --hold, the bytes are pushed out to the pending file first. A signal then finds
            // a written but uncommitted file to remove.
            if (auto flushed = output->flush(); !flushed) {
                return console::report("", flushed.error());
            }
            std::puts("holding");
            // Standard output is a pipe under the tests, so "holding" is flushed to reach the
            // waiting reader. pause() then waits for a signal, whose handler removes the pending
            // file and ends the program before commit is reached.
            std::fflush(stdout);
            pause();
        }
        if (auto committed = output->commit(); !committed) {
            return console::report("", committed.error());
        }
        return console::EXIT_OK;
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Each command's second field is the usage shown after its name, matching the "usage:
    // sample-tool greet NAME [-o FILE]" lines the tests look for.
    const console::Tool tool{
        "sample-tool",
        "sample-tool: greets, counts and writes files.",
        "",
        {
            {"greet", "NAME [-o FILE]", "Print a greeting", "Prints hello and NAME.",
             greet_command},
            {"count", "FILE [--times N]", "Count the bytes of a file",
             "Prints the number of bytes in FILE, N times.", count_command},
            {"write", "FILE TEXT [--hold]", "Write a text to a file",
             "Writes TEXT to FILE, through a symlink and into a FIFO or device as they are.",
             write_command},
        },
        false,
        "sample",
    };
    // The exit status comes from console::run, which also installs the signal handlers before a
    // command runs.
    return console::run(tool, argc, argv);
}
