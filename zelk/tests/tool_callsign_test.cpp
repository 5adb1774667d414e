// Console tests of zelk-tool: encode and decode, known callsigns both ways and
// every kind of invalid one.
#include "tool_runner.h"

#include <array>
#include <string>

namespace {

using namespace zelk_test;

struct KnownCallsign {
    const char* text;     // as given to encode
    const char* hex;      // the 6-byte form encode prints and decode reads
    const char* decimal;  // the value
    const char* decoded;  // the text printed back
};

constexpr std::array<KnownCallsign, 9> KNOWN_CALLSIGNS{{
    {"A", "0x000000000001", "1", "A"},
    {"AB", "0x000000000051", "81", "AB"},
    {"ABC", "0x000000001311", "4881", "ABC"},
    {" AB", "0x000000000CA8", "3240", " AB"},  // leading spaces carry the digit 0
    {"A B", "0x000000000C81", "3201", "A B"},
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

constexpr std::array<InvalidArgument, 17> INVALID_ARGUMENTS{{
    {"encode", "ABCDEFGHIJ", "10 characters, at most 9"},
    {"encode", "#ABCDEFGHI", "10 characters, at most 9"},
    {"encode", "ab", "'a' at 1, 'b' at 2: lower case"},
    {"encode", "AB%", "'%' at 3: not in the alphabet"},
    {"encode", "A#B", "'#' at 2: '#' may only be the first character"},
    {"encode", "@AL", "'@' at 1: '@' only appears in the broadcast address @ALL"},
    {"encode", "@ALL ", "'@' at 1"},
    {"encode", "", "empty"},
    {"encode", "   ", "empty"},
    // Trailing spaces carry no digit: the library drops them without a word.
    {"encode", "AB ",
     "1 space at the end: the encoding keeps no space after the last other "
     "character, so it would read back as 'AB'"},
    {"encode", " N0CALL  ", "2 spaces at the end"},
    {"encode", "#A ", "would read back as '#A'"},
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
        EXPECT_EQ(result.err.rfind("zelk-tool: ", 0), 0U) << result.err;
    }
}

// A space at either end of a callsign reads back as it was written, or the
// callsign is refused: none is dropped without a word.
TEST_F(ToolTest, SpacesAtEitherEndReadBackAsWrittenOrAreRefused) {
    for (const char* text : {" A", "   A", " A B", "A ", " A ", "A  ", "#", "# A"}) {
        const Result encoded = run({"encode", text});
        if (encoded.status != 0) {
            EXPECT_NE(encoded.err.find("at the end"), std::string::npos) << encoded.err;
            EXPECT_EQ(std::string(text).back(), ' ') << text;
            continue;
        }
        const std::string line = encoded.out;
        const size_t text_start = line.find('\t', line.find('\t') + 1) + 1;
        EXPECT_EQ(line.substr(text_start), std::string(text) + "\n");
    }
    // emit takes callsigns by the same rule.
    const Result emitted = run({"emit", "--src", "N0CALL ", "--dst", "@ALL", "-o", "out"});
    EXPECT_EQ(emitted.status, 1) << emitted.err;
    EXPECT_NE(emitted.err.find("'N0CALL ': 1 space at the end"), std::string::npos) << emitted.err;
}

TEST_F(ToolTest, EveryProblemOfOneCallsignIsNamed) {
    const Result result = run({"encode", "ab#cd@efgh%"});
    EXPECT_EQ(result.status, 1);
    for (const char* named : {"11 characters", "lower case", "'#' at 3", "'@' at 6", "'%' at 11"}) {
        EXPECT_NE(result.err.find(named), std::string::npos)
            << named << " missing from " << result.err;
    }
}

TEST_F(ToolTest, ValidCallsignsBesideAnInvalidOneAreStillPrinted) {
    const Result result = run({"encode", "A", "bad", "AB"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "0x000000000001\t1\tA\n0x000000000051\t81\tAB\n");
    EXPECT_NE(result.err.find("'bad'"), std::string::npos);
}

}  // namespace
