// Where a command's output goes: standard output, or a path written
// through. A regular file is replaced atomically when the command commits
// (a temporary file in the same folder, renamed over it, with the file's
// permissions); a symlink's target is written that way instead of the link;
// a FIFO, a device or standard output is written directly. Nothing else the
// path names changes.
#ifndef CONSOLE_OUTPUT_H
#define CONSOLE_OUTPUT_H

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace console {

/// The outcome of a step of output: nothing, or the message to report, the
/// output's name first ("out.svg: cannot write: No space left on device").
using Status = std::expected<void, std::string>;

/// Output: one output of a command, buffered. Until commit() succeeds a new
/// or replaced file is only a temporary file, which the destructor and the
/// signal handlers of signals.h remove, so that a failed or interrupted
/// command leaves the path as it was. A write that finds the reader of a
/// pipe gone ends the program by SIGPIPE (end_on_broken_pipe).
class Output {
public:
    /// open: "-" is standard output; any other path is opened as described
    /// above. Fails with a message naming `path` when it cannot be written
    /// (a folder, a missing folder, a file without write permission, a loop
    /// of symlinks).
    static std::expected<Output, std::string> open(const std::string& path);
    /// standard_output: the Output to standard output, which always opens.
    static Output standard_output();

    Output(Output&& other) noexcept;
    Output& operator=(Output&&) = delete;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    /// Removes the temporary file unless commit() succeeded.
    ~Output();

    /// write: appends bytes (buffered).
    Status write(std::span<const std::byte> bytes);
    /// write: appends text (buffered).
    Status write(std::string_view text);
    /// flush: hands the buffered bytes to the descriptor.
    Status flush();
    /// commit: flushes; for a temporary file, closes it and gives it the
    /// path's name.
    Status commit();

    /// The descriptor written to.
    int descriptor() const { return fd_; }
    /// seekable: whether the descriptor is a regular file that can seek.
    bool seekable() const;
    /// The name used in messages: the path, or "standard output".
    const std::string& name() const { return name_; }

private:
    Output(int fd, std::string name, std::string target, std::string temporary, int slot,
           bool owns);
    Status write_through(const std::byte* data, size_t size);
    Status failure(int error) const;

    int fd_;
    std::string name_;
    std::string target_;     // the file the temporary file becomes, or empty
    std::string temporary_;  // the temporary file while it is pending, or empty
    int slot_;               // the pending-file slot of the temporary file, or -1
    bool owns_;              // whether the descriptor is closed here
    std::vector<std::byte> buffer_;
};

/// resolve_links: the path that writing to `path` reaches: `path` itself,
/// or, for a symlink, its target (through every link in turn; a relative
/// target is taken from the link's folder). The target need not exist.
/// Fails with the system's error number (ELOOP) for a loop of links.
std::expected<std::string, int> resolve_links(const std::string& path);

}  // namespace console

#endif  // CONSOLE_OUTPUT_H
