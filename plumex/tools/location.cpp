/*
 * Maps a parser position, a count of bytes read, to the line and column of the last byte read.
 * Also makes a message fit to print as one line by escaping control bytes and cutting long
 * messages.
 */
#include "location.h"

#include <algorithm>
#include <cstring>

namespace plumex::tool {

Location locate(std::string_view text, std::uint64_t position) noexcept {
    const std::uint64_t read = std::min<std::uint64_t>(position, text.size());
    if (read == 0) return Location{};
    const char* const begin = text.data();
    const char* const last = begin + (read - 1);  // the last byte read

    // Lines are counted by the line feeds before the last byte; a line feed
    // belongs to the line it ends.
    Location location;
    const char* line_start = begin;
    for (const char* at = begin; at < last;) {
        const void* found = std::memchr(at, '\n', static_cast<std::size_t>(last - at));
        if (found == nullptr) break;
        at = static_cast<const char*>(found) + 1;
        line_start = at;
        ++location.line;
    }
    location.column = static_cast<std::uint64_t>(last - line_start) + 1;
    return location;
}

std::string printable(std::string_view message, std::size_t limit) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string line;
    line.reserve(std::min(message.size(), limit) + 8);
    for (const char byte : message) {
        // The limit counts output bytes, escapes included, and is checked before each input byte,
        // so a message that fits gets no "...".
        if (line.size() >= limit) {
            line += "...";
            break;
        }
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\t') {
            line += "\\t";
        } else if (byte == '\r') {
            line += "\\r";
        } else if (code < 0x20 || code == 0x7f) {
            line += "\\x";
            line += HEX_DIGITS[code >> 4];
            line += HEX_DIGITS[code & 0xf];
        } else {
            line += byte;
        }
    }
    return line;
}

}  // namespace plumex::tool
