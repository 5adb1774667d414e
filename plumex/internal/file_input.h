// Reading an input that must not change while it is read: a file, a pipe, a
// device or standard input, read in blocks and never mapped, so that a file
// another process cuts short is an error rather than a signal. The library's
// loaders and plumex-tool all read through here.
#ifndef PLUMEX_INTERNAL_FILE_INPUT_H
#define PLUMEX_INTERNAL_FILE_INPUT_H
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <plumex/document.h>

namespace plumex::internal {

/// take_memory: `bytes` of uninitialised memory, freed by detail::FreeBytes.
/// Large blocks are laid on huge pages where the system has them, so that
/// filling them takes a few page faults instead of one per 4 KiB. Throws
/// std::bad_alloc when the heap is exhausted.
void* take_memory(std::size_t bytes);

/// Bytes: a growable buffer of bytes from take_memory, without the zeroing
/// that std::string's growth costs.
struct Bytes {
    std::unique_ptr<char[], detail::FreeBytes> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    /// reserve: room for at least `wanted` bytes, the bytes held kept.
    /// Throws std::bad_alloc when the heap is exhausted.
    void reserve(std::size_t wanted);
};

/// InputFailure: why an input could not be read whole.
struct InputFailure {
    enum class Kind {
        READ_FAILED,  ///< opening or reading failed; `error` is the errno
        CHANGED,      ///< a regular file changed while it was read
        TOO_LARGE,    ///< the input holds more than the bytes asked for
    };
    Kind kind = Kind::READ_FAILED;
    int error = 0;
};

/// FileInput: an open input read to its end. A regular file must, once read,
/// still be what it was when opened (its size, its modification time, the
/// number of bytes it gave): otherwise the bytes are a mix of two files.
class FileInput {
public:
    /// open: opens `path`; its descriptor is closed with the FileInput.
    static std::expected<FileInput, InputFailure> open(const std::string& path);
    /// adopt: reads `fd`, which stays open after the FileInput.
    static std::expected<FileInput, InputFailure> adopt(int fd);

    FileInput(FileInput&& other) noexcept;
    FileInput& operator=(FileInput&&) = delete;
    ~FileInput();

    bool regular() const { return S_ISREG(before_.st_mode); }
    /// size: a regular file's size when it was opened; 0 for other inputs.
    std::uint64_t size() const {
        return regular() ? static_cast<std::uint64_t>(before_.st_size) : 0;
    }
    /// total: the bytes read so far.
    std::uint64_t total() const { return total_; }

    /// read: the next bytes into `buffer`, at most `capacity`; 0 at the end.
    /// A read that a signal interrupts calls `on_interrupt` (when set), then
    /// is tried again.
    std::expected<std::size_t, InputFailure> read(char* buffer, std::size_t capacity);

    /// unchanged: whether a regular file is still what it was when opened,
    /// having given exactly its size; always true for other inputs.
    bool unchanged() const;
    /// still_as_opened: whether a regular file's size and modification
    /// time are still those it had when opened, however much was read.
    bool still_as_opened() const;

    /// on_interrupt: called when a signal interrupted a read (the tool ends
    /// there on an interrupt from the keyboard).
    void (*on_interrupt)() = nullptr;

private:
    FileInput() = default;
    static std::expected<FileInput, InputFailure> start(int fd, bool owned);

    int fd_ = -1;
    bool owned_ = false;
    struct stat before_{};
    std::uint64_t total_ = 0;
};

/// read_whole: all of `input` into one buffer, refusing TOO_LARGE an input
/// of more than `max_bytes` (a regular file before reading it, a stream once
/// it has given more). `progress`, when set, is told the bytes read after
/// each block. A regular file that changed gives CHANGED.
std::expected<Bytes, InputFailure> read_whole(FileInput& input, std::uint64_t max_bytes,
                                              void (*progress)(void* context,
                                                               std::uint64_t done) = nullptr,
                                              void* context = nullptr);

}  // namespace plumex::internal

#endif  // PLUMEX_INTERNAL_FILE_INPUT_H
