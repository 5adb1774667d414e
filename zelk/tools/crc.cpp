/*
 * Computes a 16-bit CRC of hex-given bytes or of files and prints one line for each. crc_of
 * chooses a routine by input size and what the payload library offers. parse_hex_bytes turns the
 * hex text into bytes. crc_command prints the hex line first, then a line for each path made by
 * crc_line, all through one Output that is flushed before each error report and committed at the
 * end.
 */
#include "crc.h"

#include <console/tool.h>
#include <zelk/zelk.h>

#include <cstdio>

#include "io.h"
#include "payload/payload.h"

namespace zelk::tool {
namespace {

// Starting register for the two routines used above 65535 bytes, since CRC_ZELK takes no starting
// value.
constexpr uint16_t CRC_INITIAL = 0xFFFF;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint16_t crc_of(std::span<const uint8_t> bytes) {
    // The 16-bit size cast below cannot truncate, because this branch is taken only when the size
    // fits.
    if (bytes.size() <= UINT16_MAX) {
        return CRC_ZELK(bytes.data(), static_cast<uint16_t>(bytes.size()));
    }
    if (zelk::payload::crc_folding_available()) {
        return zelk::payload::crc_update_folded(CRC_INITIAL, bytes.data(), bytes.size());
    }
    return zelk::payload::crc_update_table(CRC_INITIAL, bytes.data(), bytes.size());
}

std::expected<std::vector<uint8_t>, std::string> parse_hex_bytes(std::string_view text) {
    // Positions in error messages count from after this prefix.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    std::vector<uint8_t> bytes;
    int high = -1;  // first digit of a byte whose second digit is still to come
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Separators may repeat or stand at either end, as in " 12::34 ", but may not split a
        // byte: "1 2" fails here.
        if (c == ' ' || c == ':') {
            if (high >= 0) {
                // i is the separator's 0-based index, which is the 1-based position of the lone
                // digit before it: "1:" reports position 1.
                return std::unexpected("hex byte ending at position " + std::to_string(i) +
                                       " has one digit, not two");
            }
            continue;
        }
        const int digit = hex_digit(c);
        if (digit < 0) {
            // i + 1 makes the position 1-based: "12g" reports 'g' at position 3.
            return std::unexpected("'" + std::string(1, c) + "' at position " +
                                   std::to_string(i + 1) + " is not a hex digit");
        }
        if (high < 0) {
            high = digit;
        } else {
            // "Ab" gives 0xA << 4 | 0xB = 0xAB. Empty text, or separators alone, returns an empty
            // vector.
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        return std::unexpected("odd number of hex digits: each byte takes two");
    }
    return bytes;
}

namespace {

// crc_line: the line of one input: its CRC, and after two spaces its name
// when several inputs are listed.
std::expected<std::string, std::string> crc_line(const std::string& path, bool named) {
    auto input = read_input(path, CRC_INPUT_LIMIT);
    if (!input) {
        return std::unexpected(input.error());
    }
    if (input->over_limit) {
        return std::unexpected(console::input_name(path) +
                               ": larger than the 1 GiB the crc command reads");
    }
    char value[16];
    // Four upper-case hex digits with leading zeros, such as 0x00AF.
    std::snprintf(value, sizeof value, "0x%04X", crc_of(input->bytes));
    return std::string(value) + (named ? "  " + path : std::string()) + "\n";
}

}  // namespace

int crc_command(const std::vector<std::string>& paths, const std::string& hex, bool hex_given) {
    Output output = Output::standard_output();
    int status = console::EXIT_OK;
    if (hex_given) {
        auto parsed = parse_hex_bytes(hex);
        if (!parsed) {
            return console::report("crc", parsed.error());
        }
        char line[16];
        std::snprintf(line, sizeof line, "0x%04X\n", crc_of(*parsed));
        if (auto written = output.write(line); !written)
            return console::report("", written.error());
    }
    // One line a file, in the order given; a file that cannot be read is
    // reported and the others still get their line.
    for (const std::string& path : paths) {
        auto line = crc_line(path, paths.size() > 1);
        if (!line) {
            // Flushing first puts the earlier lines out before the error message.
            if (auto flushed = output.flush(); !flushed) {
                return console::report("", flushed.error());
            }
            // The failure status is kept while later files are still read. A write or commit
            // failure instead ends the command at once.
            status = console::report("", line.error());
            continue;
        }
        if (auto written = output.write(*line); !written) {
            return console::report("", written.error());
        }
    }
    if (auto committed = output.commit(); !committed) return console::report("", committed.error());
    return status;
}

}  // namespace zelk::tool
