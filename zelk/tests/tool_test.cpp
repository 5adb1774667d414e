// Console tests of zelk-tool: each runs the real program, built beside these
// tests, in a temporary directory and checks its output, files and status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zelk/zelk.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "coding/coding.h"
#include "crc_reference.h"
#include "decoder.h"

// Needed by the posix_spawn calls below, which hand the child this process's environment
// unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// From the info listing further down, each part is 192 symbols, and emit's f32 output is 4 bytes
// per symbol, so one part is 768 bytes.
constexpr size_t PART = ZELK_FRAME_SYMBOLS;  // preamble, frames and EOT are all this long
constexpr size_t RRC_SPAN = 8;               // the filter span emit states in its help

// Gathers what one run of the tool produced. run fills all four fields, while the /dev/full test
// fills only status, signal and err.
struct Result {
    int status = -1;  // exit status, or -1 when a signal ended the program
    // Terminating signal number; it stays 0 when the program exited normally.
    int signal = 0;
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty string rather
// than an error, so callers compare contents instead of checking existence.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file, then writes the bytes exactly, including embedded zero bytes such
// as the CRC test's 28 zeros.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reinterprets raw bytes as host-order floats, the way emit's default f32 output is compared. A
// trailing partial float is dropped: 10 bytes give 2 values.
std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) {
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    }
    return values;
}

