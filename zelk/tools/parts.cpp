/*
 * Turns an Analysis of a symbol stream into names and problem messages. part_name gives each
 * PartKind its printed name. analysis_problems walks the parts in order while tracking whether a
 * preamble has opened a transmission. It collects a message for every cut-short part, every
 * stretch of unknown symbols, every short end of transmission, every frame outside a transmission,
 * a missing end and leftover bytes. For a stream of preamble, stream frame and end of transmission
 * of full length, it returns no messages.
 */
#include "parts.h"

namespace zelk::tool {
namespace {

// Said when nothing at all is recognised: shaped samples whose samples per
// symbol no preamble told are a likely input.
constexpr const char* NOT_SYMBOLS_HINT = " (for shaped samples, --sps sets the samples per symbol)";

// Keeps every position in the messages worded the same way, for example "at symbol 384".
std::string at_symbol(size_t position) {
    return "at symbol " + std::to_string(position);
}

}  // namespace

const char* part_name(PartKind kind) {
    switch (kind) {
        case PartKind::PREAMBLE:
            return "preamble";
        case PartKind::LSF_FRAME:
            return "LSF frame";
        case PartKind::STREAM_FRAME:
            return "stream frame";
        case PartKind::PACKET_FRAME:
            return "packet frame";
        case PartKind::EOT:
            return "end of transmission";
        // UNKNOWN leaves the switch, so it shares the final return with any value outside the
        // listed kinds.
        case PartKind::UNKNOWN:
            break;
    }
    return "unknown symbols";
}

std::vector<std::string> analysis_problems(const Analysis& analysis) {
    std::vector<std::string> problems;
    // Samples too few to make one symbol are reported alone, and nothing else is checked.
    if (analysis.symbols == 0 && analysis.short_samples != 0) {
        problems.push_back("no symbols: " + std::to_string(analysis.short_samples) +
                           (analysis.short_samples == 1 ? " sample is" : " samples are") +
                           " less than one symbol");
        return problems;
    }
    // With no symbols but some trailing bytes, the walk goes on, so that the trailing-bytes
    // message below is still given.
    if (analysis.symbols == 0 && analysis.trailing_bytes == 0) {
        problems.push_back("no symbols: the input is empty");
        return problems;
    }
    bool in_transmission = false;  // a preamble came and no end of transmission since
    bool preamble_seen = false;
    for (const Part& part : analysis.parts) {
        const std::string name = part_name(part.kind);
        // A part cut short is reported with its length and, when expected is nonzero, its full
        // size. For example, "40 of 192 symbols". It then changes no transmission state.
        if (part.cut_short) {
            // Picks "an" for the names that start with a vowel sound: "an LSF frame" and "an end
            // of transmission".
            const char* article =
                part.kind == PartKind::LSF_FRAME || part.kind == PartKind::EOT ? "an " : "a ";
            problems.push_back(
                "the stream ends inside " + (article + name) + " " + at_symbol(part.start) + ": " +
                std::to_string(part.length) +
                (part.expected != 0 ? " of " + std::to_string(part.expected) : std::string()) +
                " symbols");
            continue;
        }
        switch (part.kind) {
            case PartKind::UNKNOWN:
                problems.push_back(std::to_string(part.length) + " symbols " +
                                   at_symbol(part.start) + " belong to no part of a transmission" +
                                   (part.length == analysis.symbols ? NOT_SYMBOLS_HINT : ""));
                break;
            case PartKind::PREAMBLE:
                in_transmission = true;
                preamble_seen = true;
                break;
            case PartKind::EOT:
                // An end of transmission of the wrong length is reported, yet it still closes the
                // transmission.
                if (part.length != part.expected) {
                    problems.push_back("the end of transmission " + at_symbol(part.start) +
                                       " has " + std::to_string(part.length) + " of " +
                                       std::to_string(part.expected) + " symbols");
                }
                in_transmission = false;
                break;
            default:
                // Only the first frame outside a transmission is reported. Setting the flag keeps
                // the frames after it quiet, and the missing end is reported later.
                if (!in_transmission) {
                    problems.push_back("the " + name + " " + at_symbol(part.start) +
                                       " has no preamble before it");
                    in_transmission = true;
                }
                break;
        }
    }
    // "No preamble found" is added only when nothing else was reported, since earlier messages
    // already explain the stream.
    if (!preamble_seen && problems.empty()) {
        problems.push_back("no preamble found");
    }
    // A final part that was cut short has already said that the stream ends early, so the missing
    // end is not reported a second time.
    const bool cut_short = !analysis.parts.empty() && analysis.parts.back().cut_short;
    if (in_transmission && !cut_short) {
        problems.push_back("the stream ends without an end of transmission");
    }
    // Bytes left after the last whole float are reported last, after every problem with the parts.
    if (analysis.trailing_bytes != 0) {
        problems.push_back(
            "the stream ends inside a symbol: " + std::to_string(analysis.trailing_bytes) +
            " bytes after the last whole float");
    }
    return problems;
}

}  // namespace zelk::tool
