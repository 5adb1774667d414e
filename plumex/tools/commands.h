// The tool's commands. Each returns the exit status (console/tool.h): 0
// done, 1 the work failed (a message is on standard error, or, for `get`,
// nothing matched).
#ifndef PLUMEX_TOOLS_COMMANDS_H
#define PLUMEX_TOOLS_COMMANDS_H
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "output.h"
#include "path.h"

namespace plumex::tool {

/// write_output: what `produce` writes, to the output `path` ("-" for
/// standard output, else a file written through console::Output); returns
/// the status. A reader that went away ends the program quietly by SIGPIPE,
/// any other failure is reported with the output's name.
int write_output(const std::string& path, const std::function<void(Output&)>& produce);

/// report_read_failure: "plumex-tool: FILE: cannot read: REASON".
void report_read_failure(const std::string& file, const std::string& reason);

/// run_check: parses each file; reports every failing one as
/// "FILE:LINE:COLUMN: message" and every unreadable one, then goes on.
int run_check(const std::vector<std::string>& files);

/// run_print: writes the file's tree as indented XML to `output`.
int run_print(const std::string& file, std::size_t indent, const std::string& output);

/// run_get: writes the value of every element `path` (given as `path_text`)
/// reaches, one a line, to `output`; 1 with a message when nothing matches.
int run_get(const std::vector<PathStep>& path, const std::string& path_text,
            const std::string& file, const std::string& output);

/// report_no_match: the message of a path that reaches nothing; returns 1.
int report_no_match(const std::string& file, const std::string& path);

/// run_stats: counts the file's tree and times its parse.
int run_stats(const std::string& file, const std::string& output);

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_COMMANDS_H
