// lock.h: the advisory lock vesk-tool holds on a database while a command
// runs, so that two vesk-tool processes never write one database at once.
//
// The lock is flock(2) on NAME.db.super: shared for the commands that read,
// exclusive for create. The commands that write a database that exists
// take the same lock through the store's exclusive handle, which also
// keeps out the library's other exclusive handles and its create. Programs
// that call the library through its plain handle take no lock.
#ifndef VESK_TOOLS_LOCK_H
#define VESK_TOOLS_LOCK_H

#include <string>

namespace vesk::tool {

/// How a command locks its database.
enum class LockMode {
    NONE,       ///< takes no lock (the shell: each of its commands locks)
    SHARED,     ///< reads: other readers may run beside it
    EXCLUSIVE,  ///< writes: no other vesk-tool process may use the database
    HANDLE,     ///< writes through the store's exclusive handle, which locks (as EXCLUSIVE)
};

/// in_use_message: what a command reports when another process holds the database.
inline constexpr const char* IN_USE_MESSAGE = "in use by another process";

/// tell_waiting: on a terminal, says that the tool waits for the database
/// `name`; once per wait.
void tell_waiting(const std::string& name);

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
