/*
 * Draws a throttled, in-place progress line on standard error and estimates the time left from a
 * sliding window of samples. Progress feeds RecentRate a (seconds, done) pair at each draw. Lines
 * drawn during the work show the window's rate and time left; the final line shows the overall
 * average and the elapsed time. When standard error is not a terminal, nothing is drawn and
 * nothing is sampled.
 */
#include "progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace console {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);

}  // namespace

void RecentRate::add(double seconds, uint64_t done) {
    samples_.push_back({seconds, done});
    // Drop samples only while the next one still reaches back to the
    // window's start.
    while (samples_.size() > 2 && samples_[1].seconds <= seconds - WINDOW_SECONDS) {
        samples_.pop_front();
    }
}

std::optional<double> RecentRate::per_second() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    double span = last.seconds - first.seconds;
    if (span <= 0 || last.done <= first.done) return std::nullopt;
    return static_cast<double>(last.done - first.done) / span;
}

std::optional<double> RecentRate::seconds_left(uint64_t total) const {
    std::optional<double> rate = per_second();
    if (!rate) return std::nullopt;
    uint64_t done = samples_.back().done;
    // A done count at or past total gives 0 rather than subtracting past zero in unsigned
    // arithmetic.
    return done >= total ? 0.0 : static_cast<double>(total - done) / *rate;
}

std::string duration_text(double seconds) {
    // Seconds are rounded to the nearest whole second before splitting: 59.6 gives "1 min 00 s",
    // and 3725 gives "1 h 02 min" with the seconds dropped.
    auto whole = static_cast<uint64_t>(seconds + 0.5);
    char text[64];
    if (whole < 60) {
        std::snprintf(text, sizeof text, "%" PRIu64 " s", whole);
    } else if (whole < 3600) {
        std::snprintf(text, sizeof text, "%" PRIu64 " min %02" PRIu64 " s", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 " h %02" PRIu64 " min", whole / 3600,
                      whole / 60 % 60);
    }
    return text;
}

Progress::Progress(std::string verb, uint64_t total, std::string unit)
    : verb_(std::move(verb)),
      total_(total),
      unit_(std::move(unit)),
      enabled_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      last_draw_(start_) {
    // Seeding the window with the start means a rate exists as soon as one later sample shows
    // progress.
    recent_.add(0, 0);
    if (enabled_) draw(0, false);
}

void Progress::update(uint64_t done) {
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    // last_draw_ starts at start_, so updates within the first interval are dropped; finish is
    // never throttled.
    if (now - last_draw_ < REDRAW_INTERVAL) return;
    last_draw_ = now;
    draw(done, false);
}

void Progress::finish(uint64_t done) {
    if (enabled_) draw(done, true);
}

void Progress::clear() {
    if (!enabled_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void Progress::draw(uint64_t done, bool final) {
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // The constructor already recorded time 0, so a zero elapsed time adds no second sample at
    // that same time.
    if (seconds > 0) recent_.add(seconds, done);
    // The final line gives the average over the whole work; on the way, the
    // rate and the time left are the recent ones.
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (!final) rate = recent_.per_second().value_or(0);
    std::string line =
        "\r" + verb_ + " " + std::to_string(done) + " of " + std::to_string(total_) + " " + unit_;
    if (done > 0) line += ", " + std::to_string(static_cast<uint64_t>(rate)) + " " + unit_ + "/s";
    if (final) {
        line += ", " + duration_text(seconds);
    } else if (std::optional<double> left = recent_.seconds_left(total_); done > 0 && left) {
        line += ", " + duration_text(*left) + " left";
    }
    // Erase what a longer earlier line left to the right.
    line += "\033[K";
    if (final) line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace console
