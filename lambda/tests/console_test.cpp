// Runs the real `main` with scripted standard input in a fresh working
// directory and checks the whole dialogue, the files it leaves and how it ends.
#include <gtest/gtest.h>
#include <testing/program_runner.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The program's own texts.
const std::string STEP_QUESTION = "Choose: \n[1] Normal reduction\n[2] Step by step reduction\n";
const std::string ORDER_QUESTION = "Choose: \n[1] Normal order\n[2] Applicative Order\n";
const std::string INPUT_QUESTION = "Choose your option:\n[1] Write input\n[2] File input\n";
const std::string INVALID_INPUT = "Invalid input. Try again\n";
const std::string EXPRESSION_PROMPT = "Enter the lambda expression: ";
const std::string PATH_PROMPT = "Enter the file path for your expression: ";
// Printed only in step-by-step runs: a newline, "TYPECHECKING" and 62 dashes, then the line
// announcing that reduction follows.
const std::string TYPECHECK_BANNERS = "\nTYPECHECKING " + std::string(62, '-') +
                                      "\n"
                                      "TYPECHECKING DONE! PROCEEDING TO REDUCE.\n";
// Only the prefix is fixed; a source file, line and function follow it, checked by the last test.
const std::string NULL_STREAM_ERROR = "ERROR: Null pointer encountered at ";

// What the program prints after the dialogue: the parsed tree, then (when
// step by step) the banners and each step, then the result.
std::string evaluation(const std::string& parsed, const std::string& reduced,
                       const std::vector<std::string>& steps = {}, bool verbose = false) {
    // For example, evaluation("x", "x") gives "\nPARSED AST: \nx\n\nReduced ast:\nx\n". Steps are
    // numbered from 1 and appear only when verbose is set, so steps passed without verbose are
    // ignored.
    std::string text = "\nPARSED AST: \n" + parsed + "\n";
    if (verbose) {
        text += TYPECHECK_BANNERS;
        for (size_t i = 0; i < steps.size(); ++i) {
            text += "step " + std::to_string(i + 1) + ": " + steps[i] + "\n";
        }
    }
    return text + "\nReduced ast:\n" + reduced + "\n";
}

// A run ended by a signal leaves exit_code empty, so comparing it with any code fails.
struct Finished {
    std::optional<int> exit_code;  // set when the program exited
    int signal = 0;                // set when a signal ended it
    std::string out;
    std::string err;
};

