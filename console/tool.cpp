// The command table's dispatch: one CLI11 parser per command line, built
// from the table, so that a command is declared in exactly one place.
#include "tool.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "signals.h"

namespace console {

const char* const EXIT_STATUS_HELP =
    "Exit status: 0 when the work is done, 1 when it fails (a message on standard\n"
    "error says why), 2 when the command line is not understood (with a usage line).";

namespace {

std::string& name_storage() {
    static std::string name;
    return name;
}

const Command* find_command(const Tool& tool, std::string_view name) {
    for (const Command& command : tool.commands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::string usage_line(const Tool& tool, const Command* command) {
    std::string prefix = tool.prompt ? "" : tool.name + " ";
    if (command == nullptr) {
        if (tool.prompt) return "usage: COMMAND ARGS";
        return "usage: " + prefix + "COMMAND [options] ARGS\n       " + prefix +
               "--help | --version";
    }
    std::string line = "usage: " + prefix + command->name;
    if (!command->synopsis.empty()) line += " " + command->synopsis;
    return line;
}

std::string help_hint(const Tool& tool, const Command* command) {
    std::string hint = tool.prompt ? "help" : tool.name;
    if (command != nullptr) hint += " " + command->name;
    if (!tool.prompt) hint += " --help";
    return "Run '" + hint + "' for more.";
}

// The names the parser gives values it was told nothing about.
bool generic_type_name(std::string_view name) {
    for (std::string_view generic :
         {"TEXT", "INT", "UINT", "FLOAT", "NUMBER", "BOOLEAN", "ENUM", "CHAR"}) {
        if (name == generic) return true;
    }
    return false;
}

// The usage line of --help comes from the table, not from the options, so
// that it reads the same as the one a usage error prints. An option shows
// the name of its value and nothing of how the parser checks it: ranges,
// choices, defaults and what an option needs are the help text's to state
// in words.
class TableFormatter : public CLI::Formatter {
public:
    explicit TableFormatter(const Tool& tool) : tool_(tool) { label("Positionals", "Arguments"); }

    std::string make_usage(const CLI::App* app, std::string) const override {
        if (tool_.prompt && app->get_parent() == nullptr) return "";
        const Command* command =
            app->get_parent() == nullptr ? nullptr : find_command(tool_, app->get_name());
        return usage_line(tool_, command) + "\n";
    }

    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_type_size() == 0 || !option->nonpositional()) return "";
        std::string name = option->get_type_name();
        name = name.substr(0, name.find(':'));
        if (name.empty()) return "";
        if (generic_type_name(name)) {
            // A value without a name of its own is named after its option:
            // --format FORMAT.
            name = option->get_single_name();
            for (char& c : name) c = c == '-' ? '_' : static_cast<char>(std::toupper(c));
        }
        return " " + name;
    }

private:
    const Tool& tool_;
};

std::string footer(const Tool& tool, std::string text) {
    if (tool.prompt) return text;
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    if (!text.empty()) text += '\n';
    return text + EXIT_STATUS_HELP;
}

std::string project_version() {
    return CONSOLE_PROJECT_VERSION;
}

int usage_error(const Tool& tool, const Command* command, const std::string& message) {
    std::fflush(stdout);
    std::string text = tool.name + ": " + message + "\n" + usage_line(tool, command) + "\n" +
                       help_hint(tool, command) + "\n";
    std::fputs(text.c_str(), stderr);
    return EXIT_USAGE;
}

// The command the parser reached, or the one the first word names.
const Command* chosen_command(const Tool& tool, const CLI::App& app,
                              const std::vector<std::string>& arguments) {
    for (const CLI::App* command : app.get_subcommands()) {
        if (const Command* found = find_command(tool, command->get_name())) return found;
    }
    return arguments.empty() ? nullptr : find_command(tool, arguments.front());
}

// dash_hint: for a command line the parser refused, the advice to put --
// before a word that starts with a single - and names no option. Such a word
// is most likely an argument (a key, a value) that the parser took for an
// option, and the error it gives is about what then went missing; a word
// that starts with -- is more likely a mistyped option.
std::string dash_hint(const CLI::App& app, const std::vector<std::string>& arguments) {
    const CLI::App* command = nullptr;
    for (const CLI::App* parsed : app.get_subcommands()) command = parsed;
    if (command == nullptr && !arguments.empty()) {
        for (const CLI::App* candidate : app.get_subcommands({})) {
            if (candidate->get_name() == arguments.front()) command = candidate;
        }
    }
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-' || word[1] == '-' ||
            std::isdigit(static_cast<unsigned char>(word[1]))) {
            continue;
        }
        const std::string name = word.substr(0, word.find('='));
        if (app.get_option_no_throw(name) != nullptr) continue;
        if (command != nullptr && command->get_option_no_throw(name) != nullptr) continue;
        return " (to give '" + word + "' as an argument, put -- before it)";
    }
    return "";
}

