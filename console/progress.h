// The progress line of long work, on standard error when it is a terminal.
#ifndef CONSOLE_PROGRESS_H
#define CONSOLE_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace console {

/// Progress: "VERB DONE of TOTAL UNIT, RATE UNIT/s, TIME left" on standard
/// error, rewritten in place. Shown only when standard error is a terminal;
/// otherwise every call does nothing, so that logs and pipes stay clean.
class Progress {
public:
    /// A line for `total` items named `unit` ("keys"), introduced by `verb`.
    Progress(std::string verb, uint64_t total, std::string unit);

    /// update: `done` items so far; redraws at most a few times a second.
    void update(uint64_t done);
    /// finish: the final line with the time taken, ended by a line feed.
    void finish(uint64_t done);
    /// clear: erases the line, for work whose result says enough.
    void clear();

private:
    void draw(uint64_t done, bool final);

    using Clock = std::chrono::steady_clock;
    std::string verb_;
    uint64_t total_;
    std::string unit_;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point last_draw_;
};

/// duration_text: seconds as "42 s", "3 min 05 s" or "2 h 07 min".
std::string duration_text(double seconds);

}  // namespace console

#endif  // CONSOLE_PROGRESS_H
