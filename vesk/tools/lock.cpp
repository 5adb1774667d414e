#include "lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "console.h"
#include "vesk_format.h"

namespace vesk::tool {

DatabaseLock::~DatabaseLock() {
    if (fd_ >= 0) close(fd_);
}

int DatabaseLock::acquire(const std::string& name, LockMode mode, bool wait) {
    if (mode == LockMode::NONE) return EXIT_OK;
    const std::string file = name + vesk::internal::SUFFIX_SUPERBLOCK;
    fd_ = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return EXIT_OK;
    int operation = mode == LockMode::EXCLUSIVE ? LOCK_EX : LOCK_SH;
    if (!wait) operation |= LOCK_NB;
    while (flock(fd_, operation) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return report_error(name, "in use by another process");
        return report_error(name, "cannot lock " + file + ": " + console::reason());
    }
    return EXIT_OK;
}

}  // namespace vesk::tool
