// cli.h: the command line of the tool and of its shell, parsed with CLI11.
#ifndef VESK_TOOLS_CLI_H
#define VESK_TOOLS_CLI_H

#include <string>
#include <vector>

namespace vesk_tool {

/// run_arguments: parses one command line (without the program's name) and
/// runs it. Returns the exit status: 0 on success, 1 when the work failed,
/// 2 on a usage error (a usage line and the reason are on standard error).
///
/// With `shell_database` the line comes from the shell's prompt: commands
/// take no database name (it is `*shell_database`), and create and shell
/// are not offered.
int run_arguments(const std::vector<std::string>& arguments,
                  const std::string* shell_database = nullptr);

/// run_shell: the interactive prompt on the database `name`; returns the
/// exit status.
int run_shell(const std::string& name);

}  // namespace vesk_tool

#endif  // VESK_TOOLS_CLI_H
