/*
 * Checks callsign texts and numbers strictly, collecting every problem instead of stopping at the
 * first, and converts them through the library's encode_callsign_value and decode_callsign_value.
 * callsign_problems gathers phrases from the length, character, emptiness, trailing-space and
 * reserved-range checks; callsign_value joins them into one error. parse_callsign_number checks a
 * number's syntax, width, range and zero in that order. print_lines drives both the encode and
 * decode commands, printing callsign_line for each good argument and reporting each bad one
 * without stopping.
 */
#include "callsign.h"

#include <console/tool.h>
#include <zelk/zelk.h>

#include <cctype>
#include <charconv>
#include <cstdio>

#include "io.h"
#include "payload/payload.h"

namespace zelk::tool {
namespace {

using zelk::payload::BROADCAST_TEXT;
using zelk::payload::CALLSIGN_ALPHABET;

// One past the largest value that fits in ZELK_CALLSIGN_BYTES bytes; anything at or above it is
// reported as too wide.
constexpr uint64_t CALLSIGN_VALUE_LIMIT = uint64_t{1} << (8 * ZELK_CALLSIGN_BYTES);
constexpr std::string_view ALPHABET_HINT = "the alphabet is A-Z, 0-9, '-', '/', '.' and space";

// A character as a message shows it: itself when printable, else \xNN.
std::string shown(char c) {
    // std::isprint on a negative char is undefined, so the byte goes through unsigned char first.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isprint(byte) != 0) {
        return std::string("'") + c + "'";
    }
    // "\xNN" plus its terminator needs 5 bytes, so 8 is enough; byte 7 gives \x07.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    return escaped;
}

// The whole text is quoted once and only unprintable bytes are escaped, so "A", byte 7, "B" shows
// as 'A\x07B'.
std::string shown(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isprint(byte) != 0) {
            out += c;
        } else {
            out += shown(c);
        }
    }
    return out + "'";
}

// Values up to ZELK_CALLSIGN_HASH_LAST and the broadcast value itself are allowed; everything
// strictly between them is reserved.
bool in_reserved_range(uint64_t value) {
    return value > ZELK_CALLSIGN_HASH_LAST && value != ZELK_CALLSIGN_BROADCAST;
}

std::string reserved_range_problem(uint64_t value) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "0x%012llX lies in the reserved range 0x%012llX to 0x%012llX, which has no text",
                  static_cast<unsigned long long>(value), ZELK_CALLSIGN_HASH_LAST + 1,
                  ZELK_CALLSIGN_BROADCAST - 1);
    return text;
}

// Characters of one kind of problem and where they stand: "'a' at 1, 'b' at 2".
struct CharacterList {
    std::string listed;
    size_t count = 0;

    // The first entry gets no separator. Callers pass 1-based positions, so the first character is
    // at 1.
    void add(char c, size_t position) {
        listed += (count++ == 0 ? "" : ", ") + shown(c) + " at " + std::to_string(position);
    }
};

void character_problems(std::string_view text, std::vector<std::string>& problems) {
    CharacterList misplaced_hash;
    CharacterList at_sign;
    CharacterList lower_case;
    CharacterList other;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // '#' is accepted only at index 0, and alphabet characters anywhere. Each other character
        // lands in exactly one list, tested in the order '#', '@', lower case, other.
        if ((i == 0 && c == '#') || CALLSIGN_ALPHABET.find(c) != std::string_view::npos) {
            continue;
        }
        if (c == '#') {
            misplaced_hash.add(c, i + 1);
        } else if (c == '@') {
            at_sign.add(c, i + 1);
        } else if (std::islower(static_cast<unsigned char>(c)) != 0) {
            lower_case.add(c, i + 1);
        } else {
            other.add(c, i + 1);
        }
    }
    // The problems come out in this fixed order by kind, whatever order the characters appear in
    // the text.
    if (misplaced_hash.count != 0) {
        problems.push_back(misplaced_hash.listed + ": '#' may only be the first character");
    }
    if (at_sign.count != 0) {
        problems.push_back(at_sign.listed + ": '@' only appears in the broadcast address @ALL");
    }
    if (lower_case.count != 0) {
        problems.push_back(lower_case.listed +
                           ": lower case is not in the alphabet, write upper case");
    }
    if (other.count != 0) {
        problems.push_back(other.listed + ": not in the alphabet (" + std::string(ALPHABET_HINT) +
                           ")");
    }
}

// trailing_space_problem: spaces at the end of a callsign carry no digit
// (the last character is the most significant), so the encoding loses them
// and the text would read back shorter. Leading spaces carry the digit 0
// and read back as they were written. Either way a space at an end reads
// back as written, or the callsign is refused.
void trailing_space_problem(std::string_view text, std::vector<std::string>& problems) {
    // For "AB  ", last is 1 and spaces is 4 - 1 - 1 = 2. An empty or all-space text returns here;
    // callsign_problems reports it as empty instead.
    const size_t last = text.find_last_not_of(' ');
    if (last == std::string_view::npos || last + 1 == text.size()) {
        return;
    }
    const size_t spaces = text.size() - last - 1;
    problems.push_back(std::to_string(spaces) + (spaces == 1 ? " space" : " spaces") +
                       " at the end: the encoding keeps no space after the last other "
                       "character, so it would read back as " +
                       shown(text.substr(0, last + 1)) +
                       " (spaces before the first character are kept)");
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += out.empty() ? "" : "; ";
        out += part;
    }
    return out;
}

}  // namespace

