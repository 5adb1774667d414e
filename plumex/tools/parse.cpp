/*
 * Turns a loaded document into its tree or into one diagnostic line. A large document is first
 * weighed against available memory, then parsed once with the clock running. A parser failure is
 * mapped from its byte offset to a line and column.
 */
#include "parse.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <plumex/lib.h>

#include "location.h"
#include "memory.h"

namespace plumex::tool {

std::expected<Parsed, std::string> parse_document(const Document& document) {
    const std::string_view text = document.text();
    if (text.size() >= MEMORY_CHECK_FROM_BYTES) {
        const std::uint64_t needed = tree_bytes_estimate(text);
        const std::optional<std::uint64_t> available = available_memory();
        // When available memory cannot be read, the document is parsed anyway.
        if (available && needed > *available) {
            // Shifting by 20 gives whole MiB, rounded down: 3,221,225,472 bytes prints as 3072.
            return std::unexpected(printable(document.display_name()) +
                                   ": the tree would take about " + std::to_string(needed >> 20) +
                                   " MiB, more than the " + std::to_string(*available >> 20) +
                                   " MiB of memory available");
        }
    }
    const auto start = std::chrono::steady_clock::now();
    LocatedParseResult result = parse_xml_located(text);
    const auto parse_time = std::chrono::steady_clock::now() - start;
    if (result) return Parsed{std::move(*result), parse_time};

    const ParseFailure& failure = result.error();
    std::string line = printable(document.display_name());
    // This message gets no LINE:COLUMN, leaving `NAME: Out of memory while parsing`.
    if (failure.message != "Out of memory while parsing") {
        const Location location = locate(text, failure.position);
        line += ':' + std::to_string(location.line) + ':' + std::to_string(location.column);
    }
    line += ": ";
    line += printable(failure.message);
    return std::unexpected(std::move(line));
}

}  // namespace plumex::tool
