#include "input.h"

#include <console/tool.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace plumex::tool {

namespace {

// First buffer for inputs of unknown size; it doubles as it fills, so a
// large input costs a few dozen reads, each as large as the free room.
constexpr std::size_t FIRST_READ_BUFFER = std::size_t{1} << 20;

// The pipe capacity asked for: the most an unprivileged process may set
// by default.
constexpr int PIPE_CAPACITY = 1 << 20;

std::string system_reason(int error) {
    return std::strerror(error);
}

// Closes a descriptor this program opened; standard input stays open.
struct Descriptor {
    int fd;
    bool owned;
    ~Descriptor() {
        if (owned) ::close(fd);
    }
};

}  // namespace

Document::Document(Document&& other) noexcept
    : name_(std::move(other.name_)),
      bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        reset();
        name_ = std::move(other.name_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Document::~Document() {
    reset();
}

void Document::reset() noexcept {
    std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
}

std::expected<Document, std::string> Document::load(const std::string& path) {
    const bool is_stdin = path == STDIN_NAME;
    const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_reason(errno));
    const Descriptor descriptor{fd, !is_stdin};

    struct stat before{};
    if (::fstat(fd, &before) != 0) return std::unexpected(system_reason(errno));
    if (S_ISDIR(before.st_mode)) return std::unexpected(system_reason(EISDIR));
    const bool regular = S_ISREG(before.st_mode);

    Document document;
    document.name_ = console::input_name(path);

    // Everything is read into one buffer, never mapped: another process may
    // cut a file short while it is read, which must be an error, not a
    // signal. A regular file's buffer is sized so that one read takes it
    // whole and the next finds its end; anything else starts small and
    // doubles when full. A pipe hands over at most its capacity per read, so
    // it is widened first where the system allows; a refusal only means more
    // reads.
    if (S_ISFIFO(before.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, PIPE_CAPACITY);
    std::size_t capacity = FIRST_READ_BUFFER;
    if (regular && before.st_size > 0) {
        if (static_cast<std::uint64_t>(before.st_size) >= SIZE_MAX / 2)
            return std::unexpected(system_reason(EFBIG));
        capacity = static_cast<std::size_t>(before.st_size) + 1;
    }
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) return std::unexpected(system_reason(ENOMEM));
    document.bytes_ = buffer;
    for (;;) {
        if (document.size_ == capacity) {
            if (capacity > SIZE_MAX / 2) return std::unexpected(system_reason(EFBIG));
            char* grown = static_cast<char*>(std::realloc(document.bytes_, capacity * 2));
            if (grown == nullptr) return std::unexpected(system_reason(ENOMEM));
            document.bytes_ = grown;
            capacity *= 2;
        }
        const ssize_t got = ::read(fd, document.bytes_ + document.size_, capacity - document.size_);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_reason(errno));
        }
        document.size_ += static_cast<std::size_t>(got);
    }

    // A regular file that a writer cut, grew or rewrote while it was read
    // gave a mix of two files.
    if (regular) {
        struct stat after{};
        if (::fstat(fd, &after) != 0) return std::unexpected(system_reason(errno));
        if (document.size_ != static_cast<std::size_t>(before.st_size) ||
            after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            return std::unexpected(std::string("changed while being read"));
    }
    return document;
}

}  // namespace plumex::tool
