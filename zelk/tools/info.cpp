#include "info.h"

#include <console/tool.h>
#include <zelk/receive.h>

#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "io.h"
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

std::vector<float> symbols_of(const std::vector<uint8_t>& bytes) {
    std::vector<float> symbols(bytes.size() / sizeof(float));
    if (!symbols.empty()) {
        std::memcpy(symbols.data(), bytes.data(), symbols.size() * sizeof(float));
    }
    return symbols;
}

bool is_wav(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

PartKind part_of(frame_t kind) {
    return kind == FRAME_LSF   ? PartKind::LSF_FRAME
           : kind == FRAME_STR ? PartKind::STREAM_FRAME
                               : PartKind::PACKET_FRAME;
}

uint16_t sync_of(frame_t kind) {
    return kind == FRAME_LSF ? SYNC_LSF : kind == FRAME_STR ? SYNC_STR : SYNC_PKT;
}

// The parts the receiver reports, in symbols, and what went wrong on the way.
struct Reception {
    Analysis analysis;
    std::vector<std::string> problems;
    unsigned sps = 1;
    float gain = 1.0f;  // of the first transmission, for the picture
    float offset = 0.0f;
    bool started = false;

    static void handle(const zelk_rx_event_t* event, void* user) {
        static_cast<Reception*>(user)->take(*event);
    }

    void add(PartKind kind, const zelk_rx_event_t& event, uint16_t sync) {
        Part part;
        part.kind = kind;
        part.start = static_cast<size_t>(event.sample / sps);
        part.length = ZELK_FRAME_SYMBOLS;
        part.expected = ZELK_FRAME_SYMBOLS;
        part.sync = sync;
        analysis.parts.push_back(part);
    }

    void take(const zelk_rx_event_t& event) {
        const std::string where = "at symbol " + std::to_string(event.sample / sps);
        switch (event.kind) {
            case ZELK_RX_START:
                if (!started) {
                    started = true;
                    gain = event.gain;
                    offset = event.offset;
                }
                add(PartKind::PREAMBLE, event, 0);
                break;
            case ZELK_RX_FRAME:
                add(part_of(event.frame.kind), event, sync_of(event.frame.kind));
                if (event.ok == 0) {
                    problems.push_back(std::string("the ") + part_name(part_of(event.frame.kind)) +
                                       " " + where + " failed its checks");
                }
                break;
            case ZELK_RX_END:
                add(PartKind::EOT, event, 0);
                break;
            case ZELK_RX_LOST:
                problems.push_back("the transmission breaks off " + where);
                break;
            case ZELK_RX_LICH_LSF:
                break;
        }
    }
};

struct ReceiverDeleter {
    void operator()(zelk_rx_t* rx) const { zelk_rx_free(rx); }
};

// Runs the receiver over the input; `levels` gets one sample per symbol,
// gain and offset removed, for the picture.
std::expected<Reception, std::string> receive_parts(const std::vector<uint8_t>& bytes,
                                                    const InfoOptions& options,
                                                    std::vector<float>& levels) {
    Reception reception;
    reception.sps = options.sps;
    const std::unique_ptr<zelk_rx_t, ReceiverDeleter> rx(zelk_rx_new(
        options.sps, static_cast<float>(options.rolloff), Reception::handle, &reception));
    if (!rx) {
        return std::unexpected("cannot make a receiver: out of memory");
    }
    SampleReader reader(options.format);
    std::vector<float> samples;
    if (auto fed = reader.feed(bytes, samples); !fed) {
        return std::unexpected(fed.error());
    }
    if (auto finished = reader.finish(samples); !finished) {
        return std::unexpected(finished.error());
    }
    zelk_rx_push(rx.get(), samples.data(), samples.size());
    zelk_rx_finish(rx.get());
    reception.analysis.symbols = samples.size() / options.sps;
    if (reception.analysis.symbols == 0) {
        reception.analysis.short_samples = samples.size();
    }
    // A shaped symbol peaks half the filter's span after it was taken.
    const size_t centre = options.sps > 1 ? size_t{4} * options.sps : 0;
    for (size_t k = 0; k < reception.analysis.symbols; ++k) {
        const size_t at = std::min(k * options.sps + centre, samples.size() - 1);
        levels.push_back((samples[at] - reception.offset) / reception.gain);
    }
    return reception;
}

// report_analysis: the listing on standard output, then each problem on
// standard error, named after `input`, the file it was found in.
int report_analysis(const std::string& input, const Analysis& analysis,
                    const std::vector<std::string>& problems, std::span<const float> levels,
                    const std::string& svg_path) {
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
    std::string report = info_report(analysis);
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
    if (is_wav(input->bytes) || options.sps > 1 || options.format != RawFormat::F32) {
        std::vector<float> levels;
        auto reception = receive_parts(input->bytes, options, levels);
        if (!reception) {
            return console::report(input_name, reception.error());
        }
        return report_analysis(input_name, reception->analysis, reception->problems, levels,
                               svg_path);
    }
    const std::vector<float> symbols = symbols_of(input->bytes);
    Analysis analysis = analyse_symbols(symbols);
    analysis.trailing_bytes = input->bytes.size() % sizeof(float);
    return report_analysis(input_name, analysis, {}, symbols, svg_path);
}

}  // namespace zelk::tool
