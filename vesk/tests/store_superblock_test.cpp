// One superblock, two readers: open accepts any white space between the
// numbers and refuses only what it cannot use, while the integrity checker
// wants each number alone on its line. Each case states both verdicts, so a
// change to the reading behind either one shows here.
#include <gtest/gtest.h>

#include <string>

#include "store_support.h"
#include "vesk_integrity.h"

using namespace vesk_test;

namespace {

// OPENS and SOUND are empty. The test takes a first character of zero to mean "open succeeds" or
// "the checker finds nothing".
constexpr const char* OPENS = "";
// The two messages open can fail with; both come with VESK_ERR_READ.
constexpr const char* PARSE = "read error when parsing superblock";
constexpr const char* RANGE = "superblock options out of range";
constexpr const char* SOUND = "";

struct SuperblockCase {
    const char* label;
    std::string text;
    const char* open_message;   // OPENS, or the message open fails with
    const char* check_problem;  // SOUND, or the checker's text for the superblock
};

// The literal holds no zero byte, so one replaces 'b' afterwards. std::string keeps it, and
// write_text writes all 12 bytes.
std::string with_zero_in_name() {
    std::string text = "ab\n8\n16\n2\n5\n";
    text[1] = '\0';
    return text;
}

// Lines in order are name, key_size_max, data_size_max, hash_buckets and items_max. 65536 is 2^16
// and 4294967296 is 2^32. For the slots case, 4 + 4 * 1073741823 = 2^32, one past the largest
// 32-bit offset. The range rows show open reporting an out-of-range number even when a later
// number is malformed.
const SuperblockCase CASES[] = {
    {"as create writes it", "db\n8\n16\n2\n5\n", OPENS, SOUND},
    {"name with spaces", "d b\n8\n16\n2\n5\n", OPENS, SOUND},
    {"text after the last line", "db\n8\n16\n2\n5\nmore\n", OPENS, SOUND},
    {"longest name", std::string(255, 'n') + "\n8\n16\n2\n5\n", OPENS, SOUND},
    {"numbers on one line", "db\n8 16 2 5\n", OPENS,
     "the superblock has no valid key_size_max line"},
    {"white space before a number", "db\n8\n 16\n2\n5\n", OPENS,
     "the superblock has no valid data_size_max line"},
    {"carriage returns", "db\r\n8\r\n16\r\n2\r\n5\r\n", OPENS,
     "the superblock has no valid key_size_max line"},
    {"blank line", "db\n8\n16\n\n2\n5\n", OPENS, "the superblock has no valid hash_buckets line"},
    {"last line unterminated", "db\n8\n16\n2\n5", OPENS,
     "the superblock has no valid items_max line"},
    {"zero byte in the name", with_zero_in_name(), OPENS,
     "the superblock holds a zero byte in the name"},
    {"slots past 32-bit offsets", "db\n8\n16\n1073741823\n5\n", RANGE,
     "the 1073741823 bucket slots reach past 32-bit offsets"},
    {"empty", "", PARSE, "the superblock has no line feed after the name"},
    {"no line feed", "db", PARSE, "the superblock has no line feed after the name"},
    {"name only", "db\n", PARSE, "the superblock has no valid key_size_max line"},
    {"three numbers", "db\n8\n16\n2\n", PARSE, "the superblock has no valid items_max line"},
    {"word for a number", "db\n8\nlots\n2\n5\n", PARSE,
     "the superblock has no valid data_size_max line"},
    {"number glued to a word", "db\n8x\n16\n2\n5\n", PARSE,
     "the superblock has no valid key_size_max line"},
    {"negative", "db\n-8\n16\n2\n5\n", PARSE, "the superblock has no valid key_size_max line"},
    {"name too long", std::string(256, 'n') + "\n8\n16\n2\n5\n", PARSE,
     "the superblock names a database longer than 255 bytes"},
    {"long name without line feed", std::string(300, 'n'), PARSE,
     "the superblock has no line feed after the name"},
    {"key size past 16 bits", "db\n65536\n16\n2\n5\n", RANGE,
     "the superblock has no valid key_size_max line"},
    {"value size past 32 bits", "db\n8\n4294967296\n2\n5\n", RANGE,
     "the superblock has no valid data_size_max line"},
    {"range before a malformed number", "db\n65536\nlots\n2\n5\n", RANGE,
     "the superblock has no valid key_size_max line"},
    {"spaced, then out of range", "db\n 8\n4294967296\n2\n5\n", RANGE,
     "the superblock has no valid key_size_max line"},
    {"longer than any superblock", "db\n8\n16\n2\n5\n" + std::string(5000, '\n'), OPENS,
     "the superblock is longer than any valid superblock"},
};

class Superblock : public ::testing::TestWithParam<SuperblockCase> {
protected:
    ScratchDir dir;
    std::string name = dir.db();
};

TEST_P(Superblock, OpenAndCheckerVerdicts) {
    const SuperblockCase& c = GetParam();
    vesk_t db = nullptr;
    // A real create supplies the index and data files; only the superblock is then replaced with
    // the case's text.
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 16, 2)).code, VESK_OK);
    vesk_close(db);
    write_text(name + ".db.super", c.text);

    vesk_t handle = nullptr;
    vesk_status_t status = vesk_open(&handle, name.c_str());
    if (*c.open_message == '\0') {
        EXPECT_EQ(status.code, VESK_OK) << status.desc;
        vesk_close(handle);
    } else {
        EXPECT_EQ(status.code, VESK_ERR_READ);
        EXPECT_STREQ(status.desc, c.open_message);
    }

    vesk_integrity_report_t report;
    // The checker itself must succeed even on a broken superblock, since its verdict goes in the
    // report. Each case's expected text is compared with problems[0] only.
    ASSERT_EQ(vesk_check_integrity_path(name.c_str(), &report).code, VESK_OK);
    if (*c.check_problem == '\0') {
        EXPECT_TRUE(report.problems.empty()) << report.summary();
    } else {
        ASSERT_FALSE(report.problems.empty());
        EXPECT_EQ(report.problems[0].kind, VESK_PROBLEM_CORRUPT);
        EXPECT_EQ(report.problems[0].text, c.check_problem);
    }
}

// Test names may hold only letters, digits and underscores, so every other label character becomes
// '_'; for example, "32-bit" gives "32_bit".
INSTANTIATE_TEST_SUITE_P(Texts, Superblock, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<SuperblockCase>& info) {
                             std::string label;
                             for (const char* p = info.param.label; *p != '\0'; ++p) {
                                 // The cast keeps std::isalnum defined for bytes above 127.
                                 label += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return label;
                         });

}  // namespace
