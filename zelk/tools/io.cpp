/*
 * Reads a command's input from a path or, for "-", from standard input. read_input gathers the
 * input whole, up to a limit, and flags any excess. read_blocks hands each block to a callback as
 * it arrives. Both retry reads that a signal cut off and close only a descriptor they opened
 * themselves. Both turn a failed open or read into a message led by the input's name from
 * console::input_name.
 */
#include "io.h"

#include <console/tool.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelk::tool {
namespace {

// The size of each read() request, and the size of the buffer that read_blocks reuses for every
// block.
constexpr size_t READ_BLOCK_BYTES = 1 << 16;

// "NAME: cannot read: REASON": a failure names its input first, as every
// message of the tool names what it is about.
std::string cannot_read(const std::string& name, int error) {
    // strerror turns the errno captured by the caller into its reason text, so callers must pass
    // errno before any other call can change it.
    return name + ": cannot read: " + std::strerror(error);
}

}  // namespace

std::expected<Input, std::string> read_input(const std::string& path, size_t limit) {
    const bool standard_input = path == "-";
    const std::string name = console::input_name(path);
    // Standard input is used as it is and never opened, so it is also never closed below.
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(cannot_read(name, errno));
    }
    Input input;
    std::string failure;
    // One byte beyond the limit tells whether there is more, without reading it all.
    while (input.bytes.size() <= limit) {
        const size_t old_size = input.bytes.size();
        // No request reaches past limit + 1 bytes. With limit 10 and 8 bytes held, want is
        // min(65536, 10 + 1 - 8) = 3, so at most 11 bytes are ever stored.
        const size_t want = std::min(READ_BLOCK_BYTES, limit + 1 - old_size);
        input.bytes.resize(old_size + want);
        const ssize_t got = ::read(fd, input.bytes.data() + old_size, want);
        // The read was interrupted before any byte arrived. The grown tail is dropped and the same
        // read is tried again.
        if (got < 0 && errno == EINTR) {
            input.bytes.resize(old_size);
            continue;
        }
        if (got < 0) {
            // The message is built before close, so errno still holds the read's own error. The
            // bytes already read are thrown away, because a failure is returned instead of them.
            failure = cannot_read(name, errno);
            input.bytes.resize(old_size);
            break;
        }
        // The buffer shrinks to what read returned. A return of 0 means the end of the input and
        // ends the loop.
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
    // Only the one extra byte can lie beyond limit. It is dropped, and over_limit records that the
    // input held more.
    if (input.bytes.size() > limit) {
        input.bytes.resize(limit);
        input.over_limit = true;
    }
    return input;
}

Status read_blocks(const std::string& path,
                   const std::function<Status(std::span<const uint8_t>)>& consume) {
    const bool standard_input = path == "-";
    const std::string name = console::input_name(path);
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(cannot_read(name, errno));
    }
    std::vector<uint8_t> block(READ_BLOCK_BYTES);
    // An empty input returns this status as constructed, without consume ever being called.
    Status status;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            status = std::unexpected(cannot_read(name, errno));
            break;
        }
        if (got == 0) {
            break;
        }
        // The span points into block, which the next read overwrites, so consume must copy
        // whatever it wants to keep. A failure from consume ends reading and is returned as it
        // stands.
        status = consume(std::span<const uint8_t>(block.data(), static_cast<size_t>(got)));
        if (!status) {
            break;
        }
    }
    if (!standard_input) {
        ::close(fd);
    }
    return status;
}

}  // namespace zelk::tool