std::string read_file(const fs::path& path) {
    // Binary mode keeps bytes as written, so the exact contents and any lack of a final newline
    // can be compared.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ConsoleTest : public testing::Test {
protected:
    // The program runs inside scratch_/work, so everything it creates there (such as
    // tmp/expr.lambda) goes when scratch_ is removed. The test process itself never changes
    // directory.
    void SetUp() override {
        char pattern[] = "/tmp/lambda_console_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        work_ = scratch_ / "work";
        fs::create_directory(work_);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // Runs main in the work directory with `input` as its standard input.
    Finished run(const std::string& input) {
        // The child gets work_ as its directory and the text as its standard input. Only a status
        // of zero or more is taken as an exit code.
        testkit::Command command{LAMBDA_MAIN_PATH};
        command.directory = work_;
        command.input = input;
        const testkit::Result result = testkit::run(command);
        Finished finished;
        if (result.status >= 0) finished.exit_code = result.status;
        finished.signal = result.signal;
        finished.out = result.out;
        finished.err = result.err;
        return finished;
    }

    fs::path scratch_;
    fs::path work_;
};

// ---- whole dialogues that end with a reduced term --------------------------

struct Dialogue {
    // One full run of the program: files to create first (paths may contain subdirectories),
    // everything typed on standard input, and the exact standard output expected.
    const char* name;
    std::vector<std::pair<std::string, std::string>>
        files;  // written into the work directory first
    std::string input;
    std::string expected_out;
};

void PrintTo(const Dialogue& dialogue, std::ostream* out) {
    *out << dialogue.name;
}

class DialogueTest : public ConsoleTest, public testing::WithParamInterface<Dialogue> {};

// K applied to a and b: normal order takes two steps, "(\y. a) b" and then "a".
const std::string SELECT_FIRST = "(\\x. \\y. x) a b";

// Answers are read line by line. A step answer of 7 counts as normal reduction. The order question
// is asked again after 3, "none" or -2 with no message, while a wrong input choice prints
// INVALID_INPUT first. Blank lines before a number are skipped, and text after a number is
// dropped. When a config file is present nothing is asked, so the input stays empty.
const std::vector<Dialogue> DIALOGUES = {
    {"TypedExpression",
     {},
     "1\n1\n1\n" + SELECT_FIRST + "\n",
     STEP_QUESTION + ORDER_QUESTION + INPUT_QUESTION + EXPRESSION_PROMPT +
         evaluation(SELECT_FIRST, "a")},
    {"StepAnswerSevenMeansNormalReduction",
     {},
     "7\n1\n1\nx\n",
     STEP_QUESTION + ORDER_QUESTION + INPUT_QUESTION + EXPRESSION_PROMPT + evaluation("x", "x")},
    {"OrderAskedAgainUntilOneOrTwo",
     {},
     "1\n3\n1\n1\nx\n",
     STEP_QUESTION + ORDER_QUESTION + ORDER_QUESTION + INPUT_QUESTION + EXPRESSION_PROMPT +
         evaluation("x", "x")},
    {"OrderAskedAgainAfterText",
     {},
     "1\nnone\n-2\n2\n1\nx\n",
     STEP_QUESTION + ORDER_QUESTION + ORDER_QUESTION + ORDER_QUESTION + INPUT_QUESTION +
         EXPRESSION_PROMPT + evaluation("x", "x")},
    {"InvalidInputChoiceThenFile",
     {{"prog.lambda", "I = \\x. x;\nI b"}},
     "1\n1\n3\n2\nprog.lambda\n",
     STEP_QUESTION + ORDER_QUESTION + INPUT_QUESTION + INVALID_INPUT + INPUT_QUESTION +
         PATH_PROMPT + evaluation("I = \\x. x;\nI b", "b")},
    {"BlankLinesBeforeNumbersAreSkipped",
     {},
     "\n\n1\n\n  \n1\n\n\n1\nx\n",
     STEP_QUESTION + ORDER_QUESTION + INPUT_QUESTION + EXPRESSION_PROMPT + evaluation("x", "x")},
    {"LettersAfterTheNumberAreDropped",
     {},
     "2abc\n1 and more\n1\n" + SELECT_FIRST + "\n",
     STEP_QUESTION + ORDER_QUESTION + INPUT_QUESTION + EXPRESSION_PROMPT +
         evaluation(SELECT_FIRST, "a", {"(\\y. a) b", "a"}, true)},
    {"ApplicativeOrderStepByStep",
     {},
     "2\n2\n1\n(\\x. y) ((\\z. z) w)\n",
     STEP_QUESTION + ORDER_QUESTION + INPUT_QUESTION + EXPRESSION_PROMPT +
         evaluation("(\\x. y) ((\\z. z) w)", "y", {"(\\x. y) w", "y"}, true)},
    {"ConfigFileMeansNoQuestions",
     {{"config", "file = prog.lambda\nstep_by_step = false\norder = normal\n"},
      {"prog.lambda", SELECT_FIRST}},
     "",
     evaluation(SELECT_FIRST, "a")},
    {"ConfigFileStepByStep",
     {{"config", "file = sub/prog.lambda\nstep_by_step = true\n"},
      {"sub/prog.lambda", "(\\x. x) z"}},
     "",
     evaluation("(\\x. x) z", "z", {"z"}, true)},
};

TEST_P(DialogueTest, PrintsTheWholeDialogueAndEndsWithStatusOne) {
    const Dialogue& d = GetParam();
    for (const auto& [name, text] : d.files) {
        // Parent directories are made first so that names like "sub/prog.lambda" can be written.
        fs::create_directories((work_ / name).parent_path());
        write_file(work_ / name, text);
    }
    const Finished finished = run(d.input);
    EXPECT_EQ(finished.out, d.expected_out);
    // Even a run that reaches a result ends with status 1; standard error is shown when it does
    // not.
    EXPECT_EQ(finished.exit_code, 1) << finished.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, DialogueTest, testing::ValuesIn(DIALOGUES),
                         [](const testing::TestParamInfo<Dialogue>& info) {
                             return info.param.name;
                         });

TEST_F(ConsoleTest, TypedExpressionIsHandedOverWithoutItsNewline) {
    // A typed expression is written to tmp/expr.lambda under the work directory, without its
    // newline, before it is read back. The free names a and b draw a warning on standard error but
    // do not stop the run.
    const Finished finished = run("1\n1\n1\n" + SELECT_FIRST + "\n");
    EXPECT_EQ(finished.exit_code, 1);
    EXPECT_EQ(read_file(work_ / "tmp/expr.lambda"), SELECT_FIRST);
    EXPECT_EQ(finished.err, "warning: free variables not bound by any definition: a, b\n");
}

TEST_F(ConsoleTest, ShippedExamplesRunWithoutQuestions) {
    // The example config and program are copied in, and the shipped config is expected to answer
    // every question, since the input is empty. Two plus three in Church numerals prints as five
    // applications of f.
    const fs::path examples = LAMBDA_EXAMPLES_DIR;
    fs::copy_file(examples / "config", work_ / "config");
    fs::copy_file(examples / "church.lambda", work_ / "church.lambda");
    const Finished finished = run("");
    EXPECT_EQ(finished.exit_code, 1) << finished.err;
    EXPECT_EQ(finished.out, evaluation("TWO = \\f. \\x. f (f x);\n"
                                       "THREE = \\f. \\x. f (f (f x));\n"
                                       "PLUS = \\m. \\n. \\f. \\x. m f (n f x);\n"
                                       "PLUS TWO THREE",
                                       "\\f. \\x. f (f (f (f (f x))))"));
}

TEST_F(ConsoleTest, OnlyTheFirstThousandCharactersOfALineAreRead) {
    std::string expression = "f";
    // The expression is 'f' followed by " x" pairs until it reaches 1501 characters. Position 999
    // falls on the blank of the 500th pair, so the first 1000 characters end with that blank.
    while (expression.size() < 1500) {
        expression += " x";
    }
    const Finished finished = run("1\n1\n1\n" + expression + "\n");
    // Only 1000 characters of the line are kept; the remaining 501 never reach the expression
    // file.
    const std::string kept = expression.substr(0, 1000);
    EXPECT_EQ(read_file(work_ / "tmp/expr.lambda"), kept);
    EXPECT_EQ(finished.exit_code, 1);
    // The kept text ends with a blank, which the printed term does not have.
    const std::string printed = kept.substr(0, kept.find_last_not_of(' ') + 1);
    EXPECT_NE(finished.out.find("\nReduced ast:\n" + printed + "\n"), std::string::npos);
}

// ---- runs that end early ----------------------------------------------------

struct EarlyEnd {
    // Like Dialogue, plus how the run must end. error_start must begin standard error and
    // error_contains must appear in it somewhere; an empty error_contains always matches.
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string input;
    std::string expected_out;
    int exit_code;  // -1: ended by SIGABRT
    std::string error_start;
    std::string error_contains;
};

void PrintTo(const EarlyEnd& run, std::ostream* out) {
    *out << run.name;
}

class EarlyEndTest : public ConsoleTest, public testing::WithParamInterface<EarlyEnd> {};

const std::string ASKED_ALL = STEP_QUESTION + ORDER_QUESTION + INPUT_QUESTION;

// A missing expression file, whether typed or named by the config, ends in SIGABRT with the
// null-stream message from main. Every other early end exits with status 2. In "1\n1\n\n\n" the
// blank lines are skipped and the input then ends. A regular file named "tmp" blocks the tmp
// directory that the hand-over needs. In the diverging case, applicative order keeps reducing the
// argument until the 100000-step limit, after the parsed tree has already been printed.
const std::vector<EarlyEnd> EARLY_ENDS = {
    {"MissingExpressionFile",
     {},
     "1\n1\n2\nnope.lambda\n",
     ASKED_ALL + PATH_PROMPT,
     -1,
     NULL_STREAM_ERROR,
     " in main\n"},
    {"ConfigNamesMissingFile",
     {{"config", "file = nope.lambda\n"}},
     "",
     "",
     -1,
     NULL_STREAM_ERROR,
     " in main\n"},
    {"MalformedConfig",
     {{"config", "file = a\nspeed = 3\n"}},
     "",
     "",
     2,
     "ERROR: configuration file \"config\", line 2: unknown key 'speed'",
     ""},
    {"EndOfInputAtStepQuestion",
     {},
     "",
     STEP_QUESTION,
     2,
     "ERROR: failed to read the reduction step option.",
     ""},
    {"EndOfInputAtOrderQuestion",
     {},
     "1\n",
     STEP_QUESTION + ORDER_QUESTION,
     2,
     "ERROR: failed to read the reduction order.",
     ""},
    {"EndOfInputAfterWrongOrders",
     {},
     "1\n5\nabc",
     STEP_QUESTION + ORDER_QUESTION + ORDER_QUESTION + ORDER_QUESTION,
     2,
     "ERROR: failed to read the reduction order.",
     ""},
    {"EndOfInputAtInputQuestion",
     {},
     "1\n1\n\n\n",
     ASKED_ALL,
     2,
     "ERROR: failed to read the input option.",
     ""},
    {"EndOfInputAtExpression",
     {},
     "1\n1\n1\n",
     ASKED_ALL + EXPRESSION_PROMPT,
     2,
     "ERROR: failed to read the lambda expression.",
     " in get_str_input)"},
    {"EndOfInputAtPath",
     {},
     "1\n1\n2\n",
     ASKED_ALL + PATH_PROMPT,
     2,
     "ERROR: failed to read file path.",
     " in get_str_input)"},
    {"SyntaxError",
     {},
     "1\n1\n1\n(x\n",
     ASKED_ALL + EXPRESSION_PROMPT,
     2,
     "ERROR: syntax error at line 1, column 3: the '(' at line 1, column 1 is never closed",
     ""},
    {"HandOverDirectoryBlocked",
     {{"tmp", "a file where the directory should be"}},
     "1\n1\n1\nx\n",
     ASKED_ALL + EXPRESSION_PROMPT,
     2,
     "ERROR: cannot create tmp/expr.lambda: Not a directory",
     ""},
    {"ApplicativeOrderDiverges",
     {},
     "1\n2\n1\n(\\x. y) ((\\x. x x) (\\x. x x))\n",
     ASKED_ALL + EXPRESSION_PROMPT + "\nPARSED AST: \n(\\x. y) ((\\x. x x) (\\x. x x))\n",
     2,
     "warning: free variable not bound by any definition: y\n"
     "ERROR: reduction stopped after 100000 steps without reaching a normal form",
     "(normal order finds one whenever it exists)"},
};

TEST_P(EarlyEndTest, EndsWithTheRightMessageAndStatus) {
    const EarlyEnd& e = GetParam();
    for (const auto& [name, text] : e.files) {
        // Unlike the dialogues, no parent directories are made, so every file here sits directly
        // in the work directory.
        write_file(work_ / name, text);
    }
    const Finished finished = run(e.input);
    EXPECT_EQ(finished.out, e.expected_out);
    // A negative code in the table means the run must have been killed by SIGABRT and have no exit
    // code.
    if (e.exit_code < 0) {
        EXPECT_EQ(finished.signal, SIGABRT);
        EXPECT_FALSE(finished.exit_code.has_value());
    } else {
        EXPECT_EQ(finished.exit_code, e.exit_code);
    }
    EXPECT_TRUE(finished.err.starts_with(e.error_start)) << finished.err;
    EXPECT_NE(finished.err.find(e.error_contains), std::string::npos) << finished.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, EarlyEndTest, testing::ValuesIn(EARLY_ENDS),
                         [](const testing::TestParamInfo<EarlyEnd>& info) {
                             return info.param.name;
                         });

TEST_F(ConsoleTest, NullStreamErrorNamesTheFileAndLineOfTheCheck) {
    const Finished finished = run("1\n1\n2\nnope.lambda\n");
    // "ERROR: Null pointer encountered at <file>:<line> in main\n"
    ASSERT_TRUE(finished.err.starts_with(NULL_STREAM_ERROR)) << finished.err;
    const std::string place = finished.err.substr(NULL_STREAM_ERROR.size());
    const size_t colon = place.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    // The file by its path in the repository, never the build machine's.
    EXPECT_EQ(place.substr(0, colon), "lambda/bin/main.cpp") << place;
    EXPECT_TRUE(place.ends_with(" in main\n")) << place;

    // The line named is the one that checks the stream.
    std::ifstream source(std::string(REPOSITORY_DIR) + "/" + place.substr(0, colon));
    ASSERT_TRUE(source.is_open()) << place;
    // std::stoi reads the leading digits and stops at " in main".
    const int named_line = std::stoi(place.substr(colon + 1));
    std::string line;
    // The empty loop reads lines until it reaches the named line, leaving that line in `line` (or
    // the last line read if the file is shorter).
    for (int number = 1; number <= named_line && std::getline(source, line); ++number) {
    }
    // The named line must be the one that tests options.file, so the reported place points at the
    // null check itself.
    EXPECT_NE(line.find("options.file"), std::string::npos) << place << line;
}

}  // namespace
