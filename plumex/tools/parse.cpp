#include "parse.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <plumex/lib.h>

#include "location.h"
#include "memory.h"

namespace plumex::tool {

namespace {

// The parser's messages that carry no position: for these the parse is run
// again with a parser of our own, whose public `position` tells where it
// stopped. Only failing documents pay for the second parse.
bool stops_at_a_position(std::string_view message) {
    return message.starts_with("Mismatched closing tag:") ||
           message == "tag stack underflow while finishing element" ||
           message == "No root element found";
}

std::optional<std::uint64_t> stopping_position(std::string_view text, std::string_view message) {
    if (const std::optional<std::uint64_t> position = position_in_message(message)) return position;
    if (!stops_at_a_position(message)) return std::nullopt;
    XMLParser parser = XMLParser::create();
    const ParseResult again = parser.parse(text);
    if (again) return std::nullopt;  // cannot happen: parsing is deterministic
    const std::uint64_t position = parser.position;
    parser.release();
    return position;
}

}  // namespace

std::expected<Parsed, std::string> parse_document(const Document& document) {
    const std::string_view text = document.text();
    if (text.size() >= MEMORY_CHECK_FROM_BYTES) {
        const std::uint64_t needed = tree_bytes_estimate(text);
        const std::optional<std::uint64_t> available = available_memory();
        if (available && needed > *available) {
            return std::unexpected(printable(document.display_name()) +
                                   ": the tree would take about " + std::to_string(needed >> 20) +
                                   " MiB, more than the " + std::to_string(*available >> 20) +
                                   " MiB of memory available");
        }
    }
    const auto start = std::chrono::steady_clock::now();
    ParseResult result = parse_xml_from_text(text);
    const auto parse_time = std::chrono::steady_clock::now() - start;
    if (result) return Parsed{std::move(*result), parse_time};

    const std::string& message = result.error();
    std::string line = printable(document.display_name());
    if (const std::optional<std::uint64_t> position = stopping_position(text, message)) {
        const Location location = locate(text, *position);
        line += ':' + std::to_string(location.line) + ':' + std::to_string(location.column);
    }
    line += ": ";
    line += printable(message);
    return std::unexpected(std::move(line));
}

}  // namespace plumex::tool
