// plumex-tool: checks, prints, queries and measures XML documents of the
// form the plumex library reads, from the shell.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "path.h"

namespace {

using namespace plumex::tool;

constexpr std::string_view TOOL_USAGE =
    "usage: plumex-tool {check|print|get|stats} ... (see plumex-tool --help)";

struct CommandUsage {
    std::string_view name;
    std::string_view usage;
};

constexpr CommandUsage COMMAND_USAGES[] = {
    {"check", "usage: plumex-tool check FILE...|-"},
    {"print", "usage: plumex-tool print FILE|- [--indent N]"},
    {"get", "usage: plumex-tool get PATH FILE|-"},
    {"stats", "usage: plumex-tool stats FILE|-"},
};

// The usage line of the command the user chose, or of the tool.
std::string_view usage_of(const CLI::App& app) {
    for (const CLI::App* command : app.get_subcommands()) {
        for (const CommandUsage& entry : COMMAND_USAGES) {
            if (command->get_name() == entry.name) return entry.usage;
        }
    }
    return TOOL_USAGE;
}

int usage_error(const CLI::App& app, std::string_view problem) {
    std::fprintf(stderr, "plumex-tool: %.*s\n%.*s\n", static_cast<int>(problem.size()),
                 problem.data(), static_cast<int>(usage_of(app).size()), usage_of(app).data());
    return EXIT_USAGE;
}

int run(int argc, char** argv) {
    CLI::App app{
        "Checks, prints, queries and measures XML documents of the form the plumex library "
        "parses.\n"
        "FILE may be - for standard input.",
        "plumex-tool"};
    app.require_subcommand(1);

    std::vector<std::string> check_files;
    CLI::App* check = app.add_subcommand(
        "check",
        "Parse each FILE; report every failure as FILE:LINE:COLUMN: MESSAGE. Exit 1 if any fails.");
    check->add_option("FILE", check_files, "documents to check (- for standard input)")->required();

    std::string print_file;
    std::size_t indent = 2;
    CLI::App* print = app.add_subcommand(
        "print",
        "Write the document's element tree as indented XML that the parser reads back the same.");
    print->add_option("FILE", print_file, "document (- for standard input)")->required();
    print
        ->add_option("--indent", indent,
                     "spaces per level (0 to 16); levels past 32 are not indented further")
        ->check(CLI::Range(0, 16))
        ->capture_default_str();

    std::string get_path;
    std::string get_file;
    CLI::App* get = app.add_subcommand("get",
                                       "Print the value of every element PATH reaches, one per "
                                       "line (elements with children have none). "
                                       "Exit 1 without output when nothing matches.");
    get->add_option(
           "PATH", get_path,
           "tag names joined by /, the first being the root's; * matches any tag; "
           "NAME[N] takes the N-th match (from 1) below each parent, e.g. catalog/book[2]/title")
        ->required();
    get->add_option("FILE", get_file, "document (- for standard input)")->required();

    std::string stats_file;
    CLI::App* stats = app.add_subcommand("stats",
                                         "Print the document's size, element count, depth, text "
                                         "bytes, widest element and parse speed.");
    stats->add_option("FILE", stats_file, "document (- for standard input)")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return usage_error(app, error.what());
    }

    if (check->parsed()) return run_check(check_files);
    if (print->parsed()) return run_print(print_file, indent);
    if (get->parsed()) {
        const std::expected<std::vector<PathStep>, std::string> path = parse_path(get_path);
        if (!path) return usage_error(app, "bad PATH: " + path.error());
        return run_get(*path, get_file);
    }
    if (stats->parsed()) return run_stats(stats_file);
    return usage_error(app, "no command given");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("plumex-tool: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "plumex-tool: %s\n", error.what());
    }
    return EXIT_FAILED;
}
