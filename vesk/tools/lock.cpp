#include "lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console.h"
#include "vesk_format.h"

namespace vesk::tool {

void tell_waiting(const std::string& name) {
    if (isatty(STDERR_FILENO) != 1) return;
    std::fprintf(stderr, "%s: %s: waiting for another process to finish with it\n", PROGRAM,
                 name.c_str());
}

DatabaseLock::~DatabaseLock() {
    if (fd_ >= 0) close(fd_);
}

int DatabaseLock::acquire(const std::string& name, LockMode mode, bool wait) {
    if (mode == LockMode::NONE || mode == LockMode::HANDLE) return EXIT_OK;
    const std::string file = name + vesk::internal::SUFFIX_SUPERBLOCK;
    fd_ = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return EXIT_OK;
    int operation = mode == LockMode::EXCLUSIVE ? LOCK_EX : LOCK_SH;
    bool told = false;
    // Without a wait the lock is tried once; with one, tried first so that
    // a person at a terminal learns what the tool waits for.
    while (flock(fd_, operation | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            return report_error(name, "cannot lock " + file + ": " + console::reason());
        }
        if (!wait) return report_error(name, IN_USE_MESSAGE);
        if (!told) tell_waiting(name);
        told = true;
        if (flock(fd_, operation) == 0) break;
    }
    return EXIT_OK;
}

}  // namespace vesk::tool
