// zelk-tool: callsigns, CRC and whole transmissions of the radio frame
// library from the shell. Parses the command line and runs one command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/callsign.h"
#include "tools/crc.h"
#include "tools/emit.h"
#include "tools/info.h"
#include "tools/io.h"
#include "tools/report.h"
#include "tools/shaping.h"

namespace zelk::tool {

int report_failure(std::string_view command, std::string_view message) {
    std::string line = "zelk-tool: ";
    line.append(command).append(": ").append(message).append("\n");
    std::fputs(line.c_str(), stderr);
    return EXIT_FAILED;
}

}  // namespace zelk::tool

namespace {

using namespace zelk::tool;

const std::map<std::string, std::string> USAGE = {
    {"", "zelk-tool COMMAND [OPTIONS] ARGS...   (commands: encode, decode, crc, emit, info)"},
    {"encode", "zelk-tool encode CALLSIGN..."},
    {"decode", "zelk-tool decode HEX|NUMBER..."},
    {"crc", "zelk-tool crc FILE|-   or   zelk-tool crc --hex HEXBYTES"},
    {"emit",
     "zelk-tool emit --src CALL --dst CALL [--stream FILE|- | --packet FILE|-] [--frames N]\n"
     "                [--format f32|s16|text|wav] [--sps N [--rolloff A]] [--rate HZ] [-o FILE|-]"},
    {"info", "zelk-tool info FILE|- [--svg OUT.svg]"},
};

const std::string ENCODE_HELP =
    "Prints one line per callsign: the 6-byte form in hex, the value in decimal and\n"
    "the text, separated by tabs. A callsign has 1 to 9 characters from A-Z, 0-9,\n"
    "'-', '/', '.' and space, may start with '#' (the '#' range), or is the\n"
    "broadcast address @ALL. Anything else is refused with every problem named.\n"
    "Example: zelk-tool encode ABC   prints   0x000000001311<TAB>4881<TAB>ABC";

const std::string DECODE_HELP =
    "Prints the same line as encode for each value: 0x and up to 12 hex digits\n"
    "(the 6-byte form), or the value in decimal. Values in the reserved range\n"
    "0xF46109000001 to 0xFFFFFFFFFFFE, 0 and values wider than 6 bytes are refused.\n"
    "Example: zelk-tool decode 0xFFFFFFFFFFFF   prints the line of @ALL";

const std::string CRC_HELP =
    "The frame CRC: polynomial 0x5935, initial value 0xFFFF, most significant bit\n"
    "first, no reflection, no final exclusive-or. Inputs of any length (the\n"
    "register runs on past 65535 bytes).\n"
    "Check value: the ASCII digits 123456789 give 0x772B; no bytes give 0xFFFF.\n"
    "Example: printf 123456789 | zelk-tool crc -";

const std::string EMIT_HELP =
    "The whole transmission: preamble (192 symbols), link setup frame, the stream\n"
    "or packet frames that carry the input (192 symbols each), end of transmission\n"
    "(192 symbols). Stream frames carry 16 input bytes each, packet frames 26; the\n"
    "last frame is padded with zero bytes. Without --stream or --packet the link\n"
    "setup frame goes alone. --frames N sends exactly N frames (1 to 32768),\n"
    "padding a shorter input with zero bytes; 0 is refused as a usage error.\n"
    "\n"
    "Output, to standard output unless -o names a file:\n"
    "  f32   one little-endian float32 per sample (default)\n"
    "  s16   little-endian int16, 6144 per unit of level (level 3 is 18432), clipped\n"
    "  text  one sample per line, shortest decimal form\n"
    "  wav   mono float32 WAV at --rate samples per second\n"
    "Without --sps the samples are the symbols themselves (levels -3, -1, +1, +3).\n"
    "With --sps N (2 to 64) each symbol becomes N samples shaped by a root-raised-\n"
    "cosine filter of roll-off --rolloff (default 0.5) spanning 8 symbols\n"
    "(8*N + 1 taps), ready for a four-level FSK modulator. The taps' squares add up\n"
    "to N, so the samples keep the symbols' mean power and a receiver's matched\n"
    "filter (the same taps divided by N) gives each level back at its centre. The\n"
    "output then has (symbols + 8) * N samples; symbol k's centre is sample\n"
    "(k + 4) * N.\n"
    "\n"
    "Example: zelk-tool emit --src N0CALL --dst @ALL --stream msg.txt --sps 10 \\\n"
    "           --format wav -o tx.wav";

const std::string INFO_HELP =
    "Reads little-endian float32 symbols (as emit writes them without --sps) and\n"
    "lists every part it finds: preambles, frames by their sync words, ends of\n"
    "transmission, with positions and lengths, then the frame counts. A stream\n"
    "that ends inside a part, symbols that fit no part or a missing end of\n"
    "transmission are reported as problems, and the exit status is then 1.\n"
    "--svg also draws the symbol levels with each part shaded and labelled.";

// The most specific command the parser reached, for the usage line.
std::string selected_command(CLI::App& app) {
    const auto selected = app.get_subcommands();
    return selected.empty() ? std::string() : selected.front()->get_name();
}

int usage_error(CLI::App& app, const std::string& message) {
    const std::string command = selected_command(app);
    std::string text = "zelk-tool: " + message + "\nusage: " + USAGE.at(command) +
                       "\nRun 'zelk-tool " + (command.empty() ? "" : command + " ") +
                       "--help' for more.\n";
    std::fputs(text.c_str(), stderr);
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers();

    CLI::App app(
        "zelk-tool: callsigns, CRC and whole transmissions of the zelk radio frame library.\n" +
            USAGE.at(""),
        "zelk-tool");
    app.require_subcommand(1);

    std::vector<std::string> callsigns;
    auto* encode = app.add_subcommand("encode", "Callsign texts to their 6-byte form and value");
    encode->add_option("CALLSIGN", callsigns, "callsign texts")->required();
    encode->footer(ENCODE_HELP + "\n");

    std::vector<std::string> values;
    auto* decode = app.add_subcommand("decode", "6-byte forms or values back to callsign texts");
    decode->add_option("VALUE", values, "0x and hex digits, or a decimal number")->required();
    decode->footer(DECODE_HELP + "\n");

    std::string crc_path;
    std::string crc_hex;
    auto* crc = app.add_subcommand("crc", "The frame CRC of a file, standard input or hex bytes");
    auto* crc_file_option = crc->add_option("FILE", crc_path, "file to read, - for standard input");
    auto* crc_hex_option =
        crc->add_option("--hex", crc_hex, "bytes as hex digit pairs, e.g. 313233");
    crc_file_option->excludes(crc_hex_option);
    crc->footer(CRC_HELP + "\n");

    EmitOptions emit_options;
    std::string stream_path;
    std::string packet_path;
    std::string format_name = "f32";
    auto* emit = app.add_subcommand("emit", "A whole transmission as symbols or shaped samples");
    emit->add_option("--src", emit_options.src, "source callsign")->required();
    emit->add_option("--dst", emit_options.dst, "destination callsign (@ALL to broadcast)")
        ->required();
    auto* stream_option =
        emit->add_option("--stream", stream_path, "payload file for stream frames, - for stdin");
    auto* packet_option =
        emit->add_option("--packet", packet_path, "payload file for packet frames, - for stdin");
    stream_option->excludes(packet_option);
    auto* frames_option =
        emit->add_option("--frames", emit_options.frames, "exactly N payload frames (1 to 32768)")
            ->check(CLI::Range(size_t{1}, MAX_FRAMES));
    emit->add_option("--format", format_name, "f32, s16, text or wav (default f32)")
        ->check(CLI::IsMember({"f32", "s16", "text", "wav"}));
    auto* sps_option = emit->add_option("--sps", emit_options.sps,
                                        "samples per symbol, 2 to 64: RRC-shaped output")
                           ->check(CLI::Range(1u, MAX_SAMPLES_PER_SYMBOL));
    emit->add_option("--rolloff", emit_options.rolloff,
                     "RRC roll-off, above 0 and at most 1 (default 0.5)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double value = 0;
                if (!CLI::detail::lexical_cast(text, value) || !(value > 0.0 && value <= 1.0)) {
                    return "the roll-off must be above 0 and at most 1";
                }
                return {};
            },
            "(0,1]"))
        ->needs(sps_option);
    auto* rate_option =
        emit->add_option("--rate", emit_options.rate, "WAV sample rate in Hz (default 48000)")
            ->check(CLI::Range(1u, 768000u));
    emit->add_option("-o,--output", emit_options.output,
                     "output file, - for standard output (default)");
    emit->footer(EMIT_HELP + "\n");

    std::string info_path;
    std::string svg_path;
    auto* info =
        app.add_subcommand("info", "What a stream of symbols holds: preamble, frames, end");
    info->add_option("FILE", info_path, "symbols (float32), - for standard input")->required();
    info->add_option("--svg", svg_path, "also draw the symbols and parts into this SVG file");
    info->footer(INFO_HELP + "\n");

    try {
        // A first word that is no option and no command would otherwise be
        // reported as a missing command.
        if (argc > 1 && argv[1][0] != '-' && USAGE.count(argv[1]) == 0) {
            throw CLI::ValidationError(std::string("unknown command '") + argv[1] + "'");
        }
        app.parse(argc, argv);
        if (crc->parsed() && crc_file_option->count() == 0 && crc_hex_option->count() == 0) {
            throw CLI::ValidationError("crc needs a FILE, - for standard input, or --hex HEXBYTES");
        }
        if (emit->parsed() && frames_option->count() > 0 && stream_option->count() == 0 &&
            packet_option->count() == 0) {
            throw CLI::ValidationError("--frames needs --stream or --packet");
        }
        if (emit->parsed() && rate_option->count() > 0 && format_name != "wav") {
            throw CLI::ValidationError("--rate only applies to --format wav");
        }
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }

    if (encode->parsed()) {
        return encode_command(callsigns);
    }
    if (decode->parsed()) {
        return decode_command(values);
    }
    if (crc->parsed()) {
        return crc_command(crc_path, crc_hex, crc_hex_option->count() > 0);
    }
    if (info->parsed()) {
        return info_command(info_path, svg_path);
    }
    if (stream_option->count() > 0) {
        emit_options.kind = PayloadKind::STREAM;
        emit_options.payload_path = stream_path;
    } else if (packet_option->count() > 0) {
        emit_options.kind = PayloadKind::PACKET;
        emit_options.payload_path = packet_path;
    }
    const std::map<std::string, SampleFormat> formats = {{"f32", SampleFormat::F32},
                                                         {"s16", SampleFormat::S16},
                                                         {"text", SampleFormat::TEXT},
                                                         {"wav", SampleFormat::WAV}};
    emit_options.format = formats.at(format_name);
    return emit_command(emit_options);
}
