// Callsigns from the shell: strict checks of a callsign text or value that
// name every problem, and the encode and decode commands.
#ifndef ZELK_TOOLS_CALLSIGN_H
#define ZELK_TOOLS_CALLSIGN_H

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

/// callsign_problems: every reason why `text` is no callsign, each as a
/// phrase ("12 characters, at most 9", "'a' at position 1 is not in the
/// alphabet ..."); empty when the text is a callsign. The library drops
/// characters outside the alphabet without a word; the tool refuses them.
std::vector<std::string> callsign_problems(std::string_view text);

/// callsign_value: the value of a callsign text, or an error naming every
/// problem with it.
std::expected<uint64_t, std::string> callsign_value(std::string_view text);

/// callsign_line: "0xHHHHHHHHHHHH<TAB>DECIMAL<TAB>TEXT" for a value that has a
/// text form: the 6-byte form, the number and the text. encode and decode
/// print the same line for the same callsign.
std::string callsign_line(uint64_t value);

/// parse_callsign_number: a value written as 0x-prefixed hex or as a decimal
/// number that has a text form, or an error naming what is wrong (not a
/// number, wider than 6 bytes, the reserved range, the empty callsign).
std::expected<uint64_t, std::string> parse_callsign_number(std::string_view argument);

/// encode_command: one line per callsign; invalid ones are reported on
/// standard error. Returns the exit status.
int encode_command(const std::vector<std::string>& callsigns);

/// decode_command: one line per value; invalid ones are reported on standard
/// error. Returns the exit status.
int decode_command(const std::vector<std::string>& values);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_CALLSIGN_H
