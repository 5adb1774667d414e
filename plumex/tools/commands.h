// The tool's commands. Each returns the exit status (console/tool.h): 0
// done, 1 the work failed (a message is on standard error, or, for `get`,
// nothing matched).
#ifndef PLUMEX_TOOLS_COMMANDS_H
#define PLUMEX_TOOLS_COMMANDS_H
#include <cstddef>
#include <string>
#include <vector>

#include "output.h"
#include "path.h"

namespace plumex::tool {

/// finish_output: writes out what `out` holds and returns the status: a
/// reader that went away ends the program quietly by SIGPIPE, any other
/// write error is reported.
int finish_output(Output& out);

/// run_check: parses each file; reports every failing one as
/// "FILE:LINE:COLUMN: message" and every unreadable one, then goes on.
int run_check(const std::vector<std::string>& files);

/// run_print: writes the file's tree as indented XML to standard output.
int run_print(const std::string& file, std::size_t indent);

/// run_get: writes the value of every element `path` reaches, one a line;
/// 1 without a word when nothing matches.
int run_get(const std::vector<PathStep>& path, const std::string& file);

/// run_stats: counts the file's tree and times its parse.
int run_stats(const std::string& file);

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_COMMANDS_H
