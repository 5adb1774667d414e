// Input and output of the console tool: whole inputs read in large blocks;
// outputs are the console skeleton's (standard output, or a path written
// through that appears whole when the command succeeds).
#ifndef ZELK_TOOLS_IO_H
#define ZELK_TOOLS_IO_H

#include <console/output.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

/// A failure of the work, with the message the tool prints.
using console::Status;
/// Where a command's output goes: standard output or a path written through.
using console::Output;

/// An input read whole: `bytes` holds at most the limit given to read_input;
/// `over_limit` tells that there was more.
struct Input {
    std::vector<uint8_t> bytes;
    bool over_limit = false;
};

/// read_input: the bytes of `path`, or of standard input for "-", at most
/// `limit` of them. Fails with a message that starts with the path
/// ("standard input" for "-").
std::expected<Input, std::string> read_input(const std::string& path, size_t limit);

/// read_blocks: hands the bytes of `path` ("-" for standard input) to
/// `consume` block by block as they are read, and stops at the first
/// failure, its own (naming the path) or the one `consume` returns.
Status read_blocks(const std::string& path,
                   const std::function<Status(std::span<const uint8_t>)>& consume);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_IO_H
