#include "tools/info.h"

#include <console/tool.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/io.h"
#include "tools/svg.h"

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

int info_command(const std::string& path, const std::string& svg_path) {
    const auto input = read_input(path, INFO_INPUT_LIMIT);
    if (!input) {
        return console::report("info", input.error());
    }
    if (input->over_limit) {
        return console::report("info", (path == "-" ? std::string("standard input") : path) +
                                           " holds more than the 64 Mi symbols info reads");
    }
    const std::vector<float> symbols = symbols_of(input->bytes);
    Analysis analysis = analyse_symbols(symbols);
    analysis.trailing_bytes = input->bytes.size() % sizeof(float);

    if (!svg_path.empty()) {
        auto picture = Output::open(svg_path);
        if (!picture) {
            return console::report("info", picture.error());
        }
        if (auto drawn = picture->write(draw_svg(symbols, analysis)); !drawn) {
            return console::report("info", drawn.error());
        }
        if (auto committed = picture->commit(); !committed) {
            return console::report("info", committed.error());
        }
    }

    Output output = Output::standard_output();
    if (auto written = output.write(info_report(analysis)); !written) {
        return console::report("info", written.error());
    }
    if (auto committed = output.commit(); !committed) {
        return console::report("info", committed.error());
    }
    const auto problems = analysis_problems(analysis);
    for (const auto& problem : problems) {
        console::report("info", problem);
    }
    return problems.empty() ? console::EXIT_OK : console::EXIT_FAILED;
}

}  // namespace zelk::tool
