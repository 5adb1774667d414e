#include "input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
      size_(std::exchange(other.size_, 0)),
      mapped_size_(std::exchange(other.mapped_size_, 0)),
      owns_buffer_(std::exchange(other.owns_buffer_, false)) {}

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        reset();
        name_ = std::move(other.name_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_size_ = std::exchange(other.mapped_size_, 0);
        owns_buffer_ = std::exchange(other.owns_buffer_, false);
    }
    return *this;
}

Document::~Document() {
    reset();
}

void Document::reset() noexcept {
    if (mapped_size_ != 0) ::munmap(bytes_, mapped_size_);
    if (owns_buffer_) std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
    mapped_size_ = 0;
    owns_buffer_ = false;
}

std::expected<Document, std::string> Document::load(const std::string& path) {
    const bool is_stdin = path == STDIN_NAME;
    const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_reason(errno));
    const Descriptor descriptor{fd, !is_stdin};

    struct stat status{};
    if (::fstat(fd, &status) != 0) return std::unexpected(system_reason(errno));
    if (S_ISDIR(status.st_mode)) return std::unexpected(system_reason(EISDIR));

    Document document;
    document.name_ = is_stdin ? "<stdin>" : path;

    // A regular file with a size is mapped whole and read ahead at once.
    // Files that report no size (empty ones, and kernel files that are
    // generated as they are read) go through read() below.
    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapping == MAP_FAILED) return std::unexpected(system_reason(errno));
        ::madvise(mapping, size, MADV_SEQUENTIAL);
        document.bytes_ = static_cast<char*>(mapping);
        document.size_ = size;
        document.mapped_size_ = size;
        return document;
    }

    // Everything else is read into one buffer that doubles when full. A
    // pipe hands over at most its capacity per read, so it is widened first
    // where the system allows; a refusal only means more reads.
    if (S_ISFIFO(status.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, PIPE_CAPACITY);
    std::size_t capacity = FIRST_READ_BUFFER;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) return std::unexpected(system_reason(ENOMEM));
    document.bytes_ = buffer;
    document.owns_buffer_ = true;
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
    return document;
}

}  // namespace plumex::tool
