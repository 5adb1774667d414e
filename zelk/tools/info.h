// The info command: what a stream of float symbols holds.
#ifndef ZELK_TOOLS_INFO_H
#define ZELK_TOOLS_INFO_H

#include <cstddef>
#include <string>

#include "parts.h"
#include "sample_reader.h"

namespace zelk::tool {

/// Bytes of symbols that info reads at most (64 Mi symbols).
inline constexpr size_t INFO_INPUT_LIMIT = size_t{256} << 20;

/// info_report: the listing info prints for an analysis: every part with its
/// position and length, the frame counts, where transmissions end, and the
/// problems found.
std::string info_report(const Analysis& analysis);

/// How info reads its input beyond plain float32 symbols.
struct InfoOptions {
    unsigned sps = 1;       // 2 to 64: RRC-shaped samples
    bool sps_given = true;  // false: found from the first preamble, else 1
    double rolloff = 0.5;
    SampleFormat format = SampleFormat::F32;
};

/// info_command: reads symbols from `path` ("-" for standard input), prints
/// the report and, when `svg_path` is not empty, draws the picture there.
/// Every input goes through the library's receiver, and positions are
/// counted in symbols (samples / sps). Returns the exit status: 1 when the
/// stream is not whole transmissions.
int info_command(const std::string& path, const std::string& svg_path,
                 const InfoOptions& options = {});

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_INFO_H
