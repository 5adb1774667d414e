// Messages, interruption and the progress line.
#include "console.h"

#include <signal.h>
#include <unistd.h>

#include <cinttypes>

namespace vesk_tool {

namespace {

volatile sig_atomic_t interrupt_seen = 0;

void note_interrupt(int) {
    interrupt_seen = 1;
}

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);

// Formats seconds as "42 s", "3 min 05 s" or "2 h 07 min".
std::string duration_text(double seconds) {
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

}  // namespace

int report_error(const std::string& context, const std::string& message) {
    std::fflush(stdout);
    if (context.empty()) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    } else {
        std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, context.c_str(), message.c_str());
    }
    return EXIT_FAILED;
}

int report_status(const std::string& context, const vesk_status_t& status) {
    return report_error(context, status.desc != nullptr ? status.desc : "Key not found");
}

void catch_interrupts() {
    struct sigaction action = {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes of the files carry on where they were.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool interrupted() {
    return interrupt_seen != 0;
}

void clear_interrupt() {
    interrupt_seen = 0;
}

void end_if_interrupted() {
    if (!interrupted()) return;
    std::fflush(nullptr);
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
}

Progress::Progress(const char* verb, uint64_t total)
    : verb_(verb),
      total_(total),
      enabled_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      last_draw_(start_) {
    if (enabled_) draw(0, false);
}

void Progress::update(uint64_t done) {
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    if (now - last_draw_ < REDRAW_INTERVAL) return;
    last_draw_ = now;
    draw(done, false);
}

void Progress::finish(uint64_t done) {
    if (enabled_) draw(done, true);
}

void Progress::draw(uint64_t done, bool final) {
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string line = "\r" + std::string(verb_) + " " + std::to_string(done) + " of " +
                       std::to_string(total_) + " keys";
    if (done > 0) line += ", " + std::to_string(static_cast<uint64_t>(rate)) + " keys/s";
    if (final) {
        line += ", " + duration_text(seconds);
    } else if (done > 0 && rate > 0) {
        line += ", " + duration_text(static_cast<double>(total_ - done) / rate) + " left";
    }
    // Erase what a longer earlier line left to the right.
    line += "\033[K";
    if (final) line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace vesk_tool
