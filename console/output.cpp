// Outputs written through: the one place a tool opens a file to write.
#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "signals.h"

namespace console {

namespace {

constexpr size_t WRITE_BUFFER_BYTES = 1 << 16;
// As many links as the system itself follows before it reports a loop.
constexpr int LINKS_FOLLOWED_MAX = 40;

// A failure names the output first, as every message of a tool names what
// it is about: "out.svg: cannot write: No space left on device".
std::string cannot_write(const std::string& name, int error) {
    return name + ": cannot write: " + std::strerror(error);
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

// The permissions a file created now gets.
mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::expected<std::string, int> resolve_links(const std::string& path) {
    std::string current = path;
    for (int followed = 0; followed <= LINKS_FOLLOWED_MAX; ++followed) {
        struct stat info{};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) return std::unexpected(errno);
        target.resize(static_cast<size_t>(length));
        current = target.starts_with('/') ? target : folder_of(current) + target;
    }
    return std::unexpected(ELOOP);
}

std::expected<Output, std::string> Output::open(const std::string& path) {
    if (path == "-") return standard_output();
    std::expected<std::string, int> target = resolve_links(path);
    if (!target) return std::unexpected(cannot_write(path, target.error()));

    struct stat existing{};
    const bool exists = ::stat(target->c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return std::unexpected(cannot_write(path, EISDIR));
    if (exists && !S_ISREG(existing.st_mode)) {
        // A FIFO, a device or a socket: what it is stays, it is only written to.
        const int fd = ::open(target->c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return std::unexpected(cannot_write(path, errno));
        return Output(fd, path, "", "", -1, true);
    }
    // A file that may not be written stays as it is, as with a shell redirection.
    if (exists && ::access(target->c_str(), W_OK) != 0) {
        return std::unexpected(cannot_write(path, errno));
    }

    std::string temporary = *target + ".XXXXXX";
    int fd = -1;
    int slot = -1;
    int error = 0;
    {
        // Created and registered for removal as one step: no signal comes
        // between the two.
        SignalBlock block;
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        error = errno;
        if (fd >= 0) {
            slot = pend_file(temporary.c_str());
            if (slot < 0) {
                ::close(fd);
                ::unlink(temporary.c_str());
                fd = -1;
                error = ENAMETOOLONG;
            }
        }
    }
    if (fd < 0) return std::unexpected(cannot_write(path, error));
    // mkostemp makes the file private; it gets the permissions (and, where
    // allowed, the owner) of the file it replaces, or those of a new file.
    if (exists) {
        ::fchmod(fd, existing.st_mode & 07777);
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
            ::fchmod(fd, existing.st_mode & 07777);
        }
    } else {
        ::fchmod(fd, new_file_mode());
    }
    return Output(fd, path, std::move(*target), std::move(temporary), slot, true);
}

Output Output::standard_output() {
    return Output(STDOUT_FILENO, "standard output", "", "", -1, false);
}

Output::Output(int fd, std::string name, std::string target, std::string temporary, int slot,
               bool owns)
    : fd_(fd),
      name_(std::move(name)),
      target_(std::move(target)),
      temporary_(std::move(temporary)),
      slot_(slot),
      owns_(owns) {
    buffer_.reserve(WRITE_BUFFER_BYTES);
}

Output::Output(Output&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      slot_(std::exchange(other.slot_, -1)),
      owns_(std::exchange(other.owns_, false)),
      buffer_(std::move(other.buffer_)) {}

Output::~Output() {
    if (owns_ && fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) {
        SignalBlock block;
        ::unlink(temporary_.c_str());
        settle_file(slot_);
    }
}

bool Output::seekable() const {
    struct stat info{};
    return ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

Status Output::failure(int error) const {
    return std::unexpected(cannot_write(name_, error));
}

Status Output::write_through(const std::byte* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EPIPE) end_on_broken_pipe();
        if (written < 0) return failure(errno);
        data += written;
        size -= static_cast<size_t>(written);
    }
    return {};
}

Status Output::write(std::span<const std::byte> bytes) {
    if (buffer_.size() + bytes.size() > WRITE_BUFFER_BYTES) {
        if (Status flushed = flush(); !flushed) return flushed;
        if (bytes.size() >= WRITE_BUFFER_BYTES) return write_through(bytes.data(), bytes.size());
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

Status Output::write(std::string_view text) {
    return write(std::as_bytes(std::span(text.data(), text.size())));
}

Status Output::flush() {
    Status written = write_through(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
}

Status Output::commit() {
    if (Status flushed = flush(); !flushed) return flushed;
    if (!owns_) return {};
    const int fd = std::exchange(fd_, -1);
    owns_ = false;
    if (::close(fd) != 0) return failure(errno);
    if (temporary_.empty()) return {};
    SignalBlock block;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failure(errno);
    settle_file(slot_);
    temporary_.clear();
    return {};
}

}  // namespace console
