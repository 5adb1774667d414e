// Turning the parser's byte positions into lines and columns, and its
// messages into one safe line of text.
#ifndef PLUMEX_TOOLS_LOCATION_H
#define PLUMEX_TOOLS_LOCATION_H
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumex::tool {

/// Location: a 1-based line (counted by line feeds) and column (in bytes).
struct Location {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    friend bool operator==(const Location&, const Location&) = default;
};

/// locate: where the parser stopped, given its position (the number of
/// bytes it had read). That is the last byte read, the last byte of the
/// offending token; position 0 (nothing read) is line 1, column 1.
Location locate(std::string_view text, std::uint64_t position) noexcept;

/// printable: `message` as one line safe for a terminal: control bytes are
/// written as \n, \t, \r or \xHH, and a message of more than `limit` bytes
/// (a tag name can be as long as the document) is cut and ends in "...".
std::string printable(std::string_view message, std::size_t limit = 1024);

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_LOCATION_H
