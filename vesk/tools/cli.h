// cli.h: the command line of the tool and of its shell: one table of
// commands on the console skeleton.
#ifndef VESK_TOOLS_CLI_H
#define VESK_TOOLS_CLI_H

#include <string>
#include <vector>

namespace vesk::tool {

/// run_program: the whole program on its arguments; returns the exit status:
/// 0 on success, 1 when the work failed, 2 on a usage error (a usage line and
/// the reason are on standard error).
int run_program(int argc, char** argv);

/// run_arguments: one line of the shell's prompt on the database
/// `shell_database`: commands take no database name, and create and shell
/// are not offered; with `wait` each command waits for another process's
/// lock on the database. Returns the exit status.
int run_arguments(const std::vector<std::string>& arguments, const std::string& shell_database,
                  bool wait);

/// run_shell: the interactive prompt on the database `name`; with `wait`
/// its commands wait for other processes' locks. Returns the exit status.
int run_shell(const std::string& name, bool wait);

}  // namespace vesk::tool

#endif  // VESK_TOOLS_CLI_H
