// Console tests of zelk-tool: encode and decode, known callsigns both ways and
// every kind of invalid one.
#include "tool_runner.h"

#include <array>
#include <string>

namespace {

using namespace zelk::tool_testing;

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
        EXPECT_EQ(result.err.rfind("zelk-tool: ", 0), 0U) << result.err;
    }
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
