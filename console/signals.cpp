// Signal handlers that only read memory and call unlink, signal and raise,
// which are safe in a handler.
#include "signals.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace console {

namespace {

// Files being written under a temporary name. A slot is in use while its
// first byte is not zero; slots change only while the signals are blocked.
constexpr int PENDING_SLOTS = 8;
char pending_paths[PENDING_SLOTS][PATH_MAX];

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile sig_atomic_t interrupt_seen = 0;

void remove_pending_files() {
    for (auto& path : pending_paths) {
        if (path[0] != '\0') {
            unlink(path);
            path[0] = '\0';
        }
    }
}

extern "C" void end_by_signal(int signal_number) {
    remove_pending_files();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

extern "C" void note_interrupt(int) {
    interrupt_seen = 1;
}

void set_handler(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int other : ENDING_SIGNALS) sigaddset(&action.sa_mask, other);
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_signal_handlers() {
    for (int signal_number : ENDING_SIGNALS) set_handler(signal_number, end_by_signal, 0);
}

void end_on_broken_pipe() {
    std::fflush(nullptr);
    {
        SignalBlock block;
        remove_pending_files();
    }
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    _exit(128 + SIGPIPE);  // not reached unless the signal could not be delivered
}

int pend_file(const char* path) {
    size_t length = std::strlen(path);
    if (length == 0 || length >= PATH_MAX) return -1;
    for (int slot = 0; slot < PENDING_SLOTS; ++slot) {
        if (pending_paths[slot][0] == '\0') {
            std::memcpy(pending_paths[slot], path, length + 1);
            return slot;
        }
    }
    return -1;
}

void settle_file(int slot) {
    if (slot >= 0 && slot < PENDING_SLOTS) pending_paths[slot][0] = '\0';
}

SignalBlock::SignalBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : ENDING_SIGNALS) sigaddset(&blocked, signal_number);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

SignalBlock::~SignalBlock() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void catch_interrupts() {
    // Interrupted reads and writes of the files carry on where they were.
    set_handler(SIGINT, note_interrupt, SA_RESTART);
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
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

}  // namespace console
