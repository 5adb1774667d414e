/*
 * Cuts a stream of float symbols into the parts of transmissions and lists what is wrong with
 * them. Each symbol becomes the 2-bit value of its nearest level. A Reader walks those values from
 * the start, choosing at each position a preamble, a frame opened by a sync word, an end of
 * transmission or unknown symbols, and resumes after that part. analysis_problems then walks the
 * parts in order, tracking whether a preamble has opened a transmission, to turn the parts and the
 * input's counts into messages.
 */
#include "detect.h"

#include <zelk/zelk.h>

#include <array>
#include <cmath>
#include <optional>

namespace zelk::tool {
namespace {

// Marks a symbol that is not finite or lies farther than 1.0 from every level; it never compares
// equal to a valid dibit from 0 to 3.
constexpr int8_t NO_LEVEL = -1;
constexpr size_t EOT_PATTERN = sizeof eot_symbols / sizeof eot_symbols[0];

// The 2-bit value whose level is nearest to `symbol`, or NO_LEVEL.
int8_t dibit_of(float symbol) {
    if (!std::isfinite(symbol)) {
        return NO_LEVEL;
    }
    int8_t best = NO_LEVEL;
    float best_distance = 1.0f;  // more than one away from every level is no symbol
    for (int8_t dibit = 0; dibit < 4; ++dibit) {
        const float distance = std::abs(symbol - static_cast<float>(symbol_map[dibit]));
        // With <= a symbol exactly between two levels goes to the later dibit.
        if (distance <= best_distance) {
            best = dibit;
            best_distance = distance;
        }
    }
    return best;
}

struct SyncPattern {
    PartKind kind;
    uint16_t word;
    std::array<int, ZELK_SYNC_SYMBOLS> dibits;
};

// Takes bit pairs from the top of the word, so an example word 0xC000 gives 3 for the first symbol
// and 0 for the rest.
std::array<int, ZELK_SYNC_SYMBOLS> sync_dibits(uint16_t word) {
    std::array<int, ZELK_SYNC_SYMBOLS> dibits{};
    for (size_t i = 0; i < dibits.size(); ++i) {
        dibits[i] = (word >> (14 - 2 * i)) & 3;
    }
    return dibits;
}

// Reads one stream of dibits part after part.
class Reader {
public:
    explicit Reader(std::vector<int8_t> dibits) : dibits_(std::move(dibits)) {
        syncs_ = {SyncPattern{PartKind::LSF_FRAME, SYNC_LSF, sync_dibits(SYNC_LSF)},
                  SyncPattern{PartKind::STREAM_FRAME, SYNC_STR, sync_dibits(SYNC_STR)},
                  SyncPattern{PartKind::PACKET_FRAME, SYNC_PKT, sync_dibits(SYNC_PKT)}};
        // The outer levels as dibits, for preamble runs and the BERT test.
        upper_ = dibit_of(+ZELK_PREAMBLE_LEVEL);
        lower_ = dibit_of(-ZELK_PREAMBLE_LEVEL);
        for (size_t i = 0; i < EOT_PATTERN; ++i) {
            eot_[i] = dibit_of(eot_symbols[i]);
        }
    }

    std::vector<Part> read() {
        std::vector<Part> parts;
        size_t p = 0;
        while (p < dibits_.size()) {
            Part part = next_part(p);
            // Each part ends where the next begins, so the parts cover every symbol in order with
            // no gaps.
            p = part.start + part.length;
            // Neighbouring unknown symbols make one unknown part.
            if (part.kind == PartKind::UNKNOWN && !parts.empty() &&
                parts.back().kind == PartKind::UNKNOWN) {
                parts.back().length += part.length;
            } else {
                parts.push_back(part);
            }
        }
        return parts;
    }

private:
    size_t size() const { return dibits_.size(); }

    // Symbols from `p` that alternate between the two outer levels.
    size_t alternating_run(size_t p) const {
        size_t length = 0;
        while (p + length < size()) {
            const int d = dibits_[p + length];
            // A run breaks on any other level or on a repeat: upper, lower, upper, upper gives 3.
            if ((d != upper_ && d != lower_) || (length > 0 && d == dibits_[p + length - 1])) {
                break;
            }
            ++length;
        }
        return length;
    }