// finish_standard_output: everything written to standard output handed to
// the system; a command that did its work but could not say so failed.
int finish_standard_output(int status) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int error = errno;
    if (!failed && std::ferror(stdout) != 0) failed = true;
    if (!failed || status != EXIT_OK) return status;
    if (error == EPIPE) end_on_broken_pipe();
    return report(STANDARD_OUTPUT,
                  error != 0 ? "cannot write: " + reason(error) : std::string("cannot write"));
}

}  // namespace

const std::string& program_name() {
    return name_storage();
}

std::string input_name(std::string_view path) {
    return path == "-" ? std::string(STANDARD_INPUT) : std::string(path);
}

std::string version_text(const Tool& tool) {
    std::string text = tool.name + " (blocks) " + project_version();
    // The tools link their libraries in, built from the same release.
    if (!tool.library.empty()) text += "\n" + tool.library + " library " + project_version();
    return text;
}

void set_program_name(std::string name) {
    name_storage() = std::move(name);
}

int report(std::string_view context, std::string_view message) {
    std::fflush(stdout);
    std::string line = program_name() + ": ";
    if (!context.empty()) line.append(context).append(": ");
    line.append(message).append("\n");
    std::fputs(line.c_str(), stderr);
    return EXIT_FAILED;
}

std::string reason(int error) {
    return std::strerror(error);
}

std::string wrap(std::string_view text, size_t width) {
    std::string out;
    size_t line_length = 0;
    while (!text.empty()) {
        size_t end = text.find_first_of(" \n");
        std::string_view word = text.substr(0, end);
        char separator = end == std::string_view::npos ? '\0' : text[end];
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line_length > 0 && line_length + 1 + word.size() > width) {
            out += '\n';
            line_length = 0;
        } else if (line_length > 0) {
            out += ' ';
            ++line_length;
        }
        out += word;
        line_length += word.size();
        if (separator == '\n') {
            out += '\n';
            line_length = 0;
        }
    }
    return out;
}

int run_line(const Tool& tool, const std::vector<std::string>& arguments) {
    if (program_name().empty()) set_program_name(tool.name);
    CLI::App app(tool.description, tool.prompt ? "" : tool.name);
    app.formatter(std::make_shared<TableFormatter>(tool));
    std::string tool_help = tool.help;
    if (!tool.prompt) {
        if (!tool_help.empty() && !tool_help.ends_with('\n')) tool_help += '\n';
        tool_help +=
            "Run '" + tool.name + " COMMAND --help' for a command's arguments and options.";
    }
    app.footer(footer(tool, tool_help));
    app.require_subcommand(0, 1);
    if (!tool.prompt) {
        app.set_version_flag("--version", version_text(tool),
                             "Print the versions of the tool and of its library");
    }

    std::vector<Handler> handlers;
    std::vector<CLI::App*> parsers;
    for (const Command& command : tool.commands) {
        CLI::App* parser = app.add_subcommand(command.name, command.summary);
        parser->group("Commands");
        parser->footer(footer(tool, command.help));
        handlers.push_back(command.declare(*parser));
        parsers.push_back(parser);
    }
    if (tool.prompt) {
        // At the prompt help is the word "help", not an option. Hidden only
        // now: a command declared after it would not inherit a hidden flag.
        for (CLI::App* parser : parsers) parser->get_help_ptr()->group("");
        app.get_help_ptr()->group("");
    }

    // A first word that is no option and names no command is the likelier
    // mistake, whatever else the line holds.
    if (!arguments.empty() && !arguments.front().starts_with("-") &&
        find_command(tool, arguments.front()) == nullptr) {
        return usage_error(tool, nullptr, "unknown command '" + arguments.front() + "'");
    }
    // CLI11 takes the arguments last one first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        // Through stdio, as everything else, so that a failed write keeps its reason.
        std::printf("%s\n", version.what());
        return EXIT_OK;
    } catch (const CLI::ParseError& error) {
        return usage_error(tool, chosen_command(tool, app, arguments),
                           error.what() + dash_hint(app, arguments));
    }
    for (size_t i = 0; i < parsers.size(); ++i) {
        if (!parsers[i]->parsed()) continue;
        try {
            return handlers[i]();
        } catch (const UsageError& error) {
            return usage_error(tool, &tool.commands[i], error.what());
        }
    }
    return usage_error(tool, nullptr, "no command given");
}

int run(const Tool& tool, int argc, char** argv) {
    set_program_name(tool.name);
    install_signal_handlers();
    int status = EXIT_FAILED;
    try {
        status = run_line(tool, std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        status = report("", "out of memory");
    } catch (const std::exception& error) {
        status = report("", error.what());
    }
    return finish_standard_output(status);
}

}  // namespace console
