// zelk-tool: callsigns, CRC and whole transmissions of the radio frame
// library from the shell. Parses the command line and runs one command.
#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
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

// One command of the tool: declares its arguments on the parser, checks what
// the parser cannot (throwing CLI::ValidationError), and runs.
class Command {
public:
    virtual ~Command() = default;
    virtual void check() const {}
    virtual int run() const = 0;
    bool parsed() const { return app_ != nullptr && app_->parsed(); }

protected:
    CLI::App* declare(CLI::App& tool, const std::string& name, const std::string& summary,
                      const std::string& help) {
        app_ = tool.add_subcommand(name, summary);
        app_->footer(help + "\n");
        return app_;
    }

private:
    CLI::App* app_ = nullptr;
};

class EncodeCommand final : public Command {
public:
    explicit EncodeCommand(CLI::App& tool) {
        declare(tool, "encode", "Callsign texts to their 6-byte form and value", ENCODE_HELP)
            ->add_option("CALLSIGN", callsigns_, "callsign texts")
            ->required();
    }
    int run() const override { return encode_command(callsigns_); }

private:
    std::vector<std::string> callsigns_;
};

class DecodeCommand final : public Command {
public:
    explicit DecodeCommand(CLI::App& tool) {
        declare(tool, "decode", "6-byte forms or values back to callsign texts", DECODE_HELP)
            ->add_option("VALUE", values_, "0x and hex digits, or a decimal number")
            ->required();
    }
    int run() const override { return decode_command(values_); }

private:
    std::vector<std::string> values_;
};

class CrcCommand final : public Command {
public:
    explicit CrcCommand(CLI::App& tool) {
        auto* app =
            declare(tool, "crc", "The frame CRC of a file, standard input or hex bytes", CRC_HELP);
        file_ = app->add_option("FILE", path_, "file to read, - for standard input");
        hex_ = app->add_option("--hex", bytes_, "bytes as hex digit pairs, e.g. 313233")
                   ->type_name("HEXBYTES");
        file_->excludes(hex_);
    }
    void check() const override {
        if (file_->count() == 0 && hex_->count() == 0) {
            throw CLI::ValidationError("crc needs a FILE, - for standard input, or --hex HEXBYTES");
        }
    }
    int run() const override { return crc_command(path_, bytes_, hex_->count() > 0); }

private:
    std::string path_;
    std::string bytes_;
    CLI::Option* file_ = nullptr;
    CLI::Option* hex_ = nullptr;
};

class EmitCommand final : public Command {
public:
    explicit EmitCommand(CLI::App& tool) {
        auto* app =
            declare(tool, "emit", "A whole transmission as symbols or shaped samples", EMIT_HELP);
        app->add_option("--src", options_.src, "source callsign")->type_name("CALL")->required();
        app->add_option("--dst", options_.dst, "destination callsign (@ALL to broadcast)")
            ->type_name("CALL")
            ->required();
        stream_ = app->add_option("--stream", stream_path_, "payload for stream frames")
                      ->type_name("FILE|-");
        packet_ = app->add_option("--packet", packet_path_, "payload for packet frames")
                      ->type_name("FILE|-");
        stream_->excludes(packet_);
        frames_ = app->add_option("--frames", options_.frames, "exactly N payload frames")
                      ->type_name("N")
                      ->check(CLI::Range(size_t{1}, MAX_FRAMES));
        app->add_option("--format", format_, "sample format (default f32)")
            ->check(CLI::IsMember({"f32", "s16", "text", "wav"}));
        auto* sps = app->add_option("--sps", options_.sps,
                                    "samples per symbol: 1 (default) the symbols themselves, "
                                    "2 to 64 RRC-shaped")
                        ->type_name("N")
                        ->check(CLI::Range(1u, MAX_SAMPLES_PER_SYMBOL));
        app->add_option("--rolloff", options_.rolloff, "RRC roll-off (default 0.5)")
            ->type_name("A")
            ->check(ROLLOFF_RANGE)
            ->needs(sps);
        rate_ = app->add_option("--rate", options_.rate, "WAV sample rate (default 48000)")
                    ->type_name("HZ")
                    ->check(CLI::Range(1u, 768000u));
        app->add_option("-o,--output", options_.output, "output (default -, standard output)")
            ->type_name("FILE|-");
    }

    void check() const override {
        if (frames_->count() > 0 && stream_->count() == 0 && packet_->count() == 0) {
            throw CLI::ValidationError("--frames needs --stream or --packet");
        }
        if (rate_->count() > 0 && format_ != "wav") {
            throw CLI::ValidationError("--rate only applies to --format wav");
        }
    }

    int run() const override {
        EmitOptions options = options_;
        if (stream_->count() > 0) {
            options.kind = PayloadKind::STREAM;
            options.payload_path = stream_path_;
        } else if (packet_->count() > 0) {
            options.kind = PayloadKind::PACKET;
            options.payload_path = packet_path_;
        }
        options.format = FORMATS.at(format_);
        return emit_command(options);
    }

private:
    inline static const std::map<std::string, SampleFormat> FORMATS = {{"f32", SampleFormat::F32},
                                                                       {"s16", SampleFormat::S16},
                                                                       {"text", SampleFormat::TEXT},
                                                                       {"wav", SampleFormat::WAV}};
    inline static const CLI::Validator ROLLOFF_RANGE{
        [](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !(value > 0.0 && value <= 1.0)) {
                return "the roll-off must be above 0 and at most 1";
            }
            return {};
        },
        "(0,1]"};

    EmitOptions options_;
    std::string stream_path_;
    std::string packet_path_;
    std::string format_ = "f32";
    CLI::Option* stream_ = nullptr;
    CLI::Option* packet_ = nullptr;
    CLI::Option* frames_ = nullptr;
    CLI::Option* rate_ = nullptr;
};

class InfoCommand final : public Command {
public:
    explicit InfoCommand(CLI::App& tool) {
        auto* app = declare(tool, "info", "What a stream of symbols holds: preamble, frames, end",
                            INFO_HELP);
        app->add_option("FILE", path_, "symbols (float32), - for standard input")->required();
        app->add_option("--svg", svg_path_, "also draw the symbols and parts into this file")
            ->type_name("OUT.svg");
    }
    int run() const override { return info_command(path_, svg_path_); }

private:
    std::string path_;
    std::string svg_path_;
};

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers();

    CLI::App app(
        "zelk-tool: callsigns, CRC and whole transmissions of the zelk radio frame library.",
        "zelk-tool");
    app.require_subcommand(1);
    const EncodeCommand encode(app);
    const DecodeCommand decode(app);
    const CrcCommand crc(app);
    const EmitCommand emit(app);
    const InfoCommand info(app);
    const std::array<const Command*, 5> commands{&encode, &decode, &crc, &emit, &info};

    const Command* chosen = nullptr;
    try {
        // A first word that is no option and no command would otherwise be
        // reported as a missing command.
        if (argc > 1 && argv[1][0] != '-' && USAGE.count(argv[1]) == 0) {
            throw CLI::ValidationError(std::string("unknown command '") + argv[1] + "'");
        }
        app.parse(argc, argv);
        for (const Command* command : commands) {
            if (command->parsed()) {
                command->check();
                chosen = command;
            }
        }
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }
    return chosen != nullptr ? chosen->run() : usage_error(app, "no command given");
}