// Each byte is the low 8 bits of one mt19937 output. A fixed seed makes the payload identical on
// every run, which the determinism and frame-count tests rely on.
std::string random_bytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// Fixture giving each test a fresh temporary directory. The tool runs with that directory as its
// working directory, so relative names in arguments and the helper files written by write_file
// point to the same place.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer in place, so pattern holds the created
        // directory's name afterwards. A failed ASSERT in SetUp stops the test before any run.
        std::string pattern = (fs::temp_directory_path() / "zelk-tool-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Removes the directory and everything the tool left in it, including the captured .stdout and
    // .stderr files.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Runs the tool with `args` in the temporary directory; standard input
    // comes from the file `input` there, or from /dev/null.
    Result run(const std::vector<std::string>& args, const std::string& input = "") const {
        // Output is captured through files in the temporary directory rather than pipes, so a
        // large output cannot block the child. Both files are truncated on every run.
        const fs::path out = path(".stdout");
        const fs::path err = path(".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Without an input file, /dev/null gives the tool an immediate end of file, so a command
        // that reads standard input cannot wait on the terminal.
        const std::string in = input.empty() ? "/dev/null" : path(input).string();
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // The child changes into the temporary directory before exec, so relative paths in args
        // such as payload or -o out.f32 resolve there.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        const int status = spawn_and_wait(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
        // The captured files are read only after waitpid has returned inside spawn_and_wait, so
        // they hold the child's complete output.
        Result result = decode_status(status);
        result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

    // Builds argv with the tool's own path as argv[0] and a trailing null. The const_cast only
    // satisfies posix_spawn's non-const signature. A spawn failure returns -1 without waiting.
    static int spawn_and_wait(const std::vector<std::string>& args,
                              posix_spawn_file_actions_t* actions) {
        std::vector<char*> argv{const_cast<char*>(ZELK_TOOL_PATH)};
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, ZELK_TOOL_PATH, actions, nullptr, argv.data(), environ) != 0) {
            return -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    // Maps a wait status to Result. A normal exit sets status; a signal leaves status at -1 and
    // records the signal number.
    static Result decode_status(int status) {
        Result result;
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        return result;
    }

    // Runs emit with `args` and returns its symbols, asserting success.
    std::vector<float> emit(std::vector<std::string> args, const std::string& input = "") const {
        // Prepends the subcommand. EXPECT rather than ASSERT lets a failing run still return
        // whatever floats it wrote, so the caller's size checks report too.
        args.insert(args.begin(), "emit");
        const Result result = run(args, input);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return floats_of(result.out);
    }

    // Set once in SetUp and removed in TearDown. Every path() and the working directory of each
    // run are under it.
    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Callsigns

struct KnownCallsign {
    const char* text;     // as given to encode
    const char* hex;      // the 6-byte form encode prints and decode reads
    const char* decimal;  // the value
    const char* decoded;  // the text printed back
};

// Each row is checked three ways: encoding the text, decoding the hex, and decoding the decimal
// must each print the same hex, decimal and text line. The "AB " row shows that decoding need not
// return the exact input.
constexpr std::array<KnownCallsign, 9> KNOWN_CALLSIGNS{{
    {"A", "0x000000000001", "1", "A"},
    {"AB", "0x000000000051", "81", "AB"},
    {"ABC", "0x000000001311", "4881", "ABC"},
    {"AB ", "0x000000000051", "81", "AB"},  // trailing spaces carry no digit
    {" AB", "0x000000000CA8", "3240", " AB"},
    {"@ALL", "0xFFFFFFFFFFFF", "281474976710655", "@ALL"},
    {"#", "0xEE6B28000000", "262144000000000", "#"},
    {"#A", "0xEE6B28000001", "262144000000001", "#A"},
    {".........", "0xEE6B27FFFFFF", "262143999999999", "........."},
}};

TEST_F(ToolTest, EncodeAndDecodeKnownCallsignsBothWays) {
    for (const auto& known : KNOWN_CALLSIGNS) {
        const std::string line =
            std::string(known.hex) + "\t" + known.decimal + "\t" + known.decoded + "\n";
        const Result encoded = run({"encode", known.text});
        EXPECT_EQ(encoded.status, 0) << known.text << ": " << encoded.err;
        EXPECT_EQ(encoded.out, line) << known.text;
        for (const char* value : {known.hex, known.decimal}) {
            const Result decoded = run({"decode", value});
            EXPECT_EQ(decoded.status, 0) << value << ": " << decoded.err;
            EXPECT_EQ(decoded.out, line) << value;
        }
    }
    // The top of the '#' range has ten characters: decode shows it, nothing encodes to it.
    EXPECT_EQ(run({"decode", "0xF46109000000"}).out,
              "0xF46109000000\t268697600000000\t#        A\n");
}

struct InvalidArgument {
    const char* command;
    const char* argument;
    const char* named;  // what the error must say
};

// Each case must exit with 1, print nothing on standard output, and mention its text on standard
// error. Positions in the messages count from 1, as 'b' at 2 in "ab" shows.
constexpr std::array<InvalidArgument, 14> INVALID_ARGUMENTS{{
    {"encode", "ABCDEFGHIJ", "10 characters, at most 9"},
    {"encode", "#ABCDEFGHI", "10 characters, at most 9"},
    {"encode", "ab", "'a' at 1, 'b' at 2: lower case"},
    {"encode", "AB%", "'%' at 3: not in the alphabet"},
    {"encode", "A#B", "'#' at 2: '#' may only be the first character"},
    {"encode", "@AL", "'@' at 1: '@' only appears in the broadcast address @ALL"},
    {"encode", "@ALL ", "'@' at 1"},
    {"encode", "", "empty"},
    {"encode", "   ", "empty"},
    {"decode", "0xF46109000001", "reserved range"},
    {"decode", "0xFFFFFFFFFFFE", "reserved range"},
    {"decode", "0x1000000000000", "wider than 6 bytes"},
    {"decode", "12AB", "not a number"},
    {"decode", "0", "empty callsign"},
}};

TEST_F(ToolTest, InvalidCallsignsAreRefusedNamingTheProblem) {
    for (const auto& invalid : INVALID_ARGUMENTS) {
        const Result result = run({invalid.command, invalid.argument});
        EXPECT_EQ(result.status, 1) << invalid.argument;
        EXPECT_EQ(result.out, "") << invalid.argument;
        EXPECT_NE(result.err.find(invalid.named), std::string::npos)
            << invalid.argument << ": " << result.err;
        // rfind with position 0 can only match at the very start, so this checks that the error
        // begins with the tool's name prefix.
        EXPECT_EQ(result.err.rfind("zelk-tool: ", 0), 0U) << result.err;
    }
}

TEST_F(ToolTest, EveryProblemOfOneCallsignIsNamed) {
    // One argument with five faults. The length is 11, and '#' at 3, '@' at 6 and '%' at 11 are
    // 1-based positions in "ab#cd@efgh%", so every fault must be reported, not just the first.
    const Result result = run({"encode", "ab#cd@efgh%"});
    EXPECT_EQ(result.status, 1);
    for (const char* named : {"11 characters", "lower case", "'#' at 3", "'@' at 6", "'%' at 11"}) {
        EXPECT_NE(result.err.find(named), std::string::npos)
            << named << " missing from " << result.err;
    }
}

TEST_F(ToolTest, ValidCallsignsBesideAnInvalidOneAreStillPrinted) {
    // The exit status is 1 because of "bad", yet the lines for A and AB still appear on standard
    // output in argument order.
    const Result result = run({"encode", "A", "bad", "AB"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "0x000000000001\t1\tA\n0x000000000051\t81\tAB\n");
    EXPECT_NE(result.err.find("'bad'"), std::string::npos);
}

// ---------------------------------------------------------------------------
// CRC

struct CrcCase {
    std::string bytes;
    const char* hex;  // the same bytes for --hex
    const char* crc;
};

TEST_F(ToolTest, CrcCheckValuesFromFileStandardInputAndHex) {
    // The same bytes go through three input paths: a named file, "-" reading standard input, and
    // --hex. The hex forms show that spaces between byte pairs and a 0x prefix are both accepted.
    // Empty input gives 0xFFFF.
    const std::array<CrcCase, 4> cases{{
        {"123456789", "31 32 33 34 35 36 37 38 39", "0x772B\n"},
        {"abc", "0x616263", "0x95DB\n"},
        {"", "", "0xFFFF\n"},
        {std::string(28, '\0'), "00000000000000000000000000000000000000000000000000000000",
         "0x95E0\n"},
    }};
    for (const auto& check : cases) {
        write_file(path("input"), check.bytes);
        EXPECT_EQ(run({"crc", "input"}).out, check.crc) << check.hex;
        EXPECT_EQ(run({"crc", "-"}, "input").out, check.crc) << check.hex;
        EXPECT_EQ(run({"crc", "--hex", check.hex}).out, check.crc) << check.hex;
    }
}

TEST_F(ToolTest, CrcOfInputsLongerThanOneLibraryCallMatchesTheDefinition) {
    // The sizes sit on either side of 65536 bytes, plus one well above it. Each is checked against
    // the bitwise reference, and the seed is the size so each input differs.
    for (size_t size : {65535U, 65536U, 200'003U}) {
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        write_file(path("input"), bytes);
        // Sixteen bytes hold "0x", four hex digits, the newline and the terminator.
        char expected[16];
        std::snprintf(expected, sizeof expected, "0x%04X\n",
                      zelk_reference::crc_bitwise(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  bytes.size()));
        EXPECT_EQ(run({"crc", "input"}).out, expected) << size;
    }
}

TEST_F(ToolTest, CrcRefusesBadHexAndMissingFiles) {
    // Odd digit count, a byte split by a space, and non-hex letters. Each must be refused with an
    // error mentioning hex.
    for (const char* hex : {"123", "12 3", "zz"}) {
        const Result result = run({"crc", "--hex", hex});
        EXPECT_EQ(result.status, 1) << hex;
        EXPECT_NE(result.err.find("hex"), std::string::npos) << result.err;
    }
    const Result missing = run({"crc", "no-such-file"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read no-such-file: No such file"), std::string::npos)
        << missing.err;
}

// ---------------------------------------------------------------------------
// Emission

std::vector<float> sync_symbols(uint16_t word) {
    // Splits a 16-bit sync word into eight 2-bit groups, highest first: shift 14 takes bits 15 and
    // 14. Each group is mapped to a symbol level through symbol_map.
    std::vector<float> symbols;
    for (int shift = 14; shift >= 0; shift -= 2) {
        symbols.push_back(static_cast<float>(symbol_map[(word >> shift) & 3]));
    }
    return symbols;
}

// False when the word would run past the end, so a short emission fails the check instead of
// reading out of range.
bool sync_at(const std::vector<float>& symbols, size_t position, uint16_t word) {
    const auto expected = sync_symbols(word);
    return position + expected.size() <= symbols.size() &&
           std::equal(expected.begin(), expected.end(),
                      symbols.begin() + static_cast<ptrdiff_t>(position));
}

// One emit invocation and the number of payload frames it must produce. The total symbol count
// follows from expected_frames.
struct EmitShape {
    const char* option;  // --stream, --packet or nothing
    size_t payload_bytes;
    const char* frames;  // --frames value, or nothing
    size_t expected_frames;
};

TEST_F(ToolTest, EmitWritesTheExactSymbolsOfEachPart) {
    // Rows with 16 and 17 stream bytes, and 26 and 27 packet bytes, show where a second frame
    // starts. With --frames the count follows the option, even for a 0-byte stream payload.
    const std::array<EmitShape, 8> shapes{{
        {nullptr, 0, nullptr, 0},
        {"--stream", 1, nullptr, 1},
        {"--stream", 16, nullptr, 1},
        {"--stream", 17, nullptr, 2},
        {"--stream", 0, "4", 4},
        {"--packet", 26, nullptr, 1},
        {"--packet", 27, nullptr, 2},
        {"--packet", 10, "3", 3},
    }};
    for (const auto& shape : shapes) {
        write_file(path("payload"), random_bytes(shape.payload_bytes, 7));
        std::vector<std::string> args{"--src", "N0CALL", "--dst", "@ALL"};
        if (shape.option != nullptr) {
            args.insert(args.end(), {shape.option, "payload"});
        }
        if (shape.frames != nullptr) {
            args.insert(args.end(), {"--frames", shape.frames});
        }
        const auto symbols = emit(args);
        const std::string label = std::string(shape.option ? shape.option : "lsf") + " " +
                                  std::to_string(shape.payload_bytes);
        // Preamble, LSF frame and EOT each take one part, plus one part per payload frame. For
        // example, 17 stream bytes make 2 frames, so 5 × PART symbols.
        ASSERT_EQ(symbols.size(), PART * (3 + shape.expected_frames)) << label;

        for (size_t i = 0; i < ZELK_PREAMBLE_SYMBOLS; ++i) {
            // The preamble alternates +3 and -3, starting with +3 on even indices.
            ASSERT_EQ(symbols[i], i % 2 == 0 ? 3.0f : -3.0f) << label << " preamble " << i;
        }
        // The LSF frame starts exactly one part in, right after the preamble.
        EXPECT_TRUE(sync_at(symbols, PART, SYNC_LSF)) << label;
        // Packet frames carry SYNC_PKT; stream frames, and the loop's zero frames in the LSF-only
        // case, use SYNC_STR.
        const uint16_t frame_sync =
            shape.option && std::string(shape.option) == "--packet" ? SYNC_PKT : SYNC_STR;
        for (size_t frame = 0; frame < shape.expected_frames; ++frame) {
            EXPECT_TRUE(sync_at(symbols, PART * (2 + frame), frame_sync))
                << label << " frame " << frame;
        }
        // The EOT is the last part and must repeat the 8 entries of eot_symbols throughout.
        const size_t eot = symbols.size() - ZELK_EOT_SYMBOLS;
        for (size_t i = 0; i < ZELK_EOT_SYMBOLS; ++i) {
            ASSERT_EQ(symbols[eot + i], eot_symbols[i % 8]) << label << " EOT " << i;
        }
    }
}

// The frames carry what they should: the record with both callsigns and its
// CRC, and the stream payload with numbered frames, the last one marked.
TEST_F(ToolTest, EmittedFramesCarryTheRecordAndThePayload) {
    // Stream frames carry 16 bytes each, so 40 bytes need 3 frames holding 48 bytes, with the last
    // 8 bytes as padding. The total is 6 parts.
    const std::string payload = random_bytes(40, 3);  // 3 stream frames, the last one padded
    write_file(path("payload"), payload);
    const auto symbols = emit({"--src", "N0CALL", "--dst", "#TALK", "--stream", "payload"});
    ASSERT_EQ(symbols.size(), PART * 6);

    // Returns a part's symbols after its sync word, limited to the payload symbols. Part 1 is the
    // LSF frame and parts 2 to 4 are the stream frames.
    auto frame_payload = [&](size_t part) {
        return std::span<const float>(symbols).subspan(PART * part + ZELK_SYNC_SYMBOLS,
                                                       ZELK_PAYLOAD_SYMBOLS);
    };
    const auto lsf_bits = zelk::testing::frame_encoded_bits(frame_payload(1));
    ASSERT_TRUE(lsf_bits.has_value());
    // Decoding the LSF frame's bits gives the record bytes, which are copied into lsf_t so its
    // callsign and CRC fields can be read.
    const auto record = zelk::testing::conv_decode_bytes(*lsf_bits, zelk::coding::LSF_INPUT_BITS);
    lsf_t lsf{};
    std::memcpy(&lsf, record.data(), sizeof lsf);
    char text[ZELK_CALLSIGN_TEXT_SIZE] = "";
    decode_callsign_bytes(text, lsf.src);
    EXPECT_STREQ(text, "N0CALL");
    decode_callsign_bytes(text, lsf.dst);
    EXPECT_STREQ(text, "#TALK");
    // The stored CRC must match LSF_CRC of the record, with the high byte first.
    const uint16_t crc = LSF_CRC(&lsf);
    EXPECT_EQ(lsf.crc[0], crc >> 8);
    EXPECT_EQ(lsf.crc[1], crc & 0xFF);

    std::string carried;
    for (size_t frame = 0; frame < 3; ++frame) {
        const auto bits = zelk::testing::frame_encoded_bits(frame_payload(2 + frame));
        ASSERT_TRUE(bits.has_value());
        const auto content = zelk::testing::conv_decode_bytes(
            std::span<const uint8_t>(*bits).subspan(ZELK_LICH_BITS),
            zelk::coding::STREAM_INPUT_BITS);
        // The first two content bytes are a big-endian frame number. The last frame has the top
        // bit set: frame 2 reads 0x8002, while frames 0 and 1 read 0 and 1.
        const unsigned number = content[0] << 8 | content[1];
        EXPECT_EQ(number, frame == 2 ? 0x8002U : frame) << frame;
        carried.append(content.begin() + 2, content.end());
    }
    // The concatenated content is the payload followed by the 8 padding zeros that fill 3 × 16
    // bytes.
    EXPECT_EQ(carried, payload + std::string(8, '\0'));
}

TEST_F(ToolTest, EmitReadsThePayloadFromStandardInput) {
    write_file(path("payload"), random_bytes(50, 5));
    // A payload file name and "-" with the same file on standard input must give identical
    // symbols.
    EXPECT_EQ(emit({"--src", "A", "--dst", "B", "--packet", "payload"}),
              emit({"--src", "A", "--dst", "B", "--packet", "-"}, "payload"));
}

TEST_F(ToolTest, SameArgumentsGiveTheSameBytesInEveryFormat) {
    write_file(path("payload"), random_bytes(100, 9));
    // Two runs with the same arguments must give identical bytes in every format. For wav, this
    // means no header field may vary between runs.
    for (const char* format : {"f32", "s16", "text", "wav"}) {
        std::vector<std::string> args{"emit",    "--src",    "N0CALL", "--dst", "@ALL", "--stream",
                                      "payload", "--format", format,   "--sps", "5"};
        const Result first = run(args);
        const Result second = run(args);
        ASSERT_EQ(first.status, 0) << format << first.err;
        EXPECT_FALSE(first.out.empty());
        EXPECT_EQ(first.out, second.out) << format;
    }
}

TEST_F(ToolTest, S16AndTextCarryTheSameSamplesAsF32) {
    // --sps 4 produces shaped samples, so the f32 run is the reference for the same samples in the
    // other formats.
    const std::vector<std::string> args{"--src", "N0CALL", "--dst", "@ALL", "--sps", "4"};
    const auto samples = emit(args);
    auto with_format = [&](const char* format) {
        auto formatted = args;
        formatted.insert(formatted.end(), {"--format", format});
        formatted.insert(formatted.begin(), "emit");
        return run(formatted).out;
    };
    const std::string s16 = with_format("s16");
    // s16 is 2 bytes per sample.
    ASSERT_EQ(s16.size(), samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t value = 0;
        std::memcpy(&value, s16.data() + 2 * i, 2);
        // The sample is read in host byte order. Each s16 value must equal the f32 sample times
        // 6144, rounded to the nearest integer.
        ASSERT_EQ(value, static_cast<int16_t>(std::lround(samples[i] * 6144.0f))) << i;
    }
    const std::string text = with_format("text");
    size_t line_start = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t line_end = text.find('\n', line_start);
        ASSERT_NE(line_end, std::string::npos) << i;
        float value = 0;
        std::from_chars(text.data() + line_start, text.data() + line_end, value);
        // Exact equality requires each text line to carry enough digits to round-trip back to the
        // identical float.
        ASSERT_EQ(value, samples[i]) << i;
        line_start = line_end + 1;
    }
    // Every byte of the text must be consumed by the sample lines, with nothing after the last
    // newline.
    EXPECT_EQ(line_start, text.size());
}

// Assembles width bytes least significant first; for example, bytes 0xC0 0x5D at the offset give
// 24000. The byte casts keep values at or above 0x80 from sign-extending.
uint32_t little_endian(const std::string& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

TEST_F(ToolTest, WavHeaderFieldsReadBack) {
    // Reference samples from the same shaping options without --format. The wav data must match
    // them exactly, so --rate 24000 may change only the header.
    const auto samples = emit({"--src", "N0CALL", "--dst", "@ALL", "--sps", "10"});
    ASSERT_EQ(run({"emit", "--src", "N0CALL", "--dst", "@ALL", "--sps", "10", "--format", "wav",
                   "--rate", "24000", "-o", "tx.wav"})
                  .status,
              0);
    const std::string wav = read_file(path("tx.wav"));
    ASSERT_GE(wav.size(), 12U);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size field counts everything after its own 8 bytes.
    EXPECT_EQ(little_endian(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 4), "WAVE");

    bool format_seen = false;
    std::optional<std::string> data;
    // Walks the chunks after the 12-byte RIFF header; each chunk has a 4-byte id and a 4-byte
    // size. The walk stops once fewer than 8 bytes remain.
    for (size_t chunk = 12; chunk + 8 <= wav.size();) {
        const std::string id = wav.substr(chunk, 4);
        const uint32_t size = little_endian(wav, chunk + 4, 4);
        // Nothing whose bytes depend on when the file was written.
        EXPECT_NE(id, "PEAK");
        EXPECT_NE(id, "LIST");
        if (id == "fmt ") {
            format_seen = true;
            EXPECT_EQ(little_endian(wav, chunk + 8, 2), 3U);           // IEEE float
            EXPECT_EQ(little_endian(wav, chunk + 10, 2), 1U);          // mono
            EXPECT_EQ(little_endian(wav, chunk + 12, 4), 24000U);      // sample rate
            EXPECT_EQ(little_endian(wav, chunk + 16, 4), 24000U * 4);  // bytes per second
            EXPECT_EQ(little_endian(wav, chunk + 20, 2), 4U);          // block align
            EXPECT_EQ(little_endian(wav, chunk + 22, 2), 32U);         // bits per sample
        }
        if (id == "data") {
            data = wav.substr(chunk + 8, size);
        }
        // An odd-sized chunk is followed by one padding byte, so the next chunk starts at an even
        // offset.
        chunk += 8 + size + (size & 1);
    }
    EXPECT_TRUE(format_seen);
    ASSERT_TRUE(data.has_value());
    // The data chunk must hold exactly 4 bytes per sample, with the same floats as the f32 run.
    EXPECT_EQ(data->size(), samples.size() * 4);
    EXPECT_EQ(floats_of(*data), samples);
}

TEST_F(ToolTest, WavThroughAPipeEqualsWavIntoAFile) {
    ASSERT_EQ(run({"emit", "--src", "A", "--dst", "B", "--format", "wav", "-o", "file.wav"}).status,
              0);
    // Piping through cat gives the tool a standard output it cannot seek, yet the bytes must equal
    // those written to a named file.
    const std::string command =
        std::string(ZELK_TOOL_PATH) + " emit --src A --dst B --format wav | cat > piped.wav";
    // The single quotes protect the directory name in the shell command.
    const std::string shell = "cd '" + dir_.string() + "' && " + command;
    ASSERT_EQ(std::system(shell.c_str()), 0);
    EXPECT_EQ(read_file(path("piped.wav")), read_file(path("file.wav")));
}

struct ShapingCase {
    const char* sps;
    const char* rolloff;
};

// A receiver's matched filter (the taps divided by sps) applied to the shaped
// output gives each symbol's level back at its centre, and the energy there
// is the symbols' energy: the filter's scale is what emit's help says.
TEST_F(ToolTest, ShapedEmissionHasTheStatedLengthAndEnergyAtSymbolCentres) {
    write_file(path("payload"), random_bytes(160, 11));
    // Each case pairs an sps with a roll-off. The taps below hit the formula's singular points for
    // 0.5 at sps 10 and for 1 at sps 8, but not for 0.35 at sps 4.
    for (const ShapingCase shaping :
         {ShapingCase{"10", "0.5"}, ShapingCase{"4", "0.35"}, ShapingCase{"8", "1"}}) {
        const std::vector<std::string> args{"--src", "N0CALL",   "--dst",
                                            "@ALL",  "--stream", "payload"};
        const auto symbols = emit(args);
        auto shaped_args = args;
        shaped_args.insert(shaped_args.end(), {"--sps", shaping.sps, "--rolloff", shaping.rolloff});
        const auto samples = emit(shaped_args);
        const size_t sps = std::stoul(shaping.sps);
        // Shaping adds RRC_SPAN symbols' worth of filter tail. For example, 160 bytes make 10
        // stream frames, so 13 parts or 2496 symbols, and at sps 10 that gives (2496 + 8) × 10
        // samples.
        ASSERT_EQ(samples.size(), (symbols.size() + RRC_SPAN) * sps) << shaping.sps;

        // The matched filter: the root-raised-cosine taps, computed here from
        // the textbook formula, scaled as emit's help states, divided by sps.
        constexpr double PI = std::numbers::pi;
        const double rolloff = std::stod(shaping.rolloff);
        // An odd number of taps, symmetric around the middle one. With sps 4 there are 33 taps,
        // and t runs from -4 to 4 symbols in steps of 0.25.
        std::vector<double> taps(RRC_SPAN * sps + 1);
        double energy = 0;
        for (size_t i = 0; i < taps.size(); ++i) {
            const double t =
                (static_cast<double>(i) - static_cast<double>(taps.size() - 1) / 2) / sps;
            const double a = rolloff;
            double h = 0;
            // At t = 0, and where |4at| = 1, the general formula is 0/0, so the finite limits are
            // used instead. With roll-off 0.5 the second case is t = ±0.5.
            if (t == 0) {
                h = 1 - a + 4 * a / PI;
            } else if (std::abs(std::abs(4 * a * t) - 1) < 1e-9) {
                h = a / std::sqrt(2.0) *
                    ((1 + 2 / PI) * std::sin(PI / (4 * a)) + (1 - 2 / PI) * std::cos(PI / (4 * a)));
            } else {
                h = (std::sin(PI * t * (1 - a)) + 4 * a * t * std::cos(PI * t * (1 + a))) /
                    (PI * t * (1 - 16 * a * a * t * t));
            }
            taps[i] = h;
            energy += h * h;
        }
        for (double& tap : taps) {
            // Scales the taps so their squares sum to sps, the scale this test attributes to
            // emit's help.
            tap *= std::sqrt(sps / energy);
        }

        double symbol_energy = 0;
        double centre_energy = 0;
        double worst = 0;
        // Each filter of RRC_SPAN × sps + 1 taps delays by half its span, so the two together
        // delay by RRC_SPAN × sps. The index n never goes below k × sps and never reaches past the
        // samples.
        const size_t delay = RRC_SPAN * sps;  // the centre of symbol k after both filters
        for (size_t k = 0; k < symbols.size(); ++k) {
            double matched = 0;
            for (size_t i = 0; i < taps.size(); ++i) {
                const size_t n = k * sps + delay - i;
                // Dividing by sps turns the scaled transmit taps into the receiver's matched
                // filter, bringing each symbol back near its level.
                matched += samples[n] * taps[i] / static_cast<double>(sps);
            }
            worst = std::max(worst, std::abs(matched - symbols[k]));
            symbol_energy += symbols[k] * symbols[k];
            centre_energy += matched * matched;
        }
        // Cutting the filter off at 8 symbols leaves a little interference,
        // far inside the distance of 1 to the decision threshold.
        EXPECT_LT(worst, 0.15) << "sps " << shaping.sps << " rolloff " << shaping.rolloff;
        // The summed squares of the matched values at the centres must be within 1% of the
        // symbols' own energy.
        EXPECT_NEAR(centre_energy / symbol_energy, 1.0, 0.01) << shaping.sps;

        double sample_energy = 0;
        for (float sample : samples) {
            sample_energy += static_cast<double>(sample) * sample;
        }
        // The shaped samples carry sps times the symbols' energy, within 2%.
        EXPECT_NEAR(sample_energy / sps / symbol_energy, 1.0, 0.02) << shaping.sps;
    }
}

// ---------------------------------------------------------------------------
// Info

TEST_F(ToolTest, InfoFindsEveryFrameOfWhatEmitWrote) {
    write_file(path("payload"), random_bytes(60, 13));
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "-o", "stream.f32"}).status,
        0);
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--packet", "payload", "-o", "packet.f32"}).status,
        0);
    ASSERT_EQ(run({"emit", "--src", "A", "--dst", "B", "-o", "lsf.f32"}).status, 0);
    // Three transmissions back to back in one file. info must split them at each EOT and preamble.
    write_file(path("all.f32"), read_file(path("stream.f32")) + read_file(path("packet.f32")) +
                                    read_file(path("lsf.f32")));

    const Result result = run({"info", "all.f32"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // 4 stream frames, then 3 packet frames, then the link setup frame alone.
    EXPECT_EQ(result.out,
              "symbols: 3072\n"
              "    symbol  part                 length\n"
              "         0  preamble                192\n"
              "       192  LSF frame               192  sync 0x4BE6\n"
              "       384  stream frame            192  sync 0xB419\n"
              "       576  stream frame            192  sync 0xB419\n"
              "       768  stream frame            192  sync 0xB419\n"
              "       960  stream frame            192  sync 0xB419\n"
              "      1152  end of transmission     192\n"
              "      1344  preamble                192\n"
              "      1536  LSF frame               192  sync 0x4BE6\n"
              "      1728  packet frame            192  sync 0x2D7C\n"
              "      1920  packet frame            192  sync 0x2D7C\n"
              "      2112  packet frame            192  sync 0x2D7C\n"
              "      2304  end of transmission     192\n"
              "      2496  preamble                192\n"
              "      2688  LSF frame               192  sync 0x4BE6\n"
              "      2880  end of transmission     192\n"
              "transmissions: 3\n"
              "frames: 3 LSF, 4 stream, 3 packet\n"
              "end of transmission: at symbol 1152, 2304, 2880\n");
}

// Payload symbols may happen to spell a sync word or the preamble's pattern;
// reading part after part keeps them from being taken for frames.
TEST_F(ToolTest, InfoCountsTheFramesOfLongRandomPayloads) {
    // Even seeds emit streams and odd seeds emit packets. 4000 bytes make 250 stream frames, or
    // 154 packet frames since 153 × 26 falls short.
    for (unsigned seed = 0; seed < 4; ++seed) {
        write_file(path("payload"), random_bytes(4000, 100 + seed));
        const char* kind = seed % 2 == 0 ? "--stream" : "--packet";
        ASSERT_EQ(run({"emit", "--src", "A", "--dst", "B", kind, "payload", "-o", "tx.f32"}).status,
                  0);
        const Result result = run({"info", "tx.f32"});
        EXPECT_EQ(result.status, 0) << seed << result.err;
        // Only the frame count line is compared, so the long per-part listing is not spelled out
        // here.
        const std::string counts = seed % 2 == 0 ? "frames: 1 LSF, 250 stream, 0 packet\n"
                                                 : "frames: 1 LSF, 0 stream, 154 packet\n";
        EXPECT_NE(result.out.find(counts), std::string::npos) << seed;
    }
}

// A byte length at which the stream is cut, and the problem info must report for it.
struct Cut {
    size_t bytes;          // where the stream is cut
    const char* reported;  // what info must say
};

TEST_F(ToolTest, InfoReportsAStreamThatEndsEarly) {
    // 32 bytes fill exactly 2 stream frames, so the whole output is preamble, LSF, 2 frames and
    // EOT.
    write_file(path("payload"), random_bytes(32, 17));  // 2 stream frames: 5 parts of 768 bytes
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--stream", "payload", "-o", "whole.f32"}).status,
        0);
    const std::string whole = read_file(path("whole.f32"));
    ASSERT_EQ(whole.size(), 5 * PART * 4);
    // Cuts land inside the preamble, the LSF frame and a stream frame, exactly at the start of the
    // EOT, inside the EOT, and inside the final float. The cut at 768 symbols ends on a part
    // boundary, so it is reported as a missing EOT rather than a partial part.
    const std::array<Cut, 6> cuts{{
        {4 * 100, "the stream ends inside a preamble at symbol 0: 100 of 192 symbols"},
        {4 * (192 + 58), "the stream ends inside an LSF frame at symbol 192: 58 of 192 symbols"},
        {4 * (384 + 191),
         "the stream ends inside a stream frame at symbol 384: 191 of 192 symbols"},
        {4 * 768, "the stream ends without an end of transmission"},
        {4 * (768 + 40),
         "the stream ends inside an end of transmission at symbol 768: 40 of 192 symbols"},
        {whole.size() - 2, "the stream ends inside a symbol: 2 bytes after the last whole float"},
    }};
    for (const auto& cut : cuts) {
        write_file(path("cut.f32"), whole.substr(0, cut.bytes));
        const Result result = run({"info", "cut.f32"});
        EXPECT_EQ(result.status, 1) << cut.reported;
        // Each problem must appear both in info's report on standard output and on standard error,
        // with exit status 1.
        EXPECT_NE(result.out.find(std::string("problem: ") + cut.reported), std::string::npos)
            << result.out;
        EXPECT_NE(result.err.find(cut.reported), std::string::npos) << result.err;
    }
}

TEST_F(ToolTest, InfoReportsInputThatHoldsNoTransmission) {
    write_file(path("empty.f32"), "");
    const Result empty = run({"info", "empty.f32"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("no symbols"), std::string::npos) << empty.err;

    std::vector<float> noise(500);
    std::mt19937 random(1);
    for (float& value : noise) {
        // random() % 4 × 2 - 3 gives -3, -1, 1 or 3; adding 0.5 moves each value to -2.5, -0.5,
        // 1.5 or 3.5, none of which is a symbol level.
        value = static_cast<float>(random() % 4) * 2.0f - 3.0f + 0.5f;  // no level at all
    }
    write_file(path("noise.f32"),
               std::string(reinterpret_cast<const char*>(noise.data()), noise.size() * 4));
    const Result result = run({"info", "noise.f32"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("500 symbols at symbol 0 belong to no part"), std::string::npos)
        << result.out;
}

TEST_F(ToolTest, InfoDrawsEveryPartIntoTheSvg) {
    write_file(path("payload"), random_bytes(20, 19));
    ASSERT_EQ(
        run({"emit", "--src", "A", "--dst", "B", "--packet", "payload", "-o", "tx.f32"}).status, 0);
    // Both the presence of each part's label and byte-identical output on a second run are
    // required.
    ASSERT_EQ(run({"info", "tx.f32", "--svg", "tx.svg"}).status, 0);
    const std::string svg = read_file(path("tx.svg"));
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0U);
    // The last 7 characters must be the closing tag and its newline.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    for (const char* label : {">preamble<", ">LSF<", ">packet<", ">EOT<"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    ASSERT_EQ(run({"info", "tx.f32", "--svg", "again.svg"}).status, 0);
    EXPECT_EQ(read_file(path("again.svg")), svg);
}

// ---------------------------------------------------------------------------
// Usage, bad input and the shell around the tool

struct UsageError {
    std::vector<std::string> args;
    const char* named;
};

TEST_F(ToolTest, UsageErrorsExitTwoWithAUsageLine) {
    // Usage errors exit with 2, unlike the content errors above, which exit with 1. Each must
    // print nothing on standard output and must include the usage line on standard error.
    const std::array<UsageError, 8> errors{{
        {{}, "A subcommand is required"},
        {{"transmit"}, "unknown command 'transmit'"},
        {{"emit", "--src", "A", "--dst", "B", "--stream", "x", "--frames", "0"}, "--frames"},
        {{"emit", "--src", "A", "--dst", "B", "--frames", "2"},
         "--frames needs --stream or --packet"},
        {{"emit", "--src", "A", "--dst", "B", "--stream", "x", "--packet", "x"}, "excludes"},
        {{"emit", "--src", "A"}, "--dst"},
        {{"emit", "--src", "A", "--dst", "B", "--sps", "4", "--rolloff", "0"}, "roll-off"},
        {{"crc"}, "crc needs a FILE"},
    }};
    for (const auto& error : errors) {
        const Result result = run(error.args);
        EXPECT_EQ(result.status, 2) << error.named;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(error.named), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("usage: zelk-tool"), std::string::npos) << result.err;
    }
}

TEST_F(ToolTest, HelpForTheToolAndEachCommand) {
    // Each help request must exit with 0 and print its text on standard output, mentioning
    // something specific to that command.
    const std::array<std::pair<std::vector<std::string>, const char*>, 6> helps{{
        {{"--help"}, "encode"},
        {{"encode", "--help"}, "6-byte form"},
        {{"decode", "--help"}, "reserved range"},
        {{"crc", "--help"}, "123456789 give 0x772B"},
        {{"emit", "--help"}, "spanning 8 symbols"},
        {{"info", "--help"}, "--svg"},
    }};
    for (const auto& [args, mentioned] : helps) {
        const Result result = run(args);
        EXPECT_EQ(result.status, 0) << mentioned;
        EXPECT_NE(result.out.find(mentioned), std::string::npos) << result.out;
    }
}

TEST_F(ToolTest, EmitRefusesPayloadsItCannotCarry) {
    write_file(path("empty"), "");
    // One byte more than 32768 stream frames of 16 bytes can carry.
    write_file(path("huge"), std::string(32768 * 16 + 1, 'x'));
    write_file(path("forty"), std::string(40, 'x'));
    // Forty bytes need 3 stream frames, so --frames 2, carrying 32 bytes, is refused. The last row
    // names a file that was never written.
    const std::array<std::pair<std::vector<std::string>, const char*>, 4> refusals{{
        {{"--stream", "empty"}, "the stream payload is empty"},
        {{"--stream", "huge"}, "larger than the 524288 bytes that 32768 stream frames carry"},
        {{"--stream", "forty", "--frames", "2"},
         "larger than the 32 bytes that 2 stream frames carry"},
        {{"--packet", "missing"}, "cannot read missing"},
    }};
    for (const auto& [options, named] : refusals) {
        std::vector<std::string> args{"emit", "--src", "A", "--dst", "B", "-o", "out.f32"};
        args.insert(args.end(), options.begin(), options.end());
        const Result result = run(args);
        EXPECT_EQ(result.status, 1) << named;
        EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
        // A refused emission must not create the output file, not even an empty one.
        EXPECT_FALSE(fs::exists(path("out.f32"))) << named;
    }
}

TEST_F(ToolTest, UnwritableOutputIsAClearError) {
    write_file(path("locked.f32"), "keep");
    // Leaves only read permission, so opening the file for writing fails for anyone but root.
    fs::permissions(path("locked.f32"), fs::perms::owner_read);
    const std::array<std::pair<const char*, const char*>, 2> outputs{{
        {"no-such-dir/out.f32", "cannot write no-such-dir/out.f32: No such file or directory"},
        {"locked.f32", "cannot write locked.f32"},
    }};
    for (const auto& [output, named] : outputs) {
        // Permissions do not stop root; the read-only case then shows nothing.
        if (geteuid() == 0 && std::string(output) == "locked.f32") {
            continue;
        }
        const Result result = run({"emit", "--src", "A", "--dst", "B", "-o", output});
        EXPECT_EQ(result.status, 1) << output;
        EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
    }
    if (geteuid() != 0) {
        // The refused write must leave the existing file's contents untouched.
        EXPECT_EQ(read_file(path("locked.f32")), "keep");
    }

    // Writes to /dev/full fail with ENOSPC, so the tool's write error on standard output is
    // exercised. Standard input is not redirected here, and only standard error is captured.
    const Result full = [&] {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, path(".stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int status = spawn_and_wait({"emit", "--src", "A", "--dst", "B"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        Result result = decode_status(status);
        result.err = read_file(path(".stderr"));
        return result;
    }();
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write standard output: No space left on device"),
              std::string::npos)
        << full.err;
}

// A reader that stops early ends the tool by SIGPIPE, with nothing on
// standard error, as the shell's own tools end.
TEST_F(ToolTest, ClosedStandardOutputEndsQuietly) {
    // The largest stream payload emit accepts makes tens of megabytes of output, so the tool is
    // still writing when the reader goes away.
    write_file(path("payload"), std::string(32768 * 16, 'x'));
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and its copy of the read end is
    // closed. The parent's close of the read end is then the last one, so the next write raises
    // SIGPIPE.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, 2, path(".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    std::vector<char*> argv{const_cast<char*>(ZELK_TOOL_PATH)};
    std::vector<std::string> args{"emit", "--src", "A", "--dst", "B", "--stream", "payload"};
    for (auto& arg : args) {
        // data() on a non-const string already gives char*, so no const_cast is needed here.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZELK_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, so the pipe stays open only through the child.
    close(pipe_ends[1]);
    char first[16];
    // Reads one block to confirm the tool has started writing, then closes the reader while output
    // is still pending.
    ASSERT_EQ(read(pipe_ends[0], first, sizeof first), static_cast<ssize_t>(sizeof first));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit status in the failure message is meaningful only if the tool exited instead of
    // being signalled.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(read_file(path(".stderr")), "");
}

// An interrupted emission leaves neither the output file nor its temporary.
TEST_F(ToolTest, InterruptedEmissionLeavesNoFile) {
    // The maximum payload at --sps 64 keeps the emission running long enough to be interrupted
    // while writing.
    write_file(path("payload"), std::string(32768 * 16, 'x'));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, path(".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    std::vector<std::string> args{"emit",    "--src", "A",  "--dst", "B",      "--stream",
                                  "payload", "--sps", "64", "-o",    "out.f32"};
    std::vector<char*> argv{const_cast<char*>(ZELK_TOOL_PATH)};
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZELK_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Waits until the emission is under way, that is, writing its temporary file.
    auto output_files = [&] {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            // Counts any entry whose name starts with out.f32, so the final file and any file
            // whose name begins that way both count.
            count += entry.path().filename().string().starts_with("out.f32") ? 1 : 0;
        }
        return count;
    };
    int status = 0;
    bool running = true;
    // Polls every millisecond until an output file appears or the child ends. WNOHANG makes
    // waitpid return 0 while the child is still running.
    while (running && output_files() == 0) {
        running = waitpid(pid, &status, WNOHANG) == 0;
        usleep(1000);
    }
    ASSERT_TRUE(running) << "the emission ended before it could be interrupted";
    kill(pid, SIGINT);
    waitpid(pid, &status, 0);
    // The tool must end by SIGINT itself rather than by an exit status.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    // No file starting with out.f32 may remain after the interruption.
    EXPECT_EQ(output_files(), 0U);
}

}  // namespace