std::vector<std::string> callsign_problems(std::string_view text) {
    // The broadcast text is accepted before any check, so its '@' is never flagged.
    if (text == BROADCAST_TEXT) {
        return {};
    }
    std::vector<std::string> problems;
    // Too long is recorded but checking goes on, so one message names every problem.
    if (text.size() > ZELK_CALLSIGN_MAX_CHARS) {
        problems.push_back(std::to_string(text.size()) + " characters, at most " +
                           std::to_string(ZELK_CALLSIGN_MAX_CHARS));
    }
    const size_t before = problems.size();
    character_problems(text, problems);
    // True when character_problems added nothing, found by comparing the problem count before and
    // after.
    const bool characters_valid = problems.size() == before;
    if (text.find_first_not_of(' ') == std::string_view::npos) {
        problems.push_back("empty: a callsign needs a character other than space");
    }
    trailing_space_problem(text, problems);
    if (problems.empty() && characters_valid) {
        // Nine characters cannot reach the reserved range today; the check
        // keeps the tool honest should the encoder's rules widen.
        const std::string terminated(text);
        uint64_t value = 0;
        // The library needs a NUL-terminated string, which a string_view does not promise, hence
        // the copy. An encoding failure adds no problem here; callsign_value reports it.
        if (encode_callsign_value(&value, terminated.c_str()) == 0 && in_reserved_range(value)) {
            problems.push_back(reserved_range_problem(value));
        }
    }
    return problems;
}

std::expected<uint64_t, std::string> callsign_value(std::string_view text) {
    const auto problems = callsign_problems(text);
    if (!problems.empty()) {
        return std::unexpected("invalid callsign " + shown(text) + ": " + join(problems));
    }
    const std::string terminated(text);
    uint64_t value = 0;
    // If the library refuses a text that passed every check, the error gives only the quoted text,
    // without a problem list.
    if (encode_callsign_value(&value, terminated.c_str()) != 0) {
        return std::unexpected("invalid callsign " + shown(text));
    }
    return value;
}

std::string callsign_line(uint64_t value) {
    char text[ZELK_CALLSIGN_TEXT_SIZE] = "";
    decode_callsign_value(text, value);
    char line[64];
    // %012llX pads to 12 hex digits, so value 1 prints as "0x000000000001\t1\t" before the text.
    std::snprintf(line, sizeof line, "0x%012llX\t%llu\t", static_cast<unsigned long long>(value),
                  static_cast<unsigned long long>(value));
    return std::string(line) + text + "\n";
}

std::expected<uint64_t, std::string> parse_callsign_number(std::string_view argument) {
    // "0x" alone leaves no digits, which is reported as not a number.
    const bool hex = argument.starts_with("0x") || argument.starts_with("0X");
    const std::string_view digits = hex ? argument.substr(2) : argument;
    uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // std::from_chars takes no sign, space or second prefix, so "-1" and "0x0x1" are not numbers.
    // An overflow still consumes every digit, so it falls through to the width error instead.
    if (digits.empty() || end != digits.data() + digits.size() ||
        (error != std::errc{} && error != std::errc::result_out_of_range)) {
        return std::unexpected(
            shown(argument) +
            " is not a number: write the 6-byte form as 0x and up to 12 hex digits, "
            "or the value in decimal");
    }
    const std::string prefix = "invalid callsign value " + std::string(argument) + ": ";
    // "0x1234567890ABCD" fits in uint64_t but is at least the limit, and twenty decimal nines
    // overflow; both are reported as too wide.
    if (error == std::errc::result_out_of_range || value >= CALLSIGN_VALUE_LIMIT) {
        return std::unexpected(prefix + "wider than " + std::to_string(ZELK_CALLSIGN_BYTES) +
                               " bytes");
    }
    if (in_reserved_range(value)) {
        return std::unexpected(prefix + reserved_range_problem(value));
    }
    // Zero passes the width and reserved checks, so it needs its own test.
    if (value == 0) {
        return std::unexpected(prefix + "0 is the empty callsign");
    }
    return value;
}

namespace {

// Convert maps one argument to std::expected<uint64_t, std::string>, as callsign_value and
// parse_callsign_number do.
template <typename Convert>
int print_lines(std::string_view command, const std::vector<std::string>& arguments,
                Convert convert) {
    Output output = Output::standard_output();
    // status becomes console::report's result for a failing argument, and later good arguments are
    // still printed.
    int status = console::EXIT_OK;
    for (const auto& argument : arguments) {
        const auto value = convert(argument);
        if (!value) {
            // What came before the failing argument is on its way first, so
            // the two streams read in order on a terminal.
            (void)output.flush();
            status = console::report(command, value.error());
            continue;
        }
        // A failed write stops the loop, leaving the remaining arguments unprocessed.
        if (auto written = output.write(callsign_line(*value)); !written) {
            return console::report("", written.error());
        }
    }
    // Output is committed only after every argument; a commit failure replaces the collected
    // status.
    if (auto committed = output.commit(); !committed) return console::report("", committed.error());
    return status;
}

}  // namespace

int encode_command(const std::vector<std::string>& callsigns) {
    // The lambda adapts callsign_value to the template's call with a const std::string&.
    return print_lines("encode", callsigns,
                       [](const std::string& text) { return callsign_value(text); });
}

int decode_command(const std::vector<std::string>& values) {
    return print_lines("decode", values,
                       [](const std::string& text) { return parse_callsign_number(text); });
}

}  // namespace zelk::tool
