// The progress line of long work, on standard error when it is a terminal.
#ifndef CONSOLE_PROGRESS_H
#define CONSOLE_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace console {

/// RecentRate: the rate of work over the last few seconds, from which the
/// time left is told. Work whose cost per item drifts (a store that slows as
/// it fills, a disk cache that fills up) is judged by how fast it goes now,
/// not by its average since the start, which lags further behind the longer
/// the work runs.
class RecentRate {
public:
    /// How far back the rate looks.
    static constexpr double WINDOW_SECONDS = 8.0;

    /// add: `done` items at `seconds` after the start; times never go back.
    void add(double seconds, uint64_t done);
    /// per_second: items per second over the window (from the start while
    /// the work is younger than the window); absent before two samples or
    /// while nothing moves.
    std::optional<double> per_second() const;
    /// seconds_left: the time the remaining `total - done` items take at
    /// the recent rate, `done` being the last sample's; absent without a rate.
    std::optional<double> seconds_left(uint64_t total) const;

private:
    struct Sample {
        double seconds;
        uint64_t done;
    };
    // Oldest first. The oldest is the last sample at or before the start of
    // the window, so that the window is always covered in full.
    std::deque<Sample> samples_;
};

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
    RecentRate recent_;
};

/// duration_text: seconds as "42 s", "3 min 05 s" or "2 h 07 min".
std::string duration_text(double seconds);

}  // namespace console

#endif  // CONSOLE_PROGRESS_H
