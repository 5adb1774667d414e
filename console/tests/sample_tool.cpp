// A small tool on the skeleton, for its tests: a command that prints, one
// that writes a file, one that refuses what the parser cannot check, and one
// that holds its output open until a signal ends it.
#include <unistd.h>

#include <console/output.h>
#include <console/tool.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace {

console::Handler greet_command(CLI::App& command) {
    auto name = std::make_shared<std::string>();
    command.add_option("NAME", *name, "who to greet")->required();
    return [name] {
        std::printf("hello %s\n", name->c_str());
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
        if (text->empty()) throw console::UsageError("TEXT must not be empty");
        auto output = console::Output::open(*file);
        if (!output) return console::report("write", output.error());
        if (auto written = output->write(*text); !written) {
            return console::report("write", written.error());
        }
        if (*hold) {
            if (auto flushed = output->flush(); !flushed) {
                return console::report("write", flushed.error());
            }
            std::puts("holding");
            std::fflush(stdout);
            pause();
        }
        if (auto committed = output->commit(); !committed) {
            return console::report("write", committed.error());
        }
        return console::EXIT_OK;
    };
}

}  // namespace

int main(int argc, char** argv) {
    const console::Tool tool{
        "sample-tool",
        "sample-tool: greets and writes files.",
        "",
        {
            {"greet", "NAME", "Print a greeting", "Prints hello and NAME.", greet_command},
            {"write", "FILE TEXT [--hold]", "Write a text to a file",
             "Writes TEXT to FILE, through a symlink and into a FIFO or device as they are.",
             write_command},
        },
    };
    return console::run(tool, argc, argv);
}
