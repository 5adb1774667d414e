// console.h: what the tool's commands share at the console: exit statuses,
// messages, interruption by SIGINT and the progress line.
#ifndef VESK_TOOLS_CONSOLE_H
#define VESK_TOOLS_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vesk.h"

namespace vesk_tool {

/// Exit statuses: success, a failure of the work, a usage error.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

/// The program's name in messages.
constexpr const char* PROGRAM = "vesk-tool";

/// report_error: "vesk-tool: <context>: <message>" on standard error;
/// returns EXIT_FAILED. An empty context is left out.
int report_error(const std::string& context, const std::string& message);

/// report_status: the store's message for a failed status; a status without
/// one (a delete that found no key) is reported as "Key not found".
int report_status(const std::string& context, const vesk_status_t& status);

/// catch_interrupts: from now on SIGINT only sets a flag, which the commands
/// look at between records, so the database is never left mid-operation.
void catch_interrupts();

/// interrupted: whether SIGINT arrived since catch_interrupts.
bool interrupted();

/// clear_interrupt: forgets a SIGINT seen so far; the shell calls it before
/// each command, so Ctrl-C ends one command and not the shell.
void clear_interrupt();

/// end_if_interrupted: if SIGINT arrived, ends the program by it (after the
/// caller has closed its files), as a shell expects of an interrupted program.
void end_if_interrupted();

/// Progress: a line on standard error, rewritten in place, with the keys
/// done, the rate and the time left. Shown only when standard error is a
/// terminal; otherwise every call does nothing.
class Progress {
public:
    Progress(const char* verb, uint64_t total);

    /// update: `done` keys so far; redraws at most a few times a second.
    void update(uint64_t done);
    /// finish: the final line, ended by a line feed.
    void finish(uint64_t done);

private:
    void draw(uint64_t done, bool final);

    using Clock = std::chrono::steady_clock;
    const char* verb_;
    uint64_t total_;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point last_draw_;
};

}  // namespace vesk_tool

#endif  // VESK_TOOLS_CONSOLE_H
