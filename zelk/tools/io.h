// Input and output of the console tool: whole inputs read in large blocks,
// outputs that are either standard output or a file that appears whole when
// the command succeeds and not at all when it fails or is interrupted.
#ifndef ZELK_TOOLS_IO_H
#define ZELK_TOOLS_IO_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

/// A failure of the work, with the message the tool prints.
using Status = std::expected<void, std::string>;

/// install_signal_handlers: SIGINT and SIGTERM remove unfinished output files
/// before the program ends by the signal; SIGPIPE is turned into EPIPE so that
/// writers see it and end through end_on_broken_pipe.
void install_signal_handlers();

/// end_on_broken_pipe: the reader of standard output has gone. Removes
/// unfinished output files and ends the program by SIGPIPE, quietly, as the
/// shell's own tools end.
[[noreturn]] void end_on_broken_pipe();

/// An input read whole: `bytes` holds at most the limit given to read_input;
/// `over_limit` tells that there was more.
struct Input {
    std::vector<uint8_t> bytes;
    bool over_limit = false;
};

/// read_input: the bytes of `path`, or of standard input for "-", at most
/// `limit` of them. Fails with a message naming the path.
std::expected<Input, std::string> read_input(const std::string& path, size_t limit);

/// Where a command's output goes. "-" is standard output. A file is written
/// under a temporary name beside it and renamed over `path` by commit(), so
/// that a failed or interrupted command leaves no partial file.
class Output {
public:
    /// open: standard output for "-", otherwise a new temporary file beside
    /// `path`. Fails, naming `path`, when the file cannot be written there.
    static std::expected<Output, std::string> open(const std::string& path);
    /// standard_output: the Output for standard output, which always opens.
    static Output standard_output();

    Output(Output&& other) noexcept;
    Output& operator=(Output&&) = delete;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    /// Removes the temporary file unless commit() succeeded.
    ~Output();

    /// write: appends bytes (buffered).
    Status write(std::span<const std::byte> bytes);
    /// write_text: appends text (buffered).
    Status write_text(std::string_view text);
    /// flush: hands the buffered bytes to the descriptor.
    Status flush();
    /// commit: flushes, and for a file closes it and gives it its name.
    Status commit();

    /// The descriptor written to; seekable() tells whether it is a regular file.
    int descriptor() const { return fd_; }
    bool seekable() const;
    /// The name used in messages: the path, or "standard output".
    const std::string& name() const { return name_; }

private:
    Output(int fd, std::string name, std::string path, std::string temporary, int slot);
    Status write_through(const std::byte* data, size_t size);

    int fd_;
    std::string name_;
    std::string path_;       // final name, empty for standard output
    std::string temporary_;  // name while being written, empty for standard output
    int slot_;               // entry in the list the signal handlers clean up, or -1
    bool committed_ = false;
    std::vector<std::byte> buffer_;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_IO_H
