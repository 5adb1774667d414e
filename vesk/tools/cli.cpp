// The command line: one table of commands on the console skeleton, the same
// table for the program's arguments and for the shell's lines.
#include "cli.h"

#include <console/tool.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <string_view>

#include "commands.h"
#include "console.h"
#include "escape.h"
#include "lock.h"

namespace vesk::tool {

namespace {

// add_create_options: the options of a new database; with `needs`, each
// of them only together with that flag.
void add_create_options(CLI::App& command, Invocation& invocation, CLI::Option* needs) {
    // CLI11 writes each parsed value straight into the invocation's CreateOptions, so whatever is
    // not given keeps the value the invocation was built with.
    CreateOptions& options = invocation.options;
    // A separate default-built CreateOptions supplies the numbers in the help text, so the help
    // shows the type's defaults and not the invocation's current fields.
    const CreateOptions defaults;
    // For example, described("Longest value, in bytes", 100) gives "Longest value, in bytes
    // (default 100)".
    auto described = [](const char* text, uint64_t value) {
        return std::string(text) + " (default " + std::to_string(value) + ")";
    };
    // The options are gathered here so that the loop below can give all four the same type name
    // and the same dependency.
    CLI::Option* added[] = {
        command.add_option(
            "--key-size-max", options.key_size_max,
            described("Longest key, in bytes, at most 65535", defaults.key_size_max)),
        command.add_option("--data-size-max", options.data_size_max,
                           described("Longest value, in bytes", defaults.data_size_max)),
        command
            .add_option("--hash-buckets", options.hash_buckets,
                        described("Number of hash buckets, at least 1", defaults.hash_buckets))
            ->check(CLI::Range(uint32_t{1}, uint32_t{0x3fffffff})),
        command.add_option(
            "--items-max", options.items_max,
            described("Kept for programs that read it; not enforced", defaults.items_max)),
    };
    // With a non-null `needs`, such as load's --create flag, giving any of these options without
    // that flag is a usage error. With null, as for create, they stand alone.
    for (CLI::Option* option : added) {
        option->type_name("N");
        if (needs != nullptr) option->needs(needs);
    }
}

// For create, the size options stand alone, since the command always makes a new database.
void create_options(CLI::App& command, Invocation& invocation) {
    command.add_flag("--force", invocation.force,
                     "Replace a database of the same name, losing its keys");
    add_create_options(command, invocation, nullptr);
}

// KEY is a required positional. del uses this function as its whole option set.
void key_option(CLI::App& command, Invocation& invocation) {
    command.add_option("KEY", invocation.key, "The key")->required();
}

void get_options(CLI::App& command, Invocation& invocation) {
    key_option(command, invocation);
    command.add_flag("-r,--raw", invocation.raw,
                     "Print the value's bytes alone, without a line feed after them");
}

// VALUE is taken as given. A "-" is only recognised later, by run_put, which then reads standard
// input.
void put_options(CLI::App& command, Invocation& invocation) {
    key_option(command, invocation);
    command.add_option("VALUE", invocation.value, "The value, or - for standard input")->required();
}

// The positional FILE and -o both write into invocation.file. CLI11's excludes makes giving both a
// usage error.
void dump_options(CLI::App& command, Invocation& invocation) {
    CLI::Option* positional = command.add_option(
        "FILE", invocation.file, "Where to write the dump, as -o does (default: standard output)");
    command
        .add_option("-o,--output", invocation.file,
                    "Where to write the dump (default: standard output)")
        ->type_name("FILE")
        ->excludes(positional);
}

// FILE is optional. An empty invocation.file later means standard input. Both --force and the size
// options require --create.
void load_options(CLI::App& command, Invocation& invocation) {
    command.add_option("FILE", invocation.file, "The dump to load (default: standard input)");
    CLI::Option* create =
        command.add_flag("--create", invocation.create,
                         "Create the database first, with the options below (it must not exist)");
    command
        .add_flag("--force", invocation.force, "With --create: replace a database of the same name")
        ->needs(create);
    add_create_options(command, invocation, create);
}

// This adapts the shell to the table's run signature: the database name and --wait come from the
// parsed invocation.
int run_shell_command(const Invocation& invocation) {
    return run_shell(invocation.name, invocation.wait);
}

// One command as the tool declares it. The synopsis names the database
// NAME; at the shell's prompt, where the database is given, that word is
// left out. `options` declares what follows NAME (none when null).
struct CommandEntry {
    // The command's word on the command line and at the shell, and the string stored in
    // invocation->command.
    const char* name;
    const char* synopsis;
    const char* summary;      // one line, in the list of commands
    const char* description;  // the command's own help
    // When false, the command is not declared at the shell's prompt. In the table below, that
    // holds for create and shell.
    bool in_shell;
    bool dump_format;  // the help explains the dump format
    // The lock that build_tool's handler takes before `run`. HANDLE becomes EXCLUSIVE for a load
    // with --create.
    LockMode lock;
    // Declares the arguments after NAME. When null, the command takes only NAME (and --wait
    // outside the shell).
    void (*options)(CLI::App&, Invocation&);
    // Called after parsing and locking, with the filled invocation. Its return value is the exit
    // status.
    int (*run)(const Invocation&);
};

// The order of this table is the order in which build_tool declares the commands. Entries are
// referenced, not copied, by the handlers, which is safe because the array is static.
constexpr CommandEntry COMMANDS[] = {
    {"create",
     "NAME [--key-size-max N] [--data-size-max N] [--hash-buckets N] [--items-max N] [--force]",
     "Create an empty database",
     "Creates an empty database: the files NAME.db.super, NAME.db.index and NAME.db.data. A "
     "database of the same name is replaced only with --force.",
     false, false, LockMode::EXCLUSIVE, create_options, run_create},
    {"get", "NAME KEY [--raw]", "Print the value of a key",
     "Prints the value of KEY followed by a line feed (with --raw: the value's bytes alone).", true,
     false, LockMode::SHARED, get_options, run_get},
    {"put", "NAME [--] KEY VALUE", "Store a value under a key",
     "Stores VALUE under KEY, adding the key or replacing its value. VALUE - reads the value "
     "from standard input, every byte of it (a final line feed too). Put -- before a KEY or "
     "VALUE that starts with -. Keys and values are text: a zero byte is refused.",
     true, false, LockMode::HANDLE, put_options, run_put},
    {"del", "NAME KEY", "Delete a key and its value", "Deletes KEY and its value.", true, false,
     LockMode::HANDLE, key_option, run_del},
    {"list", "NAME", "Print every key, one a line",
     "Prints every key, one a line, in bucket order, escaped as in a dump (see dump --help).", true,
     false, LockMode::SHARED, nullptr, run_list},
    {"options", "NAME", "Print the database's options",
     "Prints the options the database was created with.", true, false, LockMode::SHARED, nullptr,
     run_options},
    {"check", "NAME", "Verify the database's files",
     "Verifies the database's files: prints each problem found on a line of its own and exits "
     "with status 1 if there is any; otherwise prints one line that all is well. \"damaged\" "
     "problems break later operations; \"lost space\" is space no key can use again.",
     true, false, LockMode::SHARED, nullptr, run_check},
    {"dump", "NAME [-o FILE | FILE]", "Write every key and value as text",
     "Writes every key and value to FILE (standard output if FILE is - or not given); FILE may "
     "follow NAME without -o. A FILE is "
     "replaced only once the whole dump has been written; a symlink's target is written instead "
     "of the link, and a FIFO or device is written directly.",
     true, true, LockMode::SHARED, dump_options, run_dump},
    {"load",
     "NAME [FILE] [--create [--force] [--key-size-max N] [--data-size-max N] [--hash-buckets N] "
     "[--items-max N]]",
     "Store the keys and values of a dump",
     "Stores every key and value of a dump read from FILE (standard input if FILE is - or not "
     "given), replacing the values of keys that exist. The input is read as it is loaded: at the "
     "first malformed line (a broken escape, a missing tab, a key given twice, a key or value "
     "longer than the database allows) its line and column are named and the load stops; the "
     "keys of the lines before it stay loaded. On a terminal, for a FILE, a progress line shows on "
     "standard error. Ctrl-C stops after the key being written; the database keeps the keys loaded "
     "so "
     "far.",
     true, true, LockMode::HANDLE, load_options, run_load},
    {"stats", "NAME", "Print figures on keys, chains and space",
     "Prints the keys, bucket use and chain lengths, the spread of the keys over the hash, and "
     "the index records and data bytes in use and free.",
     true, false, LockMode::SHARED, nullptr, run_stats},
    {"shell", "NAME", "Run commands at an interactive prompt",
     "An interactive prompt on the database that takes the other commands without NAME, with "
     "line editing and history; help lists them, quit or end of input leaves.",
     false, false, LockMode::NONE, nullptr, run_shell_command},
};

const char* const TOOL_DESCRIPTION =
    "vesk-tool: looks into, checks, dumps and loads databases of the vesk key-value store.";

// Program-level help, shown only outside the shell. Inside the shell, SHELL_HELP takes its place.
const char* const TOOL_HELP =
    "While a command runs, vesk-tool holds an advisory lock on the database: shared\n"
    "for the commands that read, exclusive for those that write. Another vesk-tool\n"
    "process that needs the database meanwhile stops with \"NAME: in use by another\n"
    "process\" (status 1), or waits with --wait. The writing commands hold the\n"
    "store's exclusive handle, so a program's exclusive handle keeps them out and\n"
    "they keep it out; a program's plain handle takes no lock and is not kept out.";

const char* const SHELL_HELP =
    "Type 'help COMMAND' for a command's arguments. Quote words with spaces in \"...\" or '...';\n"
    "the escapes of the dump format (\\t, \\n, \\\\, \\xHH) work outside single quotes.\n"
    "'quit' or end of input leaves the shell.";

// Drops the leading NAME word from a synopsis. For example, "NAME KEY [--raw]" becomes "KEY
// [--raw]" and "NAME" becomes "". A synopsis without that prefix is returned unchanged.
std::string shell_synopsis(std::string text) {
    if (text == "NAME") return "";
    if (text.starts_with("NAME ")) text.erase(0, 5);
    return text;
}

// build_tool: the table as the console skeleton takes it; the command
// chosen and its arguments land in `*invocation`.
console::Tool build_tool(const std::shared_ptr<Invocation>& invocation,
                         const std::string* shell_database) {
    // A non-null shell_database selects shell mode. The pointed-to string must outlive the tool,
    // because handlers read it when they run.
    const bool shell = shell_database != nullptr;
    console::Tool tool{PROGRAM, TOOL_DESCRIPTION, shell ? SHELL_HELP : TOOL_HELP, {}, shell,
                       "vesk"};
    // One console command per table entry. At the shell, entries with in_shell false are skipped.
    for (const CommandEntry& entry : COMMANDS) {
        if (shell && !entry.in_shell) continue;
        // The description is wrapped for the help. dump and load also append the dump format's
        // explanation.
        std::string help = console::wrap(entry.description);
        if (entry.dump_format) help += std::string("\n\n") + DUMP_FORMAT_HELP;
        // All commands share the one Invocation through the captured shared_ptr, so whichever
        // command is parsed fills the same object.
        auto declare = [&entry, invocation, shell_database](CLI::App& command) {
            // Outside the shell, NAME is the first required positional. At the shell, the database
            // is fixed by shell_database instead.
            if (shell_database == nullptr) {
                command
                    .add_option("NAME", invocation->name, "The database (its files' common prefix)")
                    ->required();
            }
            // Command-specific arguments are declared after NAME, so they follow it in positional
            // order.
            if (entry.options != nullptr) entry.options(command, *invocation);
            // --wait is offered only on the program's command line. At the shell, the wait setting
            // comes from run_arguments.
            if (shell_database == nullptr) {
                command.add_flag("--wait", invocation->wait,
                                 "Wait while another vesk-tool process uses the database (on a "
                                 "terminal, a line says so)");
            }
            // The handler runs only for the command that was chosen, after its arguments have been
            // parsed into *invocation.
            return console::Handler([&entry, invocation, shell_database] {
                invocation->command = entry.name;
                // At the shell, the database name and the in_shell flag are filled in here,
                // because no NAME argument was parsed.
                if (shell_database != nullptr) {
                    invocation->name = *shell_database;
                    invocation->in_shell = true;
                }
                // A load that creates its database holds the tool's lock
                // from the create on: the store's exclusive handle could
                // only be had once the create was done, leaving a gap.
                LockMode mode = entry.lock;
                if (mode == LockMode::HANDLE && invocation->create) mode = LockMode::EXCLUSIVE;
                // The lock is a local of the handler, so it is still held while entry.run
                // executes.
                DatabaseLock lock;
                int locked = lock.acquire(invocation->name, mode, invocation->wait);
                // A failed lock returns its status at once, and the command does not run.
                if (locked != EXIT_OK) return locked;
                return entry.run(*invocation);
            });
        };
        // Outside the shell, " [--wait]" is appended to the synopsis. For example, "NAME KEY"
        // becomes "NAME KEY [--wait]". At the shell, NAME is stripped instead.
        tool.commands.push_back(
            {entry.name,
             shell ? shell_synopsis(entry.synopsis) : std::string(entry.synopsis) + " [--wait]",
             entry.summary, help, declare});
    }
    return tool;
}

}  // namespace

int run_program(int argc, char** argv) {
    // One fresh Invocation serves the whole program run.
    console::Tool tool = build_tool(std::make_shared<Invocation>(), nullptr);
    return console::run(tool, argc, argv);
}

int run_arguments(const std::vector<std::string>& arguments, const std::string& shell_database,
                  bool wait) {
    // Each shell line gets a new Invocation, so arguments from a previous line such as --raw or a
    // key do not carry over. Only wait is preset.
    auto invocation = std::make_shared<Invocation>();
    invocation->wait = wait;
    console::Tool tool = build_tool(invocation, &shell_database);
    // The line's words are parsed as if they were arguments, against a table that lacks create and
    // shell.
    return console::run_line(tool, arguments);
}

}  // namespace vesk::tool
