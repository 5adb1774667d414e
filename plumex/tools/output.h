// Buffered writing to a file descriptor, with the first write error kept.
#ifndef PLUMEX_TOOLS_OUTPUT_H
#define PLUMEX_TOOLS_OUTPUT_H
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plumex::tool {

/// Output: collects bytes in a large buffer and writes it out when full.
/// After a failed write nothing more is written and `error` tells why; a
/// reader that went away shows as EPIPE (when SIGPIPE is ignored).
class Output {
public:
    /// An output to the file descriptor `fd`.
    explicit Output(int fd);
    /// An output appended to `sink`, which must outlive it; never fails.
    explicit Output(std::string& sink);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /// write: appends `bytes`.
    void write(std::string_view bytes);
    /// repeat: appends `count` copies of `byte`.
    void repeat(char byte, std::size_t count);
    /// flush: writes out what is buffered; false after any write error.
    bool flush();
    /// failed: whether a write has failed; then `error` holds its errno.
    bool failed() const noexcept { return error_ != 0; }
    int error() const noexcept { return error_; }

private:
    void drain();

    int fd_ = -1;
    std::string* sink_ = nullptr;
    int error_ = 0;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_OUTPUT_H
