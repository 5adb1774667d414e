#include "info.h"

#include <console/tool.h>
#include <zelk/receive.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "io.h"
#include "phy/rrc.h"
#include "svg.h"

namespace zelk::tool {
namespace {

std::string part_line(const Part& part) {
    char line[128];
    std::snprintf(line, sizeof line, "%10zu  %-20s %6zu", part.start, part_name(part.kind),
                  part.length);
    std::string out = line;
    if (part.cut_short) {
        out += " of " + std::to_string(part.expected) + ", cut short";
    }
    if (part.kind == PartKind::PREAMBLE && part.bert) {
        out += "  (BERT)";
    }
    if (part.sync != 0 || part.kind == PartKind::LSF_FRAME || part.kind == PartKind::STREAM_FRAME ||
        part.kind == PartKind::PACKET_FRAME) {
        char sync[24];
        std::snprintf(sync, sizeof sync, "  sync 0x%04X", part.sync);
        out += sync;
    }
    return out + "\n";
}

PartKind part_of(frame_t kind) {
    return kind == FRAME_LSF   ? PartKind::LSF_FRAME
           : kind == FRAME_STR ? PartKind::STREAM_FRAME
                               : PartKind::PACKET_FRAME;
}

uint16_t sync_of(PartKind kind) {
    return kind == PartKind::LSF_FRAME      ? SYNC_LSF
           : kind == PartKind::STREAM_FRAME ? SYNC_STR
           : kind == PartKind::PACKET_FRAME ? SYNC_PKT
                                            : 0;
}

// Samples info looks at for the samples per symbol when --sps did not give
// them, as receive does: the first 2 Mi (43 s at 48 kHz).
constexpr size_t FIND_SPS_MOST_SAMPLES = size_t{1} << 21;

// What the receiver reports, in order, as the parts of the input counted in
// symbols (sample / sps).
struct Reception {
    std::vector<zelk_rx_event_t> events;
    float gain = 1.0f;  // of the first transmission, for the picture
    float offset = 0.0f;

