// The configuration text and the configuration file.
#include <gtest/gtest.h>
#include <testing/test_names.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lambda/config.h"
#include "test_support.h"

namespace {

// One text the parser must accept, with the file, step flag and order it must yield; rows that
// leave out step_by_step or order expect false and NORMAL.
struct GoodConfig {
    const char* text;
    const char* file;
    bool step_by_step;
    reduction_order_t order;
};

// Row 3 shows that comments, blank lines, blanks around keys and values, a trailing "\r" and tabs
// are skipped, and that only the first '=' splits a line, so the value keeps "/tmp/x = y" whole.
// Row 2 keeps the inner blank of "a b.lambda". Row 4 shows that a commented-out second file line
// is not a duplicate. Row 5 ends without a newline.
constexpr std::array<GoodConfig, 5> GOOD_CONFIGS{{
    {"file = a.lambda\n", "a.lambda", false, NORMAL},
    {"file=a b.lambda\nstep_by_step=true\norder=applicative", "a b.lambda", true, APPLICATIVE},
    {"# comment\n\n  order = normal  \r\n\tfile = /tmp/x = y\nstep_by_step = false\n", "/tmp/x = y",
     false, NORMAL},
    {"step_by_step = true\nfile = p\n# file = q\n", "p", true, NORMAL},
    {"order = applicative\nfile = p", "p", false, APPLICATIVE},
}};

// Shows a failing case by its configuration text alone, passed through lambda_test::printable.
void PrintTo(const GoodConfig& c, std::ostream* out) {
    *out << lambda_test::printable(c.text);
}

class GoodConfigTest : public testing::TestWithParam<GoodConfig> {};

TEST_P(GoodConfigTest, ReadsEveryKey) {
    const GoodConfig& c = GetParam();
    ConfigValues values;
    ConfigError failure{};
    // The text goes in with an explicit length, and on refusal the parser's message is shown next
    // to the failed assertion.
    ASSERT_TRUE(parse_config_text(c.text, std::strlen(c.text), &values, &failure))
        << failure.message;
    EXPECT_STREQ(values.file, c.file);
    EXPECT_EQ(values.step_by_step_reduction, c.step_by_step);
    EXPECT_EQ(values.reduction_order, c.order);
}

INSTANTIATE_TEST_SUITE_P(Texts, GoodConfigTest, testing::ValuesIn(GOOD_CONFIGS),
                         testkit::NumberedPrintedName());

// A text that must be refused, the line the error must point at (0 when the fault is about the
// text as a whole, such as having no file line) and a piece the message must contain.
struct BadConfig {
    const char* text;
    int line;
    const char* message;
};

constexpr std::array<BadConfig, 9> BAD_CONFIGS{{
    {"", 0, "no 'file = PATH' line"},
    {"order = normal\n", 0, "no 'file = PATH' line"},
    {"file = a\nnonsense\n", 2, "expected KEY = VALUE"},
    {"file =\n", 1, "'file' needs a path"},
    {"file = a\nfile = b\n", 2, "'file' is given twice"},
    {"file = a\nstep_by_step = yes\n", 2, "'step_by_step' must be true or false"},
    {"file = a\n\norder = lazy\n", 3, "'order' must be normal or applicative"},
    {"colour = blue\nfile = a\n", 1, "unknown key 'colour'"},
    {"order = normal\norder = normal\nfile = a", 2, "'order' is given twice"},
}};

void PrintTo(const BadConfig& c, std::ostream* out) {
    *out << lambda_test::printable(c.text);
}

class BadConfigTest : public testing::TestWithParam<BadConfig> {};

TEST_P(BadConfigTest, SaysWhichLineAndWhy) {
    const BadConfig& c = GetParam();
    ConfigValues values;
    ConfigError failure{};
    EXPECT_FALSE(parse_config_text(c.text, std::strlen(c.text), &values, &failure));
    EXPECT_EQ(failure.line, c.line);
    // Only a substring is required, so the message may carry more text around the expected reason.
    EXPECT_NE(std::string(failure.message).find(c.message), std::string::npos) << failure.message;
}

// Named by the reason each text is refused for.
INSTANTIATE_TEST_SUITE_P(Texts, BadConfigTest, testing::ValuesIn(BAD_CONFIGS),
                         [](const testing::TestParamInfo<BadConfig>& info) {
                             // The index keeps the two "no 'file = PATH' line" cases apart, since
                             // their messages alone would give them the same name.
                             return testkit::test_name(info.param.message) + "_" +
                                    std::to_string(info.index);
                         });

// Exactly CONFIG_PATH_MAX path characters are accepted and one more is refused. A zero byte inside
// the text is refused even though the length covers it.
TEST(ConfigTest, RefusesOverlongPathsAndZeroBytes) {
    const std::string long_path = "file = " + std::string(CONFIG_PATH_MAX + 1, 'p');
    ConfigValues values;
    ConfigError failure{};
    EXPECT_FALSE(parse_config_text(long_path.data(), long_path.size(), &values, &failure));
    const std::string longest = "file = " + std::string(CONFIG_PATH_MAX, 'p');
    EXPECT_TRUE(parse_config_text(longest.data(), longest.size(), &values, &failure));
    // The length 10 is given explicitly so that the string keeps the zero byte; built from the
    // literal alone it would stop at "file = a".
    const std::string zero("file = a\0b", 10);
    EXPECT_FALSE(parse_config_text(zero.data(), zero.size(), &values, &failure));
}

// Runs in a fresh directory of its own and goes back afterwards.
class ConfigFileTest : public testing::Test {
protected:
    // get_config_from_file looks for "config" in the current directory, so each test moves into a
    // new directory from mkdtemp. mkdtemp fills in the X's in place, which is why the pattern is a
    // writable array.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/lambda_config_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        std::filesystem::current_path(directory_);
    }
    void TearDown() override {
        // Moving back first means remove_all never deletes the directory the process is standing
        // in.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(directory_);
    }
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the code under test reads it.
    static void write(const char* path, const std::string& text) { std::ofstream(path) << text; }

