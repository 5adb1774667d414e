// The parts of transmissions that info lists: preambles, frames, ends of
// transmission, and the symbols that fit none of them.
#ifndef ZELK_TOOLS_PARTS_H
#define ZELK_TOOLS_PARTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::tool {

/// The kinds of part a symbol stream is cut into.
enum class PartKind { PREAMBLE, LSF_FRAME, STREAM_FRAME, PACKET_FRAME, EOT, UNKNOWN };

/// One part: where it starts, how long it is, how long it should be, and
/// whether the stream ended inside it.
struct Part {
    PartKind kind = PartKind::UNKNOWN;
    size_t start = 0;
    size_t length = 0;
    size_t expected = 0;  // the length the library emits; 0 for unknown parts
    bool cut_short = false;
    bool bert = false;  // a preamble that starts at the lower level
    uint16_t sync = 0;  // a frame's sync word
};

/// The parts of a symbol stream, in order, covering every symbol.
struct Analysis {
    size_t symbols = 0;
    size_t trailing_bytes = 0;  // bytes after the last whole float
    size_t short_samples = 0;   // samples read that came to less than one symbol
    std::vector<Part> parts;
};

/// part_name: "preamble", "LSF frame", "stream frame", ...
const char* part_name(PartKind kind);

/// analysis_problems: what keeps the stream from being whole transmissions
/// (a stream that ends inside a part, symbols that belong to no part, a
/// missing preamble or end of transmission), one sentence each.
std::vector<std::string> analysis_problems(const Analysis& analysis);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_PARTS_H
