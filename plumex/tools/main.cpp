// plumex-tool: checks, prints, queries and measures XML documents of the
// form the plumex library reads, from the shell: one table of commands on
// the console skeleton.
#include <console/tool.h>
#include <CLI/CLI.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "path.h"
#include "xml_commands.h"

namespace {

using namespace plumex::tool;

// The help of every command's --subset flag, shared so the four commands describe it in the same
// words; with the flag set, each handler calls the run_ function without the xml_ prefix.
constexpr const char* SUBSET_HELP =
    "read the compact form of the plumex parser instead of XML 1.0, with its own messages";

// Declares check's arguments on its subcommand and returns the handler to run: one or more FILE
// values are required, and --subset picks run_check over run_xml_check for all files together,
// never per file.
console::Handler check(CLI::App& command) {
    struct Arguments {
        std::vector<std::string> files;
        bool subset = false;
    };
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned; the returned lambda shares ownership of the object, so those references stay
    // valid until the handler runs. print, get and stats follow the same pattern.
    auto arguments = std::make_shared<Arguments>();
    command.add_option("FILE", arguments->files, "documents to check (- for standard input)")
        ->required();
    command.add_flag("--subset", arguments->subset, SUBSET_HELP);
    return [arguments] {
        return arguments->subset ? run_check(arguments->files) : run_xml_check(arguments->files);
    };
}

// -o FILE: where a command that prints writes instead of standard output.
void add_output_option(CLI::App& command, std::string& output) {
    // The option is optional; when -o is absent the string keeps the value the caller set, "-" in
    // each Arguments of this file.
    command.add_option("-o,--output", output, "write to FILE instead of standard output")
        ->type_name("FILE");
}

console::Handler print(CLI::App& command) {
    struct Arguments {
        std::string file;
        std::size_t indent = 2;
        bool subset = false;
        std::string output = "-";
    };
    auto arguments = std::make_shared<Arguments>();
    command.add_option("FILE", arguments->file, "document (- for standard input)")->required();
    // CLI::Range(0, 16) rejects any other width while the command line is parsed, before the
    // handler runs; the cap of 32 levels named in the help is applied by the printers, not here.
    command
        .add_option("--indent", arguments->indent,
                    "spaces per level, 0 to 16 (default 2); levels past 32 are not indented "
                    "further")
        ->type_name("N")
        ->check(CLI::Range(0, 16));
    command.add_flag("--subset", arguments->subset, SUBSET_HELP);
    add_output_option(command, arguments->output);
    return [arguments] {
        return arguments->subset
                   ? run_print(arguments->file, arguments->indent, arguments->output)
                   : run_xml_print(arguments->file, arguments->indent, arguments->output);
    };
}

console::Handler get(CLI::App& command) {
    struct Arguments {
        std::string path;
        std::string file;
        bool subset = false;
        std::string output = "-";
    };
    auto arguments = std::make_shared<Arguments>();
    // Positionals are filled in the order they are declared, so PATH comes before FILE: `get
    // catalog/book[2]/title doc.xml` reads as a path, then a document.
    command
        .add_option(
            "PATH", arguments->path,
            "tag names joined by /, the first being the root's; * matches any tag; "
            "NAME[N] takes the N-th match (from 1) below each parent, e.g. catalog/book[2]/title")
        ->required();
    command.add_option("FILE", arguments->file, "document (- for standard input)")->required();
    command.add_flag("--subset", arguments->subset, SUBSET_HELP);
    add_output_option(command, arguments->output);
    return [arguments] {
        // The path is parsed inside the handler because its text is only set once parsing is done.
        // A malformed path becomes a usage error: for example, `a//b` splits into `a` and an empty
        // step, giving `bad PATH: empty step in path`. The raw text is passed on beside the steps
        // so that a failed match can name the path as typed.
        const std::expected<std::vector<PathStep>, std::string> path = parse_path(arguments->path);
        if (!path) throw console::UsageError("bad PATH: " + path.error());
        return arguments->subset
                   ? run_get(*path, arguments->path, arguments->file, arguments->output)
                   : run_xml_get(*path, arguments->path, arguments->file, arguments->output);
    };
}

// stats takes no --indent because it prints lines of figures, not the document.
console::Handler stats(CLI::App& command) {
    struct Arguments {
        std::string file;
        bool subset = false;
        std::string output = "-";
    };
    auto arguments = std::make_shared<Arguments>();
    command.add_option("FILE", arguments->file, "document (- for standard input)")->required();
    command.add_flag("--subset", arguments->subset, SUBSET_HELP);
    add_output_option(command, arguments->output);
    return [arguments] {
        return arguments->subset ? run_stats(arguments->file, arguments->output)
                                 : run_xml_stats(arguments->file, arguments->output);
    };
}

}  // namespace

// Each row of the command table gives a name, a usage line, a one-line summary, wrapped long help,
// and the function from this file that declares the command's arguments and returns its handler.
int main(int argc, char** argv) {
    const console::Tool tool{
        "plumex-tool",
        "Checks, prints, queries and measures XML documents.\n" +
            console::wrap(
                "Documents are read as XML 1.0 (Fifth Edition), checked for well-formedness "
                "without validation: UTF-8 or UTF-16 (with or without a byte-order mark), "
                "declarations, a document type declaration whose internal entities are "
                "expanded (external ones are never fetched), attributes, comments, processing "
                "instructions, CDATA sections and mixed content. --subset reads the compact "
                "form of the library's own parser instead (nested elements, one text each), "
                "with that parser's messages.") +
            "\nFILE may be - for standard input.",
        "",
        {
            {"check", "FILE...|- [--subset]", "Check that documents are well-formed",
             console::wrap("Reads each FILE as it checks it, without building a tree, so memory "
                           "depends on the nesting depth, not on the size; reports every failure "
                           "as FILE:LINE:COLUMN: MESSAGE and goes on. Exit 1 if any fails."),
             check},
            {"print", "FILE|- [--indent N] [--subset] [-o FILE]",
             "Print a document as indented XML",
             console::wrap("Writes the document back as XML, escaped where it must be; an "
                           "element holding only child elements and whitespace gets one child a "
                           "line, anything with text is written as it stands. Printing the output "
                           "again gives the same output."),
             print},
            {"get", "PATH FILE|- [--subset] [-o FILE]", "Print what a path reaches",
             console::wrap(
                 "Prints every element PATH reaches, one per line: its text when it has no child "
                 "elements, else its subtree as XML. Exit 1, with a message naming the path, when "
                 "nothing matches."),
             get},
            {"stats", "FILE|- [--subset] [-o FILE]", "Print figures on a document and its parse",
             console::wrap(
                 "Prints the document's size, element count, depth, text bytes, widest element and "
                 "parse speed."),
             stats},
        },
        false,
        "plumex",
    };
    return console::run(tool, argc, argv);
}
