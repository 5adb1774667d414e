// The frame CRC of a file, of standard input or of bytes given in hex.
#ifndef ZELK_TOOLS_CRC_H
#define ZELK_TOOLS_CRC_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

/// Bytes that the crc command reads at most from a file.
inline constexpr size_t CRC_INPUT_LIMIT = size_t{1} << 30;

/// crc_of: the frame CRC of any number of bytes. The library's CRC_ZELK
/// covers up to 65535 bytes in one call; longer inputs continue the same
/// register, so the figure is the one CRC_ZELK would give without that limit.
uint16_t crc_of(std::span<const uint8_t> bytes);

/// parse_hex_bytes: bytes written as hex digit pairs, optionally after 0x and
/// with spaces or colons between bytes; an error names what is wrong.
std::expected<std::vector<uint8_t>, std::string> parse_hex_bytes(std::string_view text);

/// crc_command: prints "0xHHHH" for the bytes given in hex, or one line
/// for each file of `paths` ("-" for standard input): the CRC alone for one
/// file, the CRC, two spaces and the name for several. A file that cannot be
/// read is reported and the rest still listed. Returns the exit status.
int crc_command(const std::vector<std::string>& paths, const std::string& hex, bool hex_given);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_CRC_H
