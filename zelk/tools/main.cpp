// zelk-tool: callsigns, CRC and whole transmissions of the radio frame
// library from the shell: one table of commands on the console skeleton.
#include <console/tool.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "callsign.h"
#include "crc.h"
#include "emit.h"
#include "info.h"
#include "receive.h"

namespace {

using namespace zelk::tool;

// The long help of encode. It travels as the fourth field of encode's entry in main's command
// table. Its rules and example are text only and are not checked against encode_command here.
const std::string ENCODE_HELP =
    "Prints one line per callsign: the 6-byte form in hex, the value in decimal and\n"
    "the text, separated by tabs. A callsign has 1 to 9 characters from A-Z, 0-9,\n"
    "'-', '/', '.' and space, may start with '#' (the '#' range), or is the\n"
    "broadcast address @ALL. Anything else is refused with every problem named.\n"
    "Spaces may lead or stand inside but not end it: the encoding keeps leading\n"
    "spaces and drops trailing ones, so a callsign always reads back as written.\n"
    "Example: zelk-tool encode ABC   prints   0x000000001311<TAB>4881<TAB>ABC";

// The long help of decode, passed through main's command table like the others. The ranges it
// quotes are what the text tells the user; this file enforces none of them.
const std::string DECODE_HELP =
    "Prints the same line as encode for each value: 0x and up to 12 hex digits\n"
    "(the 6-byte form), or the value in decimal. Values in the reserved range\n"
    "0xF46109000001 to 0xFFFFFFFFFFFE, 0 and values wider than 6 bytes are refused.\n"
    "Example: zelk-tool decode 0xFFFFFFFFFFFF   prints the line of @ALL";

// The long help of crc. The check values it quotes are documentation for the user; the computation
// lives in crc_command.
const std::string CRC_HELP =
    "The frame CRC: polynomial 0x5935, initial value 0xFFFF, most significant bit\n"
    "first, no reflection, no final exclusive-or. Inputs of any length (the\n"
    "register runs on past 65535 bytes).\n"
    "Check value: the ASCII digits 123456789 give 0x772B; no bytes give 0xFFFF.\n"
    "Several files give one line each: the CRC, two spaces and the file's name.\n"
    "Example: printf 123456789 | zelk-tool crc -";

// The long help of emit. It describes the options that emit() declares below, such as --frames,
// --voice, --format, --sps and --rate, together with the output layout.
const std::string EMIT_HELP =
    "The whole transmission: preamble (192 symbols), link setup frame, the stream\n"
    "or packet frames that carry the input (192 symbols each), end of transmission\n"
    "(192 symbols). Stream frames carry 16 input bytes each, packet frames 26; the\n"
    "last frame is padded with zero bytes. Without --stream or --packet the link\n"
    "setup frame goes alone. --frames N sends exactly N frames (1 to 32768),\n"
    "padding a shorter input with zero bytes; 0 is refused as a usage error.\n"
    "--voice WAV sends speech (8000 Hz mono WAV) as voice stream frames: each\n"
    "carries 40 ms in two Codec2 frames at 3200 bit/s, the link setup record's type\n"
    "word says voice (0x0005), and the last frame ends in silence.\n"
    "\n"
    "Output, to standard output unless -o names a file:\n"
    "  f32      one little-endian float32 per sample (default)\n"
    "  s16      little-endian int16, 6144 per unit of level (level 3 is 18432), clipped\n"
    "  text     one sample per line, shortest decimal form\n"
    "  wav      mono 16-bit PCM WAV at --rate samples per second\n"
    "  wav-f32  mono 32-bit float WAV (extensible format chunk)\n"
    "WAV samples are scaled into full scale: divided by the largest magnitude the\n"
    "samples can reach, 3 for the symbols themselves and 3 times the largest sum of\n"
    "the filter's tap magnitudes meeting one sample when shaped (4.38 at roll-off\n"
    "0.5, 5.61 at 0.2, whatever N), so that nothing clips. receive undoes any scale.\n"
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

// The long help of receive. It documents the exit status and the choice between -o and --voice
// that the receive handler and receive_command carry out.
const std::string RECEIVE_HELP =
    "Finds the transmissions in received samples and decodes every frame: matched\n"
    "filter, symbol timing, gain and DC offset, sync words, soft-decision decoding.\n"
    "Writes the payload bytes of the stream and packet frames to OUT as they were\n"
    "carried (the last frame's zero padding included), each frame as it is decoded.\n"
    "A summary on standard error, line by line as things are found, names the input\n"
    "and the output, each transmission, every frame lost or wrong, and counts the\n"
    "payload frames intact, wrong (a stream frame's number out of sequence, or a\n"
    "decoder margin too narrow to trust) and lost, and the LICH chunks lost. The\n"
    "exit status is 0 when every payload frame of every transmission came intact\n"
    "with its link setup record (from the LSF frame or the LICH chunks); 1 when\n"
    "one was lost or wrong, a transmission broke off or none was found, and then a\n"
    "file OUT is not written. A LICH chunk lost alone is no failure.\n"
    "--voice OUT.wav decodes the stream frames' Codec2 speech into an 8000 Hz 16-bit\n"
    "WAV file (- for standard output), with silence for frames that never came;\n"
    "the payload bytes then go to -o only when it is given.\n"
    "\n"
    "Input: a WAV file (PCM of 8 to 32 bits or float, any scale; the first channel)\n"
    "is recognised by its header; anything else is raw samples of --format: f32\n"
    "(default) or s16 (6144 per unit of level), as emit writes them. --sps N (2 to\n"
    "64) takes RRC-shaped samples of roll-off --rolloff (default 0.5), as emit --sps\n"
    "writes them, and 1 the symbols themselves; without it receive finds the\n"
    "samples per symbol from the first preamble and says so.\n"
    "\n"
    "Example: zelk-tool receive --sps 10 tx.wav -o message.out";

// The long help of info. It shares the input rules with receive, and the same --sps, --rolloff and
// --format declarations back both commands.
const std::string INFO_HELP =
    "Runs the input through the receiver, as receive does, and lists every part\n"
    "it finds: preambles, frames by their sync words, ends of transmission, with\n"
    "positions and lengths in symbols (samples / N), then the frame counts. A\n"
    "stream that ends inside a part, symbols that fit no part, a missing end of\n"
    "transmission, a frame that fails its checks or a transmission that breaks\n"
    "off are reported as problems, and the exit status is then 1.\n"
    "--svg also draws the symbol levels with each part shaded and labelled.\n"
    "\n"
    "Input as for receive: a WAV file is recognised by its header, anything else\n"
    "is raw samples of --format f32 (default; float32 symbols as emit writes them\n"
    "without --sps) or s16. Without --sps the first preamble tells the samples\n"
    "per symbol, and info says so when they are more than 1.";

// Each builder declares a subcommand's arguments on `command` and returns the handler that runs
// once parsing is done. CLI11 writes parsed values through references into storage allocated here.
// The handler captures the shared_ptr, so that storage outlives the builder's return.
console::Handler encode(CLI::App& command) {
    auto callsigns = std::make_shared<std::vector<std::string>>();
    command.add_option("CALLSIGN", *callsigns, "callsign texts")->required();
    // Dereferences at call time, so the handler sees the values that parsing stored.
    return [callsigns] { return encode_command(*callsigns); };
}

console::Handler decode(CLI::App& command) {
    auto values = std::make_shared<std::vector<std::string>>();
    command.add_option("VALUE", *values, "0x and hex digits, or a decimal number")->required();
    return [values] { return decode_command(*values); };
}

// crc reads either FILE arguments or one --hex string, never both.
console::Handler crc(CLI::App& command) {
    struct Arguments {
        std::vector<std::string> paths;
        std::string bytes;
    };
    // Both fields live in one shared struct, so a single captured pointer keeps both option
    // targets alive.
    auto arguments = std::make_shared<Arguments>();
    CLI::Option* file =
        command.add_option("FILE", arguments->paths, "files to read, - for standard input");
    CLI::Option* hex =
        command.add_option("--hex", arguments->bytes, "bytes as hex digit pairs, e.g. 313233")
            ->type_name("HEXBYTES");
    // The parser rejects FILE and --hex given together. Neither is required, so giving neither is
    // caught in the handler instead.
    file->excludes(hex);
    return [arguments, file, hex] {
        // count() tells whether an option appeared on the command line, which the stored values
        // alone cannot show.
        if (file->count() == 0 && hex->count() == 0) {
            throw console::UsageError("crc needs a FILE, - for standard input, or --hex HEXBYTES");
        }
        // The flag comes from count() rather than from the string. A given but empty --hex ""
        // therefore still selects hex input.
        return crc_command(arguments->paths, arguments->bytes, hex->count() > 0);
    };
}

// A CLI11 validator returns an empty string when the value is accepted and a message when it is
// refused. "(0,1]" is the description the validator carries.
const CLI::Validator ROLLOFF_RANGE{
    [](std::string& text) -> std::string {
        double value = 0;
        // The range test is negated as a whole, so a NaN roll-off fails too: every comparison with
        // NaN is false. Text that does not parse as a number gets the same message.
        if (!CLI::detail::lexical_cast(text, value) || !(value > 0.0 && value <= 1.0)) {
            return "the roll-off must be above 0 and at most 1";
        }
        return {};
    },
    "(0,1]"};

// Declares --sps and --rolloff, the shaping every command that writes or
// reads samples shares; the roll-off only means something with --sps.
CLI::Option* add_shaping_options(
    CLI::App& command, unsigned& sps, double& rolloff,
    const char* sps_help =
        "samples per symbol: 1 (default) the symbols themselves, 2 to 64 RRC-shaped") {
    // The range check runs at parse time, so handlers never see an sps outside 1 to
    // MAX_SAMPLES_PER_SYMBOL.
    CLI::Option* sps_option = command.add_option("--sps", sps, sps_help)
                                  ->type_name("N")
                                  ->check(CLI::Range(1u, MAX_SAMPLES_PER_SYMBOL));
    // needs() makes --rolloff without --sps a parse error.
    command.add_option("--rolloff", rolloff, "RRC roll-off (default 0.5)")
        ->type_name("A")
        ->check(ROLLOFF_RANGE)
        ->needs(sps_option);
    // The --sps option is returned so that receive and info can ask its count() and tell a given
    // value from the default.
    return sps_option;
}

// emit collects the callsigns, at most one payload source, the frame count, the format, the
// shaping, the rate and the output. The handler then resolves these into one EmitOptions for
// emit_command.
console::Handler emit(CLI::App& command) {
    struct Arguments {
        EmitOptions options;
        std::string stream_path;
        std::string packet_path;
        std::string voice_path;
        std::string format = "f32";
    };
    auto arguments = std::make_shared<Arguments>();
    // A reference into the shared struct. Options bound through it are written straight into
    // arguments->options.
    EmitOptions& options = arguments->options;
    command.add_option("--src", options.src, "source callsign")->type_name("CALL")->required();
    command.add_option("--dst", options.dst, "destination callsign (@ALL to broadcast)")
        ->type_name("CALL")
        ->required();
    CLI::Option* stream =
        command.add_option("--stream", arguments->stream_path, "payload for stream frames")
            ->type_name("FILE|-");
    CLI::Option* packet =
        command.add_option("--packet", arguments->packet_path, "payload for packet frames")
            ->type_name("FILE|-");
    // --stream and --packet exclude each other. --voice excludes both, so at most one payload
    // source reaches the handler.
    stream->excludes(packet);
    CLI::Option* voice = command
                             .add_option("--voice", arguments->voice_path,
                                         "8 kHz mono WAV speech for voice stream frames")
                             ->type_name("WAV|-");
    voice->excludes(stream)->excludes(packet);
    // The range check refuses 0 and anything above MAX_FRAMES at parse time.
    CLI::Option* frames =
        command.add_option("--frames", options.frames, "exactly N payload frames")
            ->type_name("N")
            ->check(CLI::Range(size_t{1}, MAX_FRAMES));
    // emit validates against format_names(false), while receive and info pass true. The two
    // commands therefore accept different lists of names.
    command.add_option("--format", arguments->format, "sample format (default f32)")
        ->check(CLI::IsMember(format_names(false)));
    // The returned --sps option goes unused here. emit reads no default from the preamble, so
    // whether --sps was given does not matter.
    add_shaping_options(command, options.sps, options.rolloff);
    CLI::Option* rate =
        command.add_option("--rate", options.rate, "WAV sample rate (default 48000)")
            ->type_name("HZ")
            ->check(CLI::Range(1u, 768000u));
    CLI::Option* output =
        command.add_option("-o,--output", options.output, "output (default -, standard output)")
            ->type_name("FILE|-");
    // The captured Option pointers stay valid while the App that owns them lives. They are read
    // only after parsing has filled in count().
    return [arguments, stream, packet, voice, frames, rate, output] {
        // --frames counts payload frames of a file payload. With only --voice, or with no payload
        // at all, it is a usage error.
        if (frames->count() > 0 && stream->count() == 0 && packet->count() == 0) {
            throw console::UsageError("--frames needs --stream or --packet");
        }
        // The --format check at parse time limits the name to format_names' list, and the
        // dereference relies on that. An explicit --rate is refused for non-WAV formats even
        // though the default rate is simply ignored for them.
        if (rate->count() > 0 && !is_wav(*format_named(arguments->format))) {
            throw console::UsageError("--rate only applies to --format wav or wav-f32");
        }
        // The handler works on a copy, so the parsed arguments stay as they were parsed.
        EmitOptions chosen = arguments->options;
        // The payload options exclude each other, so at most one branch applies. With none of
        // them, kind keeps EmitOptions' default, which the help describes as the link setup frame
        // sent alone.
        if (stream->count() > 0) {
            chosen.kind = PayloadKind::STREAM;
            chosen.payload_path = arguments->stream_path;
        } else if (packet->count() > 0) {
            chosen.kind = PayloadKind::PACKET;
            chosen.payload_path = arguments->packet_path;
        } else if (voice->count() > 0) {
            // Voice also uses stream frames, but its file goes to voice_path rather than
            // payload_path, and that is how emit_command can tell the two apart.
            chosen.kind = PayloadKind::STREAM;
            chosen.voice_path = arguments->voice_path;
        }
        chosen.format = *format_named(arguments->format);
        // Records whether -o was given at all, because its default value cannot show that.
        chosen.output_named = output->count() > 0;
        return emit_command(chosen);
    };
}

// receive takes one input, the shaping and raw format, and the payload and voice outputs. The
// handler then settles sps_given and where the payload goes.
console::Handler receive(CLI::App& command) {
    struct Arguments {
        ReceiveOptions options;
        std::string format = "f32";
    };
    auto arguments = std::make_shared<Arguments>();
    ReceiveOptions& options = arguments->options;
    command.add_option("IN", options.input, "samples or WAV, - for standard input")->required();
    // The help text replaces the default one, because here an absent --sps means "find it from the
    // first preamble" rather than 1.
    CLI::Option* sps = add_shaping_options(
        command, options.sps, options.rolloff,
        "samples per symbol: 1 the symbols themselves, 2 to 64 RRC-shaped (default: found "
        "from the first preamble)");
    command.add_option("--format", arguments->format, "raw sample format (default f32)")
        ->check(CLI::IsMember(format_names(true)));
    CLI::Option* output =
        command
            .add_option("-o,--output", options.output,
                        "payload output (default -, standard output; with --voice, none)")
            ->type_name("OUT");
    command.add_option("--voice", options.voice_path, "speech of the stream frames, 8 kHz WAV")
        ->type_name("OUT.wav");
    return [arguments, output, sps] {
        ReceiveOptions chosen = arguments->options;
        // The default sps of 1 cannot be told apart from an explicit --sps 1, so whether the
        // option appeared is passed on separately.
        chosen.sps_given = sps->count() > 0;
        // With --voice and no explicit -o, the output path is cleared and no payload bytes are
        // written. Giving -o as well keeps both outputs.
        if (!chosen.voice_path.empty() && output->count() == 0) {
            chosen.output.clear();  // the speech is what was asked for
        }
        chosen.format = *format_named(arguments->format);
        return receive_command(chosen);
    };
}

// info mirrors receive's input options and adds --svg. The handler fills in sps_given and the
// format, then calls info_command.
console::Handler info(CLI::App& command) {
    struct Arguments {
        std::string path;
        std::string svg_path;
        InfoOptions options;
        std::string format = "f32";
    };
    auto arguments = std::make_shared<Arguments>();
    command
        .add_option("FILE", arguments->path,
                    "symbols (float32), samples or WAV, - for standard input")
        ->required();
    command
        .add_option("--svg", arguments->svg_path, "also draw the symbols and parts into this file")
        ->type_name("OUT.svg");
    // This help overrides the default for the same reason as receive's: an absent --sps means the
    // first preamble decides.
    CLI::Option* sps = add_shaping_options(
        command, arguments->options.sps, arguments->options.rolloff,
        "samples per symbol: 1 the symbols themselves, 2 to 64 RRC-shaped (default: found "
        "from the first preamble)");
    command.add_option("--format", arguments->format, "raw sample format (default f32)")
        ->check(CLI::IsMember(format_names(true)));
    return [arguments, sps] {
        InfoOptions options = arguments->options;
        // InfoOptions defaults sps_given to true. This overwrites it with whether --sps actually
        // appeared.
        options.sps_given = sps->count() > 0;
        options.format = *format_named(arguments->format);
        return info_command(arguments->path, arguments->svg_path, options);
    };
}

}  // namespace

