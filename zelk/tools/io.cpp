#include "tools/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

namespace zelk::tool {
namespace {

constexpr size_t READ_BLOCK_BYTES = 1 << 16;
constexpr size_t WRITE_BUFFER_BYTES = 1 << 16;

// Temporary files being written, for the signal handlers to remove. A slot is
// in use while its first byte is not zero. Plain arrays so that the handlers
// only read memory and call unlink, which are safe in a handler.
constexpr int PENDING_SLOTS = 4;
char pending_paths[PENDING_SLOTS][PATH_MAX];

int claim_slot(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int slot = 0; slot < PENDING_SLOTS; ++slot) {
        if (pending_paths[slot][0] == '\0') {
            std::memcpy(pending_paths[slot], path.c_str(), path.size() + 1);
            return slot;
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) {
        pending_paths[slot][0] = '\0';
    }
}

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

std::string describe_errno(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

void install_signal_handlers() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, end_by_signal);
    std::signal(SIGTERM, end_by_signal);
}

void end_on_broken_pipe() {
    remove_pending_files();
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    _exit(128 + SIGPIPE);  // only if SIGPIPE is blocked
}

std::expected<Input, std::string> read_input(const std::string& path, size_t limit) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(describe_errno("cannot read " + name, errno));
    }
    Input input;
    std::string failure;
    // One byte beyond the limit tells whether there is more, without reading it all.
    while (input.bytes.size() <= limit) {
        const size_t old_size = input.bytes.size();
        const size_t want = std::min(READ_BLOCK_BYTES, limit + 1 - old_size);
        input.bytes.resize(old_size + want);
        const ssize_t got = ::read(fd, input.bytes.data() + old_size, want);
        if (got < 0 && errno == EINTR) {
            input.bytes.resize(old_size);
            continue;
        }
        if (got < 0) {
            failure = describe_errno("cannot read " + name, errno);
            input.bytes.resize(old_size);
            break;
        }
        input.bytes.resize(old_size + static_cast<size_t>(got));
        if (got == 0) {
            break;
        }
    }
    if (!standard_input) {
        ::close(fd);
    }
    if (!failure.empty()) {
        return std::unexpected(failure);
    }
    if (input.bytes.size() > limit) {
        input.bytes.resize(limit);
        input.over_limit = true;
    }
    return input;
}

Output Output::standard_output() {
    return Output(STDOUT_FILENO, "standard output", "", "", -1);
}

std::expected<Output, std::string> Output::open(const std::string& path) {
    if (path == "-") {
        return standard_output();
    }
    struct stat existing{};
    if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        return std::unexpected("cannot write " + path + ": Is a directory");
    }
    // An existing file that may not be written stays as it is, as with a shell redirection.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        return std::unexpected(describe_errno("cannot write " + path, errno));
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return std::unexpected(describe_errno("cannot write " + path, errno));
    }
    // mkstemp makes the file private; give it the mode a new file normally gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const int slot = claim_slot(temporary);
    return Output(fd, path, path, std::move(temporary), slot);
}

Output::Output(int fd, std::string name, std::string path, std::string temporary, int slot)
    : fd_(fd),
      name_(std::move(name)),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      slot_(slot) {
    buffer_.reserve(WRITE_BUFFER_BYTES);
}

Output::Output(Output&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      slot_(std::exchange(other.slot_, -1)),
      committed_(other.committed_),
      buffer_(std::move(other.buffer_)) {
    other.temporary_.clear();
    other.committed_ = true;
}

Output::~Output() {
    if (!temporary_.empty() && !committed_) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
    release_slot(slot_);
}

bool Output::seekable() const {
    struct stat info{};
    return ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

Status Output::write_through(const std::byte* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EPIPE) {
            end_on_broken_pipe();
        }
        if (written < 0) {
            return std::unexpected(describe_errno("cannot write " + name_, errno));
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return {};
}

Status Output::write(std::span<const std::byte> bytes) {
    if (buffer_.size() + bytes.size() > WRITE_BUFFER_BYTES) {
        if (auto flushed = flush(); !flushed) {
            return flushed;
        }
        if (bytes.size() >= WRITE_BUFFER_BYTES) {
            return write_through(bytes.data(), bytes.size());
        }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

Status Output::write_text(std::string_view text) {
    return write(std::as_bytes(std::span(text.data(), text.size())));
}

Status Output::flush() {
    auto written = write_through(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
}

Status Output::commit() {
    if (auto flushed = flush(); !flushed) {
        return flushed;
    }
    if (temporary_.empty()) {
        return {};
    }
    if (::close(std::exchange(fd_, -1)) != 0) {
        return std::unexpected(describe_errno("cannot write " + name_, errno));
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        return std::unexpected(describe_errno("cannot write " + name_, error));
    }
    committed_ = true;
    return {};
}

}  // namespace zelk::tool