    static void handle(const zelk_rx_event_t* event, void* user) {
        auto& reception = *static_cast<Reception*>(user);
        if (event->kind == ZELK_RX_START && reception.events.empty()) {
            reception.gain = event->gain;
            reception.offset = event->offset;
        }
        if (event->kind != ZELK_RX_LICH_LSF) {
            reception.events.push_back(*event);
        }
    }
};

struct ReceiverDeleter {
    void operator()(zelk_rx_t* rx) const { zelk_rx_free(rx); }
};

// The kind of a frame the input ends inside, from what came before it in its
// transmission: the LSF frame after the preamble, then frames of the kind
// already seen; after the LSF frame alone, the sync word whose symbols the
// levels are nearest to.
PartKind cut_frame_kind(PartKind previous, std::span<const float> levels) {
    if (previous == PartKind::PREAMBLE) {
        return PartKind::LSF_FRAME;
    }
    if (previous == PartKind::STREAM_FRAME || previous == PartKind::PACKET_FRAME) {
        return previous;
    }
    PartKind best = PartKind::STREAM_FRAME;
    double best_distance = -1.0;
    for (const PartKind kind : {PartKind::STREAM_FRAME, PartKind::PACKET_FRAME}) {
        float sync[ZELK_SYNC_SYMBOLS];
        uint32_t count = 0;
        send_syncword(sync, &count, sync_of(kind));
        double distance = 0.0;
        for (size_t i = 0; i < levels.size() && i < ZELK_SYNC_SYMBOLS; ++i) {
            distance += (levels[i] - sync[i]) * (levels[i] - sync[i]);
        }
        if (best_distance < 0.0 || distance < best_distance) {
            best = kind;
            best_distance = distance;
        }
    }
    return best;
}

// Cuts the input into parts from the receiver's events: each part where the
// receiver put it, the symbols between them as unknown, and a part the input
// ends inside as cut short. `problems` gets what the parts cannot say.
Analysis parts_of(const Reception& reception, size_t symbols, unsigned sps,
                  std::span<const float> levels, std::vector<std::string>& problems) {
    Analysis analysis;
    analysis.symbols = symbols;
    size_t covered = 0;  // symbols before here belong to a part
    const auto add = [&](PartKind kind, size_t start, size_t expected) {
        start = std::clamp(start, covered, symbols);
        if (start > covered) {
            analysis.parts.push_back(Part{PartKind::UNKNOWN, covered, start - covered, 0, false});
        }
        Part part{kind, start, std::min(expected, symbols - start), expected, false};
        part.cut_short = part.length < expected;
        part.sync = sync_of(kind);
        part.bert = kind == PartKind::PREAMBLE && start < levels.size() && levels[start] < 0.0f;
        analysis.parts.push_back(part);
        covered = start + part.length;
    };
    PartKind previous = PartKind::UNKNOWN;
    for (const zelk_rx_event_t& event : reception.events) {
        const size_t at = static_cast<size_t>(event.sample / sps);
        switch (event.kind) {
            case ZELK_RX_START: {
                // The preamble ends where the first sync word starts; an input
                // that begins inside the preamble holds what is left of it.
                const size_t first_sync = at + ZELK_PREAMBLE_SYMBOLS;
                const size_t start = std::max(at, covered);
                add(PartKind::PREAMBLE, start, first_sync > start ? first_sync - start : 0);
                analysis.parts.back().expected = ZELK_PREAMBLE_SYMBOLS;
                previous = PartKind::PREAMBLE;
                break;
            }
            case ZELK_RX_FRAME:
                previous = part_of(event.frame.kind);
                add(previous, at, ZELK_FRAME_SYMBOLS);
                if (event.ok == 0) {
                    problems.push_back(std::string("the ") + part_name(previous) + " at symbol " +
                                       std::to_string(at) + " failed its checks");
                }
                break;
            case ZELK_RX_END:
                add(PartKind::EOT, at, ZELK_EOT_SYMBOLS);
                previous = PartKind::UNKNOWN;
                break;
            case ZELK_RX_LOST:
                if (at + ZELK_FRAME_SYMBOLS <= symbols) {
                    problems.push_back("the transmission breaks off at symbol " +
                                       std::to_string(at));
                } else if (at < symbols) {
                    const size_t from = std::max(at, covered);
                    add(cut_frame_kind(previous, levels.subspan(std::min(from, levels.size()))), at,
                        ZELK_FRAME_SYMBOLS);
                }
                previous = PartKind::UNKNOWN;
                break;
            case ZELK_RX_LICH_LSF:
                break;
        }
    }
    // A shaped signal runs on for the filter's span after its last symbol
    // was taken: those samples are the last part's, not symbols of their own.
    const size_t tail = sps > 1 ? size_t{phy::RRC_SPAN_SYMBOLS} : 0;
    if (symbols > covered + tail || (analysis.parts.empty() && symbols > covered)) {
        analysis.parts.push_back(Part{PartKind::UNKNOWN, covered, symbols - covered, 0, false});
    }
    return analysis;
}

// Runs the receiver over the input and cuts it into parts; `levels` gets
// one sample per symbol, gain and offset removed, for the picture.
std::expected<Analysis, std::string> receive_parts(const std::vector<uint8_t>& bytes,
                                                   const InfoOptions& options,
                                                   std::vector<float>& levels,
                                                   std::vector<std::string>& problems,
                                                   std::string& found_sps) {
    SampleReader reader(options.format);
    std::vector<float> samples;
    if (auto fed = reader.feed(bytes, samples); !fed) {
        return std::unexpected(fed.error());
    }
    if (auto finished = reader.finish(samples); !finished) {
        return std::unexpected(finished.error());
    }
    unsigned sps = options.sps;
    if (!options.sps_given) {
        const uint32_t found =
            zelk_find_sps(samples.data(), std::min(samples.size(), FIND_SPS_MOST_SAMPLES));
        sps = found != 0 ? found : 1;
        if (found > 1) {
            found_sps = "samples per symbol: " + std::to_string(found) +
                        ", found from the first preamble (--sps sets them)\n";
        }
    }
    Reception reception;
    const std::unique_ptr<zelk_rx_t, ReceiverDeleter> rx(
        zelk_rx_new(sps, static_cast<float>(options.rolloff), Reception::handle, &reception));
    if (!rx) {
        return std::unexpected("cannot make a receiver: out of memory");
    }
    zelk_rx_push(rx.get(), samples.data(), samples.size());
    zelk_rx_finish(rx.get());
    const size_t symbols = samples.size() / sps;
    // A shaped symbol peaks half the filter's span after it was taken.
    const size_t centre = sps > 1 ? size_t{phy::RRC_SPAN_SYMBOLS / 2} * sps : 0;
    for (size_t k = 0; k < symbols; ++k) {
        const size_t at = std::min(k * sps + centre, samples.size() - 1);
        levels.push_back((samples[at] - reception.offset) / reception.gain);
    }
    Analysis analysis = parts_of(reception, symbols, sps, levels, problems);
    if (symbols == 0) {
        analysis.short_samples = samples.size();
    }
    if (!reader.wav() && options.format == SampleFormat::F32) {
        analysis.trailing_bytes = bytes.size() % sizeof(float);
    }
    return analysis;
}

// report_analysis: the listing on standard output, then each problem on
// standard error, named after `input`, the file it was found in.
int report_analysis(const std::string& input, const Analysis& analysis,
                    const std::vector<std::string>& problems, std::span<const float> levels,
                    const std::string& svg_path, const std::string& note) {
    if (!svg_path.empty()) {
        auto picture = Output::open(svg_path);
        if (!picture) {
            return console::report("", picture.error());
        }
        if (auto drawn = picture->write(draw_svg(levels, analysis)); !drawn) {
            return console::report("", drawn.error());
        }
        if (auto committed = picture->commit(); !committed) {
            return console::report("", committed.error());
        }
    }
    std::string report = note + info_report(analysis);
    for (const auto& problem : problems) {
        report += "problem: " + problem + "\n";
    }
    Output output = Output::standard_output();
    if (auto written = output.write(report); !written) {
        return console::report("", written.error());
    }
    if (auto committed = output.commit(); !committed) {
        return console::report("", committed.error());
    }
    std::vector<std::string> all = analysis_problems(analysis);
    all.insert(all.end(), problems.begin(), problems.end());
    for (const auto& problem : all) {
        console::report(input, problem);
    }
    return all.empty() ? console::EXIT_OK : console::EXIT_FAILED;
}

}  // namespace

std::string info_report(const Analysis& analysis) {
    std::string report = "symbols: " + std::to_string(analysis.symbols) + "\n";
    report += "    symbol  part                 length\n";
    size_t counts[3] = {0, 0, 0};
    size_t transmissions = 0;
    std::string ends;
    for (const Part& part : analysis.parts) {
        report += part_line(part);
        if (part.cut_short) {
            continue;
        }
        switch (part.kind) {
            case PartKind::LSF_FRAME:
                ++counts[0];
                break;
            case PartKind::STREAM_FRAME:
                ++counts[1];
                break;
            case PartKind::PACKET_FRAME:
                ++counts[2];
                break;
            case PartKind::PREAMBLE:
                ++transmissions;
                break;
            case PartKind::EOT:
                ends += (ends.empty() ? "at symbol " : ", ") + std::to_string(part.start);
                break;
            case PartKind::UNKNOWN:
                break;
        }
    }
    report += "transmissions: " + std::to_string(transmissions) + "\n";
    report += "frames: " + std::to_string(counts[0]) + " LSF, " + std::to_string(counts[1]) +
              " stream, " + std::to_string(counts[2]) + " packet\n";
    report += "end of transmission: " + (ends.empty() ? std::string("none") : ends) + "\n";
    for (const auto& problem : analysis_problems(analysis)) {
        report += "problem: " + problem + "\n";
    }
    return report;
}

int info_command(const std::string& path, const std::string& svg_path, const InfoOptions& options) {
    const auto input = read_input(path, INFO_INPUT_LIMIT);
    if (!input) {
        return console::report("", input.error());
    }
    const std::string input_name = console::input_name(path);
    if (input->over_limit) {
        return console::report(input_name, "holds more than the 64 Mi symbols info reads");
    }
    std::vector<float> levels;
    std::vector<std::string> problems;
    std::string found_sps;
    auto analysis = receive_parts(input->bytes, options, levels, problems, found_sps);
    if (!analysis) {
        return console::report(input_name, analysis.error());
    }
    return report_analysis(input_name, *analysis, problems, levels, svg_path, found_sps);
}

}  // namespace zelk::tool
