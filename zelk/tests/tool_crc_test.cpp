// Console tests of zelk-tool: crc on files, standard input and hex bytes.
#include "tool_runner.h"

#include <array>
#include <cstdio>
#include <string>

#include <testing/crc_reference.h>

namespace {

using namespace zelk_test;

// Each case gives one input three ways: as file contents, as the same bytes spelled for --hex, and
// the exact line the tool must print for it.
struct CrcCase {
    std::string bytes;
    const char* hex;  // the same bytes for --hex
    const char* crc;
};

TEST_F(ToolTest, CrcCheckValuesFromFileStandardInputAndHex) {
    // The hex forms cover pairs split by spaces, a run with a 0x prefix, nothing at all, and 56
    // zero digits for the 28 zero bytes.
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
        // "-" makes the tool read standard input; the runner feeds it the file named by its second
        // argument, so all three runs must print the same line.
        EXPECT_EQ(run({"crc", "-"}, "input").out, check.crc) << check.hex;
        EXPECT_EQ(run({"crc", "--hex", check.hex}).out, check.crc) << check.hex;
    }
}

TEST_F(ToolTest, CrcOfInputsLongerThanOneLibraryCallMatchesTheDefinition) {
    // The sizes sit one below 65536, at it, and well past it with an odd remainder; each size
    // seeds its own random bytes.
    for (size_t size : {65535U, 65536U, 200'003U}) {
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        write_file(path("input"), bytes);
        char expected[16];
        // The expected line comes from the bit-by-bit reference CRC, printed in the tool's form:
        // 0x, four uppercase hex digits and a newline, which fits the 16 bytes.
        std::snprintf(
            expected, sizeof expected, "0x%04X\n",
            testkit::crc_bitwise(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_EQ(run({"crc", "input"}).out, expected) << size;
    }
}

// Several files: one line each, the CRC, two spaces and the name; a file
// that cannot be read is named on standard error and the others still listed.
TEST_F(ToolTest, CrcOfSeveralFilesGivesOneLineEach) {
    write_file(path("digits"), "123456789");
    write_file(path("letters"), "abc");
    // A "-" among the names reads standard input and is listed under the name "-".
    const Result listed = run({"crc", "digits", "letters", "-"}, "letters");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "0x772B  digits\n0x95DB  letters\n0x95DB  -\n");

    // A missing file between two good ones still leaves the later file its line, but the exit
    // status becomes 1.
    const Result gap = run({"crc", "digits", "missing", "letters"});
    EXPECT_EQ(gap.status, 1);
    EXPECT_EQ(gap.out, "0x772B  digits\n0x95DB  letters\n");
    EXPECT_EQ(gap.err, "zelk-tool: missing: cannot read: No such file or directory\n");
}

TEST_F(ToolTest, CrcRefusesBadHexAndMissingFiles) {
    // Each of these is refused: an odd number of digits, a pair split by a space, and characters
    // that are no hex digits.
    for (const char* hex : {"123", "12 3", "zz"}) {
        const Result result = run({"crc", "--hex", hex});
        EXPECT_EQ(result.status, 1) << hex;
        EXPECT_NE(result.err.find("hex"), std::string::npos) << result.err;
    }
    const Result missing = run({"crc", "no-such-file"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("zelk-tool: no-such-file: cannot read: No such file"),
              std::string::npos)
        << missing.err;
}

}  // namespace
