// The change watch: an inotify instance per handle, watching the index and
// the data file; what it assumes is stated once, as (W1) to (W4), in
// vesk_change_watch.h.
#include "vesk_change_watch.h"

#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace vesk::internal {

namespace {

// Local file systems whose files change only through this kernel (W2).
// ext2, ext3 and ext4 share one magic number.
constexpr unsigned long LOCAL_FILE_SYSTEMS[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC,
    TMPFS_MAGIC,      RAMFS_MAGIC,     F2FS_SUPER_MAGIC,
};

// What a watch reports: anything that changes the bytes or the size
// (IN_MODIFY), anything done to the inode (IN_ATTRIB), and its end.
constexpr uint32_t WATCH_MASK = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Counts the forks of the process: a child shares its parent's inotify
// instances, and one that read the shared queue would take events meant
// for the other, so each side must tell its own watch from an inherited one.
std::atomic<uint64_t> fork_generation{1};

void after_fork_in_child() {
    fork_generation.fetch_add(1, std::memory_order_relaxed);
}

bool fork_counted() {
    static const bool registered = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
    return registered;
}

std::atomic<ChangeWatch::TestMode> test_mode{ChangeWatch::TestMode::normal};

// watchable: a regular file on a file system of the list.
bool watchable(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    struct statfs fs{};
    if (fstatfs(fd, &fs) != 0) return false;
    for (unsigned long magic : LOCAL_FILE_SYSTEMS) {
        if (static_cast<unsigned long>(fs.f_type) == magic) return true;
    }
    return false;
}

// add_watch: a watch on the file behind `fd`, reached through the
// descriptor itself, so that it is the open file that is watched whatever
// its name is now.
int add_watch(int inotify, int fd) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return inotify_add_watch(inotify, path, WATCH_MASK);
}

}  // namespace

void ChangeWatch::set_test_mode(TestMode mode) {
    test_mode.store(mode, std::memory_order_relaxed);
}

ChangeWatch::~ChangeWatch() {
    stop();
}

void ChangeWatch::stop() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    index_wd_ = -1;
    data_wd_ = -1;
}

bool ChangeWatch::start(int index_fd, int data_fd) noexcept {
    stop();
    tried_ = true;
    generation_ = fork_generation.load(std::memory_order_relaxed);
    index_fd_ = index_fd;
    data_fd_ = data_fd;
    const TestMode mode = test_mode.load(std::memory_order_relaxed);
    blind_ = mode == TestMode::blind;
    if (mode == TestMode::refused || !fork_counted() || index_fd < 0 || data_fd < 0 ||
        !watchable(index_fd) || !watchable(data_fd)) {
        return false;
    }
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    index_wd_ = add_watch(fd_, index_fd);
    data_wd_ = add_watch(fd_, data_fd);
    if (index_wd_ < 0 || data_wd_ < 0) {
        stop();
        return false;
    }
    return true;
}

unsigned ChangeWatch::others_changed(int index_fd, int data_fd) noexcept {
    // A child after a fork sets up a watch of its own; its copy of the
    // parent's instance is closed unread (the parent's stays open).
    if (fd_ >= 0 && generation_ != fork_generation.load(std::memory_order_relaxed)) {
        stop();
        tried_ = false;
    }
    if (!tried_ || (fd_ < 0 && generation_ != fork_generation.load(std::memory_order_relaxed))) {
        start(index_fd, data_fd);
        return BOTH_FILES;
    }
    if (fd_ < 0) return BOTH_FILES;
    const unsigned changed = blind_ && fd_ >= 0 ? (read_events(), NO_FILE) : read_events();
    // A stream replaced since the watch was set up may read another file.
    if (index_fd != index_fd_ || data_fd != data_fd_) {
        stop();
        return BOTH_FILES;
    }
    return changed;
}

void ChangeWatch::own_writes_done() noexcept {
    if (fd_ < 0 || generation_ != fork_generation.load(std::memory_order_relaxed)) return;
    // A watch that ended meanwhile is off; the next look reports both files.
    read_events();
}

unsigned ChangeWatch::read_events() noexcept {
    // Events of watches on files carry no name: each is one inotify_event,
    // but the buffer takes the longest there is, as read(2) requires.
    constexpr size_t EVENT_MAX = sizeof(inotify_event) + NAME_MAX + 1;
    alignas(inotify_event) char buffer[16 * EVENT_MAX];
    unsigned changed = NO_FILE;
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return changed;
        if (got <= 0) {
            stop();
            return BOTH_FILES;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0) {
                // Events were lost, or a watch is gone and later changes
                // would go unreported.
                stop();
                return BOTH_FILES;
            }
            if (event->wd == index_wd_) changed |= INDEX_FILE;
            if (event->wd == data_wd_) changed |= DATA_FILE;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // A read that left room for another event emptied the queue.
        if (static_cast<size_t>(got) + EVENT_MAX <= sizeof buffer) return changed;
    }
}

}  // namespace vesk::internal
