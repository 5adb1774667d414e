// The command line: one CLI11 subcommand per command, the same table for
// the program's arguments and for the shell's lines.
#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "commands.h"
#include "console.h"
#include "escape.h"

namespace vesk_tool {

namespace {

// One command as the help shows it. The synopsis names the database NAME;
// in the shell, where the database is given, that word is left out.
struct CommandInfo {
    const char* name;
    const char* synopsis;
    const char* summary;      // one line, in the list of commands
    const char* description;  // the command's own help
    bool in_shell;
};

constexpr CommandInfo COMMANDS[] = {
    {"create",
     "create NAME [--key-size-max N] [--data-size-max N] [--hash-buckets N] [--items-max N] "
     "[--force]",
     "Create an empty database",
     "Creates an empty database: the files NAME.db.super, NAME.db.index and NAME.db.data. A "
     "database of the same name is replaced only with --force.",
     false},
    {"get", "get NAME KEY [--raw]", "Print the value of a key",
     "Prints the value of KEY followed by a line feed (with --raw: the value's bytes alone).",
     true},
    {"put", "put NAME KEY VALUE", "Store a value under a key",
     "Stores VALUE under KEY, adding the key or replacing its value. VALUE - reads the value "
     "from standard input, every byte of it (a final line feed too). Put -- before a KEY or "
     "VALUE that starts with -. Keys and values are text: a zero byte is refused.",
     true},
    {"del", "del NAME KEY", "Delete a key and its value", "Deletes KEY and its value.", true},
    {"list", "list NAME", "Print every key, one a line",
     "Prints every key, one a line, in bucket order, escaped as in a dump (see dump --help).",
     true},
    {"options", "options NAME", "Print the database's options",
     "Prints the options the database was created with.", true},
    {"check", "check NAME", "Verify the database's files",
     "Verifies the database's files: prints each problem found on a line of its own and exits "
     "with status 1 if there is any; otherwise prints one line that all is well. \"damaged\" "
     "problems break later operations; \"lost space\" is space no key can use again.",
     true},
    {"dump", "dump NAME [FILE]", "Write every key and value as text",
     "Writes every key and value to FILE (standard output if FILE is - or not given). A FILE is "
     "replaced only once the whole dump has been written.",
     true},
    {"load", "load NAME [FILE] [--create [--force] [--key-size-max N] ...]",
     "Store the keys and values of a dump",
     "Stores every key and value of a dump read from FILE (standard input if FILE is - or not "
     "given), replacing the values of keys that exist. The whole input is checked first: at the "
     "first malformed line (a broken escape, a missing tab, a key given twice, a key or value "
     "longer than the database allows) its line and column are named and nothing is written. On "
     "a terminal a progress line shows on standard error. Ctrl-C stops after the key being "
     "written; the database keeps the keys loaded so far.",
     true},
    {"stats", "stats NAME", "Print figures on keys, chains and space",
     "Prints the keys, bucket use and chain lengths, the spread of the keys over the hash, and "
     "the index records and data bytes in use and free.",
     true},
    {"shell", "shell NAME", "Run commands at an interactive prompt",
     "An interactive prompt on the database that takes the other commands without NAME, with "
     "line editing and history; help lists them, quit or end of input leaves.",
     false},
};

// wrap: `text` broken into lines of at most `width` characters at spaces.
std::string wrap(std::string_view text, size_t width = 78) {
    std::string out;
    size_t line_length = 0;
    while (!text.empty()) {
        size_t space = text.find(' ');
        std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (line_length > 0 && line_length + 1 + word.size() > width) {
            out += '\n';
            line_length = 0;
        } else if (line_length > 0) {
            out += ' ';
            ++line_length;
        }
        out += word;
        line_length += word.size();
    }
    return out;
}

const CommandInfo* find_command(std::string_view name) {
    for (const CommandInfo& entry : COMMANDS) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

std::string synopsis(const CommandInfo& entry, bool shell) {
    std::string text = entry.synopsis;
    if (shell) {
        size_t at = text.find(" NAME");
        if (at != std::string::npos) text.erase(at, 5);
    }
    return text;
}

std::string usage_line(const CommandInfo* entry, bool shell) {
    std::string prefix = shell ? "" : std::string(PROGRAM) + " ";
    if (entry == nullptr)
        return "Usage: " + prefix + (shell ? "COMMAND ARGS" : "COMMAND [options] ARGS");
    return "Usage: " + prefix + synopsis(*entry, shell);
}

// The help's usage line, from the table above rather than from the options.
class UsageFormatter : public CLI::Formatter {
public:
    explicit UsageFormatter(bool shell) : shell_(shell) { column_width(26); }

    std::string make_usage(const CLI::App* app, std::string) const override {
        const CommandInfo* entry =
            app->get_parent() == nullptr ? nullptr : find_command(app->get_name());
        return usage_line(entry, shell_) + "\n";
    }

    // Options show their value as N; defaults are in their descriptions.
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_positional() || option->get_expected_max() == 0 ? "" : " N";
    }

private:
    bool shell_;
};

const char* const TOOL_DESCRIPTION =
    "vesk-tool: looks into, checks, dumps and loads databases of the vesk key-value store.";

const char* const TOOL_FOOTER =
    "Run 'vesk-tool COMMAND --help' for a command's arguments and options.\n"
    "Exit status: 0 on success, 1 when the work fails (the store's message is on standard\n"
    "error), 2 on a usage error.";

const char* const SHELL_FOOTER =
    "Type 'help COMMAND' for a command's arguments. Quote words with spaces in \"...\" or '...';\n"
    "the escapes of the dump format (\\t, \\n, \\\\, \\xHH) work outside single quotes.\n"
    "'quit' or end of input leaves the shell.";

void add_create_options(CLI::App* command, Invocation* invocation, CLI::Option* needs) {
    CreateOptions& options = invocation->options;
    const CreateOptions defaults;
    auto described = [](const char* text, uint64_t value) {
        return std::string(text) + " (default " + std::to_string(value) + ")";
    };
    CLI::Option* added[] = {
        command->add_option(
            "--key-size-max", options.key_size_max,
            described("Longest key, in bytes, at most 65535", defaults.key_size_max)),
        command->add_option("--data-size-max", options.data_size_max,
                            described("Longest value, in bytes", defaults.data_size_max)),
        command
            ->add_option("--hash-buckets", options.hash_buckets,
                         described("Number of hash buckets, at least 1", defaults.hash_buckets))
            ->check(CLI::Range(uint32_t{1}, uint32_t{0x3fffffff})),
        command->add_option(
            "--items-max", options.items_max,
            described("Kept for programs that read it; not enforced", defaults.items_max)),
    };
    if (needs != nullptr) {
        for (CLI::Option* option : added) option->needs(needs);
    }
}

// build_app: the parser for one command line; the chosen command and its
// arguments land in `*invocation`.
std::unique_ptr<CLI::App> build_app(Invocation* invocation, bool shell) {
    auto app = std::make_unique<CLI::App>(TOOL_DESCRIPTION, shell ? "" : PROGRAM);
    app->formatter(std::make_shared<UsageFormatter>(shell));
    app->require_subcommand(1);
    app->footer(shell ? SHELL_FOOTER : TOOL_FOOTER);

    for (const CommandInfo& entry : COMMANDS) {
        if (shell && !entry.in_shell) continue;
        CLI::App* command = app->add_subcommand(entry.name, entry.summary);
        std::string footer = wrap(entry.description);
        if (!shell) {
            command->add_option("NAME", invocation->name, "The database (its files' common prefix)")
                ->required();
        }
        std::string_view name = entry.name;
        if (name == "get" || name == "put" || name == "del") {
            command->add_option("KEY", invocation->key, "The key")->required();
        }
        if (name == "put") {
            command->add_option("VALUE", invocation->value, "The value, or - for standard input")
                ->required();
        }
        if (name == "get") {
            command->add_flag("-r,--raw", invocation->raw,
                              "Print the value's bytes alone, without a line feed after them");
        }
        if (name == "dump" || name == "load") {
            command->add_option("FILE", invocation->file,
                                name == "dump"
                                    ? "Where to write the dump (default: standard output)"
                                    : "The dump to load (default: standard input)");
            footer += std::string("\n\n") + DUMP_FORMAT_HELP;
        }
        if (name == "create") {
            command->add_flag("--force", invocation->force,
                              "Replace a database of the same name, losing its keys");
            add_create_options(command, invocation, nullptr);
        }
        if (name == "load") {
            CLI::Option* create = command->add_flag(
                "--create", invocation->create,
                "Create the database first, with the options below (it must not exist)");
            command
                ->add_flag("--force", invocation->force,
                           "With --create: replace a database of the same name")
                ->needs(create);
            add_create_options(command, invocation, create);
        }
        command->footer(footer);
    }
    return app;
}

const CommandInfo* command_of(const CLI::App& app, const std::vector<std::string>& arguments) {
    for (const CLI::App* command : app.get_subcommands()) {
        if (const CommandInfo* entry = find_command(command->get_name())) return entry;
    }
    return arguments.empty() ? nullptr : find_command(arguments.front());
}

int usage_error(const CLI::App& app, const std::vector<std::string>& arguments,
                const std::string& message, bool shell) {
    const CommandInfo* entry = command_of(app, arguments);
    if (entry != nullptr && shell && !entry->in_shell) entry = nullptr;
    std::fflush(stdout);
    std::string help = shell ? "help" : std::string(PROGRAM);
    if (entry != nullptr) help += std::string(" ") + entry->name;
    if (!shell) help += " --help";
    std::fprintf(stderr, "%s: %s\n%s\nRun '%s' for more.\n", PROGRAM, message.c_str(),
                 usage_line(entry, shell).c_str(), help.c_str());
    return EXIT_USAGE;
}

}  // namespace

int run_arguments(const std::vector<std::string>& arguments, const std::string* shell_database) {
    const bool shell = shell_database != nullptr;
    Invocation invocation;
    std::unique_ptr<CLI::App> app = build_app(&invocation, shell);
    // CLI11 takes the arguments last one first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app->parse(reversed);
    } catch (const CLI::CallForHelp& help) {
        return app->exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app->exit(help);
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        // A first word that names no command is the likelier mistake.
        const CommandInfo* named = arguments.empty() ? nullptr : find_command(arguments.front());
        if (!arguments.empty() && !arguments.front().starts_with("-") &&
            (named == nullptr || (shell && !named->in_shell))) {
            message = "unknown command " + arguments.front();
        }
        return usage_error(*app, arguments, message, shell);
    }
    const CommandInfo* entry = command_of(*app, arguments);
    if (entry == nullptr) return usage_error(*app, arguments, "no command given", shell);
    invocation.command = entry->name;
    if (shell) {
        invocation.name = *shell_database;
        invocation.in_shell = true;
    }
    if (invocation.command == "shell") return run_shell(invocation.name);
    return run_command(invocation);
}

}  // namespace vesk_tool