    std::filesystem::path previous_;
    std::filesystem::path directory_;
};

TEST_F(ConfigFileTest, OpensTheProgramItNames) {
    write("config", "file = prog.lambda\nstep_by_step = true\norder = applicative\n");
    write("prog.lambda", "a b");
    // The returned Options hold the program file already opened for reading; the test closes it.
    const Options options = get_config_from_file();
    ASSERT_NE(options.file, nullptr);
    // The buffer is zeroed and at most 7 bytes are read, so a terminator is left for EXPECT_STREQ.
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, options.file), 3u);
    EXPECT_STREQ(text, "a b");
    std::fclose(options.file);
    EXPECT_TRUE(options.step_by_step_reduction);
    EXPECT_EQ(options.reduction_order, APPLICATIVE);
}

TEST_F(ConfigFileTest, AMissingProgramGivesNoStream) {
    write("config", "file = missing.lambda\n");
    // A config that names a file which does not exist is not fatal here; the stream simply comes
    // back null.
    EXPECT_EQ(get_config_from_file().file, nullptr);
}

TEST_F(ConfigFileTest, MalformedFileEndsTheProgram) {
    write("config", "file = a\nspeed = 3\n");
    // EXPECT_EXIT runs the call in a child process and matches the pattern against its standard
    // error, so the parent keeps running after the exit.
    EXPECT_EXIT(get_config_from_file(), testing::ExitedWithCode(LAMBDA_ERROR_STATUS),
                "ERROR: configuration file \"config\", line 2: unknown key 'speed'");
}

TEST_F(ConfigFileTest, MissingFileEndsTheProgram) {
    // The new directory has no "config" at all.
    EXPECT_EXIT(get_config_from_file(), testing::ExitedWithCode(LAMBDA_ERROR_STATUS),
                "ERROR: cannot open the configuration file \"config\"");
}

}  // namespace
