// console.h: what the tool's commands share at the console. The exit
// statuses, the message format, interruption by SIGINT and the progress line
// are the console skeleton's; the store's own statuses are reported here.
#ifndef VESK_TOOLS_CONSOLE_H
#define VESK_TOOLS_CONSOLE_H

#include <console/signals.h>
#include <console/tool.h>

#include <string>

#include "vesk.h"

namespace vesk::tool {

using console::EXIT_FAILED;
using console::EXIT_OK;
using console::EXIT_USAGE;

using console::catch_interrupts;
using console::clear_interrupt;
using console::end_if_interrupted;
using console::interrupted;

/// The program's name in messages.
constexpr const char* PROGRAM = "vesk-tool";

/// report_error: "vesk-tool: <context>: <message>" on standard error;
/// returns EXIT_FAILED. An empty context is left out.
inline int report_error(const std::string& context, const std::string& message) {
    return console::report(context, message);
}

/// status_text: the store's message for a failed status; a status without
/// one (a delete that found no key) is "Key not found". `error` is the
/// system's error number that the store's call left behind (errno, cleared
/// before the call); for a failed read, write, seek or flush its text
/// follows as the reason ("cannot stretch data file: No space left on device").
std::string status_text(const vesk_status_t& status, int error = 0);

/// report_status: status_text on standard error, with `context` before it.
int report_status(const std::string& context, const vesk_status_t& status, int error = 0);

/// report_key_status: a failed operation on `key` of the database `name`: a
/// key that is not there is named ("db: \"k\": Key not found"); any other
/// status as report_status reports it.
int report_key_status(const std::string& name, const std::string& key, const vesk_status_t& status,
                      int error = 0);

}  // namespace vesk::tool

#endif  // VESK_TOOLS_CONSOLE_H