// Builds the table of the six subcommands, each entry holding a name, a usage line, a one-line
// summary, the long help and the builder above. The table and argv go to console::run.
int main(int argc, char** argv) {
    const console::Tool tool{
        "zelk-tool",
        "zelk-tool: callsigns, CRC and whole transmissions of the zelk radio frame library.",
        "",
        {
            {"encode", "CALLSIGN...", "Callsign texts to their 6-byte form and value", ENCODE_HELP,
             encode},
            {"decode", "HEX|NUMBER...", "6-byte forms or values back to callsign texts",
             DECODE_HELP, decode},
            {"crc", "FILE...|-   or   zelk-tool crc --hex HEXBYTES",
             "The frame CRC of files, standard input or hex bytes", CRC_HELP, crc},
            {"emit",
             "--src CALL --dst CALL [--stream FILE|- | --packet FILE|- | --voice WAV|-]\n"
             "                [--frames N] [--format f32|s16|text|wav|wav-f32] [--sps N [--rolloff "
             "A]]\n"
             "                [--rate HZ] [-o FILE|-]",
             "A whole transmission as symbols or shaped samples", EMIT_HELP, emit},
            {"receive", "[--sps N] [--rolloff A] [--format f32|s16] IN [-o OUT] [--voice OUT.wav]",
             "The payload of received transmissions, from samples or WAV", RECEIVE_HELP, receive},
            {"info", "[--sps N [--rolloff A]] [--format f32|s16] FILE|- [--svg OUT.svg]",
             "What a stream of symbols holds: preamble, frames, end", INFO_HELP, info},
        },
        false,
        "zelk",
    };
    // The process exit status is whatever console::run returns for the parsed command.
    return console::run(tool, argc, argv);
}
