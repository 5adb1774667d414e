// vesk_change_watch.h: what a handle's caches assume, and the watch that
// tells a handle whether anyone else has changed its files.
//
// A handle keeps two caches of what its files hold: the key index
// (vesk_key_index.h) and the summary of the data file's zero runs
// (vesk_fast.cpp). Both are used only while the handle knows that nobody
// but itself has written the file since the cache last matched it, and
// that knowledge comes from this watch alone. What it rests on, in one
// place:
//
//  (W1) The kernel reports every change made through a system call (write,
//       pwrite, truncate, fallocate, a copy or a splice into the file, by
//       this process or any other, through any descriptor or path) to an
//       inotify watch on the file, before that call returns to its caller.
//       Nothing else is needed of the kernel or of the file system: no
//       clock, no change time, no granularity of either.
//  (W2) Only files on a file system whose every change passes through this
//       kernel are watched: the local ones listed in vesk_change_watch.cpp
//       (ext2/3/4, XFS, btrfs, tmpfs, ramfs, F2FS). On a network or FUSE
//       file system another machine or a server process can change the
//       file without this kernel's knowing, so a handle there caches
//       nothing and every operation reads the files as the uncached store
//       does.
//  (W3) Another writer takes its turn between two operations of the handle,
//       never during one: the handle looks for news when an operation
//       starts, and once its own writes are done, it takes what they caused
//       as its own. (Writers that overlap in time are no more safe than
//       they are for the uncached store.)
//  (W4) Changes made by storing into a writable shared mapping of a file
//       are not reported (the kernel sees no system call) and are not
//       seen; the store itself never maps its files.
//
// Whenever the watch cannot vouch for the files (it could not be set up,
// the inotify queue overflowed, a watched file was deleted, the stream no
// longer reads the watched descriptor, or the process was forked since the
// watch was set up, which would leave parent and child sharing one event
// queue), it reports both files as changed, or the caches are switched
// off, never the reverse.
#ifndef VESK_INTERNAL_VESK_CHANGE_WATCH_H
#define VESK_INTERNAL_VESK_CHANGE_WATCH_H

#include <cstdint>

namespace vesk::internal {

/// Which files a look reports as changed by someone else.
enum ChangedFiles : unsigned {
    NO_FILE = 0,
    INDEX_FILE = 1,
    DATA_FILE = 2,
    BOTH_FILES = INDEX_FILE | DATA_FILE,
};

class ChangeWatch {
public:
    ChangeWatch() = default;
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    /// others_changed: the files that anyone but this handle may have
    /// changed since the last look, for a handle whose streams read the
    /// descriptors `index_fd` and `data_fd` (-1: a stream without one).
    /// The first look sets the watch up and reports both files. While
    /// on() is false, every look reports both.
    unsigned others_changed(int index_fd, int data_fd) noexcept;

    /// own_writes_done: the handle's own writes since the last look are
    /// over; what they caused is not news to the handle (W3).
    void own_writes_done() noexcept;

    /// on: whether the last look could vouch for the files.
    bool on() const { return fd_ >= 0; }

    /// For tests, the kind of watch that handles set up from now on.
    enum class TestMode {
        normal,
        /// None: the caches are never used, as on a file system outside (W2).
        refused,
        /// One that never reports another writer: a handle then trusts its
        /// caches as a check of file stamps did on a file system whose
        /// change times stay within a clock tick. Unsound on purpose, so
        /// that a test can show that it catches what such a check misses.
        blind,
    };
    static void set_test_mode(TestMode mode);

private:
    bool start(int index_fd, int data_fd) noexcept;
    void stop() noexcept;
    unsigned read_events() noexcept;

    int fd_ = -1;
    int index_wd_ = -1;
    int data_wd_ = -1;
    int index_fd_ = -1;
    int data_fd_ = -1;
    uint64_t generation_ = 0;
    bool tried_ = false;
    bool blind_ = false;
};

}  // namespace vesk::internal

#endif  // VESK_INTERNAL_VESK_CHANGE_WATCH_H
