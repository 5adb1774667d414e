// How the tool reports a failure of the work on standard error.
#ifndef ZELK_TOOLS_REPORT_H
#define ZELK_TOOLS_REPORT_H

#include <string_view>

namespace zelk::tool {

/// Exit status of a command whose work succeeded.
inline constexpr int EXIT_OK = 0;
/// Exit status of a command whose work failed.
inline constexpr int EXIT_FAILED = 1;
/// Exit status of a command line that could not be understood.
inline constexpr int EXIT_USAGE = 2;

/// report_failure: "zelk-tool: COMMAND: MESSAGE" on standard error; returns EXIT_FAILED.
int report_failure(std::string_view command, std::string_view message);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_REPORT_H