    // The sync word that starts at `p`; at the stream's end, also the only
    // one whose start matches the symbols left.
    std::optional<SyncPattern> sync_at(size_t p, bool allow_cut) const {
        std::optional<SyncPattern> found;
        int matches = 0;
        for (const auto& sync : syncs_) {
            const size_t available = std::min<size_t>(ZELK_SYNC_SYMBOLS, size() - p);
            // Without allow_cut a sync word must fit whole before the stream's end.
            if (available < ZELK_SYNC_SYMBOLS && !allow_cut) {
                continue;
            }
            bool match = true;
            for (size_t i = 0; i < available && match; ++i) {
                match = dibits_[p + i] == sync.dibits[i];
            }
            if (match) {
                found = sync;
                ++matches;
            }
        }
        // A cut sync word's few symbols can match more than one pattern; such a tie finds nothing
        // rather than guess.
        return matches == 1 ? found : std::nullopt;
    }

    // Symbols from `p` that follow the end-of-transmission pattern, at most one EOT's worth.
    size_t eot_run(size_t p) const {
        size_t length = 0;
        while (p + length < size() && length < ZELK_EOT_SYMBOLS &&
               dibits_[p + length] == eot_[length % EOT_PATTERN]) {
            ++length;
        }
        return length;
    }

    bool eot_at(size_t p) const {
        const size_t run = eot_run(p);
        // A partial pattern counts only when it reaches the stream's end, where the end of
        // transmission was cut off.
        return run >= EOT_PATTERN || (run > 0 && p + run == size());
    }

    // Neither a cut sync word nor a partial end pattern counts here, so one that the stream's end
    // cuts off inside a run of unknown symbols stays unknown.
    bool part_starts_at(size_t p) const {
        return alternating_run(p) >= MIN_PREAMBLE_SYMBOLS || sync_at(p, false) ||
               eot_run(p) >= EOT_PATTERN;
    }

    Part next_part(size_t p) const {
        // A preamble is tried first, then a sync word, then the end pattern, so a run of
        // alternating symbols long enough for a preamble is read as one even when a sync word
        // could start there.
        if (const size_t run = alternating_run(p); run >= MIN_PREAMBLE_SYMBOLS) {
            return preamble(p, run);
        }
        if (const auto sync = sync_at(p, true)) {
            return frame(p, *sync);
        }
        if (eot_at(p)) {
            const size_t run = eot_run(p);
            return Part{PartKind::EOT, p, run, ZELK_EOT_SYMBOLS,
                        run < ZELK_EOT_SYMBOLS && p + run == size()};
        }
        size_t q = p + 1;
        while (q < size() && !part_starts_at(q)) {
            ++q;
        }
        return Part{PartKind::UNKNOWN, p, q - p, 0, false};
    }

    // The first sync word's opening symbols may continue the alternation, so
    // the preamble ends where a sync word starts within the run's last symbols.
    Part preamble(size_t p, size_t run) const {
        const size_t end = p + run;
        size_t stop = end;
        // With a 100-symbol run from 0 and an 8-symbol sync word, q goes from 93 to 100, but never
        // below p + MIN_PREAMBLE_SYMBOLS. The std::min keeps end - 7 from wrapping when end is
        // under 7.
        for (size_t q = std::max(p + MIN_PREAMBLE_SYMBOLS,
                                 end - std::min(end, size_t{ZELK_SYNC_SYMBOLS - 1}));
             q <= end; ++q) {
            if (q < size() && sync_at(q, false)) {
                stop = q;
                break;
            }
        }
        Part part{PartKind::PREAMBLE, p, stop - p, ZELK_PREAMBLE_SYMBOLS};
        // A preamble that opens on the lower level is the BERT kind.
        part.bert = dibits_[p] == lower_;
        part.cut_short = stop == size() && part.length < ZELK_PREAMBLE_SYMBOLS;
        return part;
    }

