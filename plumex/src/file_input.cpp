/*
 * Reads a whole file or descriptor into one heap buffer and checks that the file did not change
 * meanwhile. FileInput::open opens a path and owns the descriptor, while adopt wraps one the
 * caller keeps; both go through start, which records the file's stat for later comparison.
 * read_whole sizes a Bytes buffer from the recorded size or grows it by doubling, then calls
 * FileInput::read until the end and finishes with the unchanged() and size-limit checks. Buffers
 * come from take_memory and are released by FreeBytes.
 */
#include "file_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace plumex {

// std::free matches both malloc and aligned_alloc, the two ways take_memory gets memory.
void detail::FreeBytes::operator()(void* bytes) const noexcept {
    std::free(bytes);
}

namespace internal {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Inputs of unknown size start with this much room, doubled when full.
constexpr std::size_t FIRST_BUFFER = std::size_t{1} << 20;

// The most one read asks for, so that progress is told often enough.
constexpr std::size_t MOST_PER_READ = std::size_t{4} << 20;

// The pipe capacity asked for: the most an unprivileged process may set by
// default. A pipe hands over at most its capacity per read.
constexpr int PIPE_CAPACITY = 1 << 20;

std::unexpected<InputFailure> failure(InputFailure::Kind kind, int error = 0) {
    return std::unexpected(InputFailure{kind, error});
}

}  // namespace

void* take_memory(std::size_t bytes) {
    void* memory = nullptr;
    // From 4 MiB up, the size is rounded up to whole 2 MiB pages as aligned_alloc needs; for
    // example, 5 MiB takes 6 MiB. madvise is only a hint, and its result is ignored.
    if (bytes >= 2 * HUGE_PAGE) {
        const std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        memory = std::aligned_alloc(HUGE_PAGE, rounded);
        if (memory) ::madvise(memory, rounded, MADV_HUGEPAGE);
    } else {
        memory = std::malloc(bytes);
    }
    if (!memory) throw std::bad_alloc();
    return memory;
}

// Growing copies the used bytes into new memory; a request no larger than the current capacity
// changes nothing.
void Bytes::reserve(std::size_t wanted) {
    if (wanted <= capacity) return;
    std::unique_ptr<char[], detail::FreeBytes> bigger(static_cast<char*>(take_memory(wanted)));
    if (size) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = wanted;
}

std::expected<FileInput, InputFailure> FileInput::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(InputFailure::Kind::READ_FAILED, errno);
    return start(fd, true);
}

std::expected<FileInput, InputFailure> FileInput::adopt(int fd) {
    return start(fd, false);
}

std::expected<FileInput, InputFailure> FileInput::start(int fd, bool owned) {
    FileInput input;
    input.fd_ = fd;
    input.owned_ = owned;
    if (::fstat(fd, &input.before_) != 0) return failure(InputFailure::Kind::READ_FAILED, errno);
    if (S_ISDIR(input.before_.st_mode)) return failure(InputFailure::Kind::READ_FAILED, EISDIR);
    // If the pipe cannot be enlarged, the failure is ignored and the pipe keeps its current
    // capacity.
    if (S_ISFIFO(input.before_.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, PIPE_CAPACITY);
    return input;
}

// The moved-from input gets fd -1 and no ownership, so its destructor closes nothing.
FileInput::FileInput(FileInput&& other) noexcept
    : on_interrupt(other.on_interrupt),
      fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      before_(other.before_),
      total_(other.total_) {}

FileInput::~FileInput() {
    if (owned_) ::close(fd_);
}

// On EINTR the read is retried after on_interrupt is called. A result of 0 is the end of input,
// and total_ counts every byte read, for unchanged().
std::expected<std::size_t, InputFailure> FileInput::read(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        if (got >= 0) {
            total_ += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) return failure(InputFailure::Kind::READ_FAILED, errno);
        if (on_interrupt) on_interrupt();
    }
}

// Non-regular inputs always pass; a regular file passes only if exactly its recorded size was read
// and its stat still matches.
bool FileInput::unchanged() const {
    return !regular() || (total_ == size() && still_as_opened());
}

bool FileInput::still_as_opened() const {
    if (!regular()) return true;
    struct stat after{};
    if (::fstat(fd_, &after) != 0) return false;
    return after.st_size == before_.st_size && after.st_mtim.tv_sec == before_.st_mtim.tv_sec &&
           after.st_mtim.tv_nsec == before_.st_mtim.tv_nsec && after.st_ino == before_.st_ino &&
           after.st_dev == before_.st_dev;
}

std::expected<Bytes, InputFailure> read_whole(FileInput& input, std::uint64_t max_bytes,
                                              void (*progress)(void*, std::uint64_t),
                                              void* context) {
    if (input.size() > max_bytes) return failure(InputFailure::Kind::TOO_LARGE);
    // A regular file's buffer has one byte more than its size, so that a
    // file that grew shows it; a stream's doubles as it fills, up to one byte
    // past the most it may give.
    const std::uint64_t limit = max_bytes + 1;
    Bytes bytes;
    bytes.reserve(input.regular()
                      ? static_cast<std::size_t>(input.size()) + 1
                      : static_cast<std::size_t>(std::min<std::uint64_t>(FIRST_BUFFER, limit)));
    // Example: with max_bytes of 3 MiB on a pipe, the buffer grows to 1 MiB, 2 MiB, then 3 MiB +
    // 1. Filling that last byte ends the loop, and the size check returns TOO_LARGE.
    for (;;) {
        if (bytes.size == bytes.capacity) {
            if (bytes.size >= limit) break;
            bytes.reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.capacity * 2, limit)));
        }
        const std::size_t want = std::min(MOST_PER_READ, bytes.capacity - bytes.size);
        const std::expected<std::size_t, InputFailure> got =
            input.read(bytes.data.get() + bytes.size, want);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        bytes.size += *got;
        if (progress) progress(context, bytes.size);
        // A regular file that gives more than its recorded size has grown; reading stops at once
        // and unchanged() reports CHANGED.
        if (input.regular() && bytes.size > input.size()) break;
    }
    if (!input.unchanged()) return failure(InputFailure::Kind::CHANGED);
    if (bytes.size > max_bytes) return failure(InputFailure::Kind::TOO_LARGE);
    return bytes;
}

}  // namespace internal

}  // namespace plumex
