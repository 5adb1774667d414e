// plumex-tool: checks, prints, queries and measures XML documents of the
// form the plumex library reads, from the shell: one table of commands on
// the console skeleton.
#include <console/tool.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "path.h"

namespace {

using namespace plumex::tool;

console::Handler check(CLI::App& command) {
    auto files = std::make_shared<std::vector<std::string>>();
    command.add_option("FILE", *files, "documents to check (- for standard input)")->required();
    return [files] { return run_check(*files); };
}

console::Handler print(CLI::App& command) {
    struct Arguments {
        std::string file;
        std::size_t indent = 2;
    };
    auto arguments = std::make_shared<Arguments>();
    command.add_option("FILE", arguments->file, "document (- for standard input)")->required();
    command
        .add_option("--indent", arguments->indent,
                    "spaces per level (0 to 16); levels past 32 are not indented further")
        ->check(CLI::Range(0, 16))
        ->capture_default_str();
    return [arguments] { return run_print(arguments->file, arguments->indent); };
}

console::Handler get(CLI::App& command) {
    struct Arguments {
        std::string path;
        std::string file;
    };
    auto arguments = std::make_shared<Arguments>();
    command
        .add_option(
            "PATH", arguments->path,
            "tag names joined by /, the first being the root's; * matches any tag; "
            "NAME[N] takes the N-th match (from 1) below each parent, e.g. catalog/book[2]/title")
        ->required();
    command.add_option("FILE", arguments->file, "document (- for standard input)")->required();
    return [arguments] {
        const std::expected<std::vector<PathStep>, std::string> path = parse_path(arguments->path);
        if (!path) throw console::UsageError("bad PATH: " + path.error());
        return run_get(*path, arguments->file);
    };
}

console::Handler stats(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    command.add_option("FILE", *file, "document (- for standard input)")->required();
    return [file] { return run_stats(*file); };
}

}  // namespace

int main(int argc, char** argv) {
    const console::Tool tool{
        "plumex-tool",
        "Checks, prints, queries and measures XML documents of the form the plumex library "
        "parses.\nFILE may be - for standard input.",
        "",
        {
            {"check", "FILE...|-", "Check that documents parse",
             console::wrap("Parses each FILE; reports every failure as FILE:LINE:COLUMN: MESSAGE. "
                           "Exit 1 if any fails."),
             check},
            {"print", "FILE|- [--indent N]", "Print a document's tree as indented XML",
             console::wrap("Writes the document's element tree as indented XML that the parser "
                           "reads back the same."),
             print},
            {"get", "PATH FILE|-", "Print the values of the elements a path reaches",
             console::wrap(
                 "Prints the value of every element PATH reaches, one per line (elements with "
                 "children have none). Exit 1 without output when nothing matches."),
             get},
            {"stats", "FILE|-", "Print figures on a document and its parse",
             console::wrap(
                 "Prints the document's size, element count, depth, text bytes, widest element and "
                 "parse speed."),
             stats},
        },
    };
    return console::run(tool, argc, argv);
}