    Part frame(size_t p, const SyncPattern& sync) const {
        // A frame near the stream's end keeps only the symbols left and is marked cut short.
        const size_t length = std::min<size_t>(ZELK_FRAME_SYMBOLS, size() - p);
        Part part{sync.kind, p, length, ZELK_FRAME_SYMBOLS, length < ZELK_FRAME_SYMBOLS};
        part.sync = sync.word;
        return part;
    }

    std::vector<int8_t> dibits_;
    // Built once in the constructor and read by every search.
    std::array<SyncPattern, 3> syncs_{};
    int upper_ = NO_LEVEL;
    int lower_ = NO_LEVEL;
    std::array<int, EOT_PATTERN> eot_{};
};

// Said when nothing at all is recognised: shaped samples are the likely input.
constexpr const char* NOT_SYMBOLS_HINT =
    " (info reads symbols as emit writes them without --sps, not shaped samples)";

std::string at_symbol(size_t position) {
    return "at symbol " + std::to_string(position);
}

}  // namespace

// short_samples and trailing_bytes keep the Analysis defaults here; a caller that reads samples
// sets them.
Analysis analyse_symbols(std::span<const float> symbols) {
    std::vector<int8_t> dibits;
    dibits.reserve(symbols.size());
    for (float symbol : symbols) {
        dibits.push_back(dibit_of(symbol));
    }
    Analysis analysis;
    analysis.symbols = symbols.size();
    analysis.parts = Reader(std::move(dibits)).read();
    return analysis;
}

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
        case PartKind::UNKNOWN:
            // Falls through to the return below, which also serves any value outside the enum.
            break;
    }
    return "unknown symbols";
}

std::vector<std::string> analysis_problems(const Analysis& analysis) {
    std::vector<std::string> problems;
    // A few samples, too few for one symbol, gives this message instead of the empty-input one.
    if (analysis.symbols == 0 && analysis.short_samples != 0) {
        problems.push_back("no symbols: " + std::to_string(analysis.short_samples) +
                           (analysis.short_samples == 1 ? " sample is" : " samples are") +
                           " less than one symbol");
        return problems;
    }
    // Trailing bytes with no whole symbol skip this and are reported at the end.
    if (analysis.symbols == 0 && analysis.trailing_bytes == 0) {
        problems.push_back("no symbols: the input is empty");
        return problems;
    }
    bool in_transmission = false;  // a preamble came and no end of transmission since
    bool preamble_seen = false;
    for (const Part& part : analysis.parts) {
        const std::string name = part_name(part.kind);
        // A cut-short part gets only this message and skips the switch, so it neither opens nor
        // closes a transmission.
        if (part.cut_short) {
            // "an" before "LSF frame" and "end of transmission", "a" otherwise.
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
                // An end of transmission that matched at least one pattern repetition but stopped
                // before the full length, not at the stream's end.
                if (part.length != part.expected) {
                    problems.push_back("the end of transmission " + at_symbol(part.start) +
                                       " has " + std::to_string(part.length) + " of " +
                                       std::to_string(part.expected) + " symbols");
                }
                in_transmission = false;
                break;
            default:
                if (!in_transmission) {
                    problems.push_back("the " + name + " " + at_symbol(part.start) +
                                       " has no preamble before it");
                    // Reported once; the frames after it count as inside that transmission.
                    in_transmission = true;
                }
                break;
        }
    }
    // Only when nothing else was found, so a stream already reported for other faults does not
    // also get this.
    if (!preamble_seen && problems.empty()) {
        problems.push_back("no preamble found");
    }
    // A last part that is cut short already says the stream ends early, so the missing end of
    // transmission is not reported too.
    const bool cut_short = !analysis.parts.empty() && analysis.parts.back().cut_short;
    if (in_transmission && !cut_short) {
        problems.push_back("the stream ends without an end of transmission");
    }
    if (analysis.trailing_bytes != 0) {
        problems.push_back(
            "the stream ends inside a symbol: " + std::to_string(analysis.trailing_bytes) +
            " bytes after the last whole float");
    }
    return problems;
}

}  // namespace zelk::tool
