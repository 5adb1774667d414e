// lock.h: the advisory lock vesk-tool holds on a database while a command
// runs, so that two vesk-tool processes never write one database at once.
//
// The lock is flock(2) on NAME.db.super: shared for the commands that read,
// exclusive for those that write. It keeps other vesk-tool processes out,
// and nothing else: programs that call the library take no lock.
#ifndef VESK_TOOLS_LOCK_H
#define VESK_TOOLS_LOCK_H

#include <string>

namespace vesk::tool {

/// How a command locks its database.
enum class LockMode {
    NONE,       ///< takes no lock (the shell: each of its commands locks)
    SHARED,     ///< reads: other readers may run beside it
    EXCLUSIVE,  ///< writes: no other vesk-tool process may use the database
};

/// DatabaseLock: a lock on a database, released when the object goes.
class DatabaseLock {
public:
    DatabaseLock() = default;
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

    /// acquire: locks the database `name` in `mode`. A database without a
    /// superblock file needs no lock (the command reports what is missing).
    /// Held by another process: with `wait`, waits for it; without, reports
    /// "NAME: in use by another process". Returns the exit status.
    int acquire(const std::string& name, LockMode mode, bool wait);

private:
    int fd_ = -1;
};

}  // namespace vesk::tool

#endif  // VESK_TOOLS_LOCK_H
