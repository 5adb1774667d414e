// Console tests of plumex-tool: each runs the built program through the
// shell in a temporary directory and looks at its exit status and at what it
// wrote on standard output and standard error.
#include <gtest/gtest.h>
#include <plumex/lib.h>
#include <testing/program_runner.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tool_contract.h"

namespace {

namespace fs = std::filesystem;
using console_test::ToolContract;

// The tool's path, wrapped in single quotes so that the shell command lines built below take it as
// one word even if it holds spaces.
const std::string TOOL = std::string("'") + PLUMEX_TOOL + "'";

// The stack limit (KiB) under which the deep-document cases run: far too
// small for a walk that recurses once per level.
constexpr int SMALL_STACK_KIB = 1024;

// At 10^6 levels, deep_document is 7,000,001 bytes.
constexpr std::size_t DEEP_LEVELS = 1'000'000;

// The sample document of the check program: 399 bytes, 15 lines.
const std::string SAMPLE =
    "<programmer>\n    <name>Tovan Merel</name>\n    <languages>\n    <language>C</language>\n"
    "    <language>C++</language>\n    <language>Python</language>\n    <language>Ruby</language>\n"
    "    <language>Objective C</language>\n    <language>Java</language>\n"
    "    <language>Javascript</language>\n    <language>Lua</language>\n    "
    "<language>C#</language>\n"
    "    <language>PHP</language>\n    </languages>\n    </programmer>";

// Two books (the first with two authors, A and B) and a magazine, each with a title. GET_CASES
// select from it by name, index and wildcard.
const std::string CATALOG =
    "<catalog>\n"
    "  <book><title>First</title><author>A</author><author>B</author></book>\n"
    "  <book><title>Second</title><author>C</author></book>\n"
    "  <magazine><title>Monthly</title></magazine>\n"
    "</catalog>\n";

// status is the exit code, or 128 plus the signal number when a signal ended the process, as a
// shell reports it. The -1 remains only if nothing set it.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Nests `levels` `<a>` elements around one text byte. Each opening tag takes 3 bytes and each
// closing tag 4, plus the "x", so the reserve of levels * 7 + 1 is the exact size.
std::string deep_document(std::size_t levels) {
    std::string text;
    text.reserve(levels * 7 + 1);
    for (std::size_t i = 0; i < levels; ++i) text += "<a>";
    text += "x";
    for (std::size_t i = 0; i < levels; ++i) text += "</a>";
    return text;
}

// A document of `items` leaves, one per line, between `<root>` and `</root>`.
std::string large_document(std::size_t items) {
    std::string text = "<root>\n";
    for (std::size_t i = 0; i < items; ++i)
        text += "  <item>value " + std::to_string(i) + "</item>\n";
    text += "</root>\n";
    return text;
}

// Counts line feeds, so a last line without one is not counted: SAMPLE's 15 lines count as 14.
std::size_t count_lines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ToolTest : public ::testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX of the buffer in place, so afterwards the string holds
    // the created directory's name. A failure ends the test before any helper uses dir_.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "plumex-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        // locked.xml gets its owner permissions back before the tree is removed. Error codes are
        // ignored, so a test that made no such file, or any failure to remove, does not fail
        // teardown.
        fs::permissions(dir_ / "locked.xml", fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    // Writes `content` to `name` in the temporary directory.
    void write(const std::string& name, std::string_view content) {
        // Binary mode writes the bytes unchanged, NULs and control bytes included, since the cases
        // depend on exact byte positions.
        std::ofstream file(dir_ / name, std::ios::binary);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        // An ASSERT in this helper ends only the helper; the calling test carries on, marked as
        // failed.
        ASSERT_TRUE(file.good()) << name;
    }

    // Reads a file from the temporary directory as bytes, as the tool or a shell redirect left it.
    std::string read(const std::string& name) const {
        std::ifstream file(dir_ / name, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

    // Runs the shell command line `command` in the temporary directory,
    // with standard input from /dev/null unless it says otherwise.
    Result shell(const std::string& command) {
        // The command runs under /bin/sh -c, so redirections, pipes, ulimit and background jobs in
        // `command` all work. The status returned is the shell's own.
        testkit::Command line{"/bin/sh", {"-c", command}};
        line.directory = dir_;
        const testkit::Result run = testkit::run(line);
        Result result;
        // 128 plus the signal, the way a shell reports it: a process ended by SIGPIPE (13) shows
        // as 141.
        result.status = run.signal != 0 ? 128 + run.signal : run.status;
        result.out = run.out;
        result.err = run.err;
        return result;
    }

    // Runs the tool with `arguments` (shell syntax).
    Result tool(const std::string& arguments) { return shell(TOOL + " " + arguments); }

    // Runs the tool's command with `--subset`, reading the library's compact
    // form: `arguments` starts with the command's name.
    Result subset(const std::string& arguments) {
        // Inserts " --subset" after the command's name. "check bad.xml" becomes "check --subset
        // bad.xml", "check - < bad.xml" becomes "check --subset - < bad.xml", and "stats", which
        // has no space, becomes "stats --subset".
        const std::size_t space = arguments.find(' ');
        return tool(arguments.substr(0, space) + " --subset" +
                    (space == std::string::npos ? "" : arguments.substr(space)));
    }

    // SetUp gives each test a fresh directory. Every command runs in it, so the relative file
    // names in the cases resolve there.
    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Help and usage errors

struct UsageCase {
    // The whole argument string in shell syntax; quotes in it reach the tool as the shell parses
    // them.
    const char* arguments;
    int status;
    const char* in_output;  // on standard output for help, standard error for errors
};

// Help exits 0 and writes to standard output. Every usage error, including a bad --indent value or
// a malformed get PATH, exits 2. Each entry is matched as a substring, so the longer entries pin
// down the full usage text and its line breaks.
constexpr UsageCase USAGE_CASES[] = {
    {"--help", 0, "Commands:"},
    {"check --help", 0, "FILE:LINE:COLUMN"},
    {"print --help", 0, "--indent"},
    {"get --help", 0, "catalog/book[2]/title"},
    {"stats --help", 0, "parse speed"},
    {"", 2,
     "no command given\nusage: plumex-tool COMMAND [options] ARGS\n       plumex-tool --help | "
     "--version\nRun 'plumex-tool --help'"},
    {"frobnicate doc.xml", 2,
     "plumex-tool: unknown command 'frobnicate'\nusage: plumex-tool COMMAND [options] ARGS\n"
     "       plumex-tool --help | --version\nRun 'plumex-tool --help' for more.\n"},
    {"--frob check doc.xml", 2, "usage: plumex-tool"},
    {"check", 2,
     "usage: plumex-tool check FILE...|- [--subset]\nRun 'plumex-tool check --help' for more."},
    {"print", 2, "usage: plumex-tool print FILE|- [--indent N]"},
    {"print doc.xml other.xml", 2, "usage: plumex-tool print"},
    {"print --indent many doc.xml", 2, "usage: plumex-tool print"},
    {"print --indent 17 doc.xml", 2, "usage: plumex-tool print"},
    {"print --indent -1 doc.xml", 2, "usage: plumex-tool print"},
    {"get doc.xml", 2, "usage: plumex-tool get PATH FILE|-"},
    {"get 'catalog//title' doc.xml", 2, "bad PATH: empty step"},
    {"get '' doc.xml", 2, "bad PATH: empty step"},
    {"get 'catalog/book[0]' doc.xml", 2, "bad PATH: index"},
    {"get 'catalog/book[two]' doc.xml", 2, "bad PATH: index"},
    {"get 'catalog/book]' doc.xml", 2, "bad PATH: unbalanced"},
    {"get 'catalog/book[' doc.xml", 2, "bad PATH: unbalanced '[' in step 'book['"},
    {"get 'catalog/book[1' doc.xml", 2, "bad PATH: unbalanced '['"},
    {"get 'catalog/bo]ok[1]' doc.xml", 2, "bad PATH: unbalanced ']'"},
    {"stats", 2, "usage: plumex-tool stats FILE|-"},
};

// doc.xml exists so that each error comes from the arguments themselves and not from a missing
// file.
TEST_F(ToolTest, HelpAndUsageErrors) {
    write("doc.xml", CATALOG);
    for (const UsageCase& c : USAGE_CASES) {
        SCOPED_TRACE(c.arguments);
        const Result result = tool(c.arguments);
        EXPECT_EQ(result.status, c.status);
        if (c.status == 0) {
            EXPECT_NE(result.out.find(c.in_output), std::string::npos) << result.out;
            // Every help text must also state the exit status.
            EXPECT_NE(result.out.find("Exit status: 0 when the work is done"), std::string::npos)
                << result.out;
            EXPECT_EQ(result.err, "");
        } else {
            // An error must leave standard output empty.
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find(c.in_output), std::string::npos) << result.err;
        }
    }
}

// ---------------------------------------------------------------------------
// check

struct CheckCase {
    const char* name;
    std::string_view document;
    const char* report;  // after "bad.xml:"
};

// LINE:COLUMN is the last byte the parser read: for a token-order error the
// last byte of the offending token (a text run keeps its trailing line feed),
// for a mismatch the closing tag's name, for a missing root the end.
const CheckCase CHECK_CASES[] = {
    {"no content", "<a></a>",
     "1:5: Parser error at byte position 5 (state State4, token BeginCloseTag)"},
    {"no content, next line", "<a>\n</a>",
     "2:2: Parser error at byte position 6 (state State4, token BeginCloseTag)"},
    {"text alone", "hello", "1:5: Parser error at byte position 5 (state State1, token Text)"},
    {"text after a child", "<r>\n<p>1</p>\ntail\n</r>",
     "3:5: Parser error at byte position 18 (state State8, token Text)"},
    {"stray >", "<a>x</a>>", "1:9: Parser error at byte position 9 (state State8, token EndTag)"},
    {"mismatch", "<a>\n  x\n</b>\n", "3:3: Mismatched closing tag: expected </a> got </b>"},
    {"underflow", "<a>x</a></a>", "1:12: tag stack underflow while finishing element"},
    {"empty", "", "1:1: No root element found"},
    {"blank lines", "\n\n  \n", "3:3: No root element found"},
    {"never closed", "<a>x", "1:4: No root element found"},
    {"control bytes shown escaped", "<a\x1b[31m>x</b>",
     "1:12: Mismatched closing tag: expected </a\\x1b[31m> got </b>"},
};

TEST_F(ToolTest, CheckReportsEachErrorAtItsLineAndColumn) {
    for (const CheckCase& c : CHECK_CASES) {
        SCOPED_TRACE(c.name);
        write("bad.xml", c.document);
        const Result result = subset("check bad.xml");
        // A rejected document gives status 1 and a single line on standard error.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("plumex-tool: bad.xml:") + c.report + "\n");

        const Result piped = subset("check - < bad.xml");
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, std::string("plumex-tool: standard input:") + c.report + "\n");
    }
}

TEST_F(ToolTest, CheckPassesQuietlyOnGoodDocuments) {
    write("sample.xml", SAMPLE);
    write("catalog.xml", CATALOG);
    // Named files and standard input mix in one run, and a run that succeeds prints nothing at
    // all.
    const Result result = tool("check sample.xml catalog.xml - < catalog.xml");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// Reports follow argument order, and a read failure does not stop the files after it. good.xml,
// named twice, adds nothing. One failure is enough for status 1. In bad2.xml, "<a>x</b>", the
// closing name is byte 6, column 7.
TEST_F(ToolTest, CheckReportsEveryFailingFileAndGoesOn) {
    write("good.xml", SAMPLE);
    write("bad1.xml", "<a></a>");
    write("bad2.xml", "<a>x</b>");
    fs::create_directory(dir_ / "folder");
    const Result result = subset("check good.xml bad1.xml missing.xml folder bad2.xml good.xml");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "plumex-tool: bad1.xml:1:5: Parser error at byte position 5 (state State4, token "
              "BeginCloseTag)\n"
              "plumex-tool: missing.xml: cannot read: No such file or directory\n"
              "plumex-tool: folder: cannot read: Is a directory\n"
              "plumex-tool: bad2.xml:1:7: Mismatched closing tag: expected </a> got </b>\n");
}

// ---------------------------------------------------------------------------
// Inputs that cannot be read, for every command

TEST_F(ToolTest, EveryCommandReportsAnInputItCannotRead) {
    // A directory named as input, and the same directory given as standard input through the
    // shell's redirect, must both fail as a read with "Is a directory".
    fs::create_directory(dir_ / "folder");
    write("locked.xml", SAMPLE);
    // With no permissions the file opens for nobody but root, which the check below guards
    // against.
    fs::permissions(dir_ / "locked.xml", fs::perms::none);
    // Root reads any file whatever its permissions.
    const bool can_lock = ::geteuid() != 0;

    struct Input {
        const char* argument;
        const char* reason;
    };
    const Input inputs[] = {
        {"missing.xml", "missing.xml: cannot read: No such file or directory"},
        {"folder", "folder: cannot read: Is a directory"},
        {"- < folder", "standard input: cannot read: Is a directory"},
        {"locked.xml", "locked.xml: cannot read: Permission denied"},
    };
    // get needs a PATH before the file, which is why its entry carries one. Each command must
    // report every unreadable input the same way: exit 1 and nothing on standard output.
    for (const char* command : {"check", "print", "get programmer/name", "stats"}) {
        for (const Input& input : inputs) {
            if (!can_lock && std::string_view(input.argument) == "locked.xml") continue;
            SCOPED_TRACE(std::string(command) + " " + input.argument);
            const Result result = tool(std::string(command) + " " + input.argument);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, std::string("plumex-tool: ") + input.reason + "\n");
        }
    }
}

// An empty file passes the read and then fails as a document, at 1:1, in every command.
TEST_F(ToolTest, EveryCommandReportsAnEmptyDocument) {
    write("empty.xml", "");
    for (const char* command : {"check", "print", "get a", "stats"}) {
        SCOPED_TRACE(command);
        const Result result = subset(std::string(command) + " empty.xml");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "plumex-tool: empty.xml:1:1: No root element found\n");
    }
}

// ---------------------------------------------------------------------------
// Hostile and large inputs

// Random bytes, and a tag name as long as a document: one readable, bounded
// line of diagnosis each, and no terminal control bytes from the input.
TEST_F(ToolTest, BinaryGarbageGetsOneBoundedPrintableLine) {
    // A fixed seed gives the same 64 KiB of bytes on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::string garbage(1 << 16, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random());
    write("garbage.xml", garbage);
    // A 1 MiB tag name with a control byte before its `>`, followed by a mismatched closing tag.
    // The report must stay under 1200 bytes even though the name it quotes is far longer.
    std::string long_name = "<" + std::string(1 << 20, 'n') + "\x07>x</b>";
    write("long.xml", long_name);
    // The explicit length keeps the NUL byte inside the string; a plain literal would stop at it.
    std::string nul_name("<a\0b>x</a>", 10);
    write("nul.xml", nul_name);

    for (const char* file : {"garbage.xml", "long.xml", "nul.xml"}) {
        SCOPED_TRACE(file);
        const Result result = subset(std::string("check ") + file);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.starts_with("plumex-tool: " + std::string(file) + ":"))
            << result.err.substr(0, 200);
        EXPECT_EQ(count_lines(result.err), 1u);
        EXPECT_LT(result.err.size(), 1200u);
        // Every byte except the final line feed must be printable: none below 0x20 and no DEL.
        for (const char byte : result.err.substr(0, result.err.size() - 1)) {
            const auto code = static_cast<unsigned char>(byte);
            EXPECT_FALSE(code < 0x20 || code == 0x7f) << "control byte " << int(code);
        }
    }
    // The NUL in the name is shown as \x00. The closing name "a" is byte 8 of "<a\0b>x</a>", so
    // the column is 9.
    EXPECT_EQ(subset("check nul.xml").err,
              "plumex-tool: nul.xml:1:9: Mismatched closing tag: expected </a\\x00b> got </a>\n");
}

TEST_F(ToolTest, ErrorInTheLastByteOfALargeFile) {
    // 200,000 item lines make a file of about 5 MB, with the error placed in its very last byte.
    const std::string document = large_document(200'000);  // about 5 MB
    const std::size_t lines = count_lines(document);
    // The document ends with a line feed, so the appended `>` sits alone at column 1 of line lines
    // + 1. Its byte position is one past the document's size.
    write("stray.xml", document + ">");
    // Dropping the last three bytes "t>\n" and adding "T>\n" turns "</root>" into "</rooT>". The
    // report names line `lines`, the line ending in that line feed, and column 6, the T that ends
    // the closing name.
    write("mismatch.xml", document.substr(0, document.size() - 3) + "T>\n");

    const Result stray = subset("check stray.xml");
    EXPECT_EQ(stray.status, 1);
    EXPECT_EQ(stray.err, "plumex-tool: stray.xml:" + std::to_string(lines + 1) +
                             ":1: Parser error at byte position " +
                             std::to_string(document.size() + 1) +
                             " (state State8, token EndTag)\n");

    const Result mismatch = subset("check mismatch.xml");
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.err, "plumex-tool: mismatch.xml:" + std::to_string(lines) +
                                ":6: Mismatched closing tag: expected </root> got </rooT>\n");

    // The same document through a pipe, read in large blocks.
    write("good.xml", document);
    // A pipe hands over the data in pieces rather than as a regular file, and standard input must
    // reach the same verdict.
    EXPECT_EQ(shell("cat good.xml | " + TOOL + " check -").status, 0);
    EXPECT_TRUE(shell("cat stray.xml | " + TOOL + " check -")
                    .err.starts_with("plumex-tool: standard input:"));
}

// A sparse file: all zero bytes, one text run. The position passes 32-bit
// column counters only in the opt-in test below; this one runs every time.
TEST_F(ToolTest, LargeSparseFileIsOneTextRun) {
    // 64 MiB of zero bytes, made sparse by resize_file, so the test writes no data.
    constexpr std::uint64_t SPARSE_SIZE = std::uint64_t{64} << 20;
    {
        std::ofstream(dir_ / "sparse.xml");
    }
    fs::resize_file(dir_ / "sparse.xml", SPARSE_SIZE);
    const Result result = subset("check sparse.xml");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "plumex-tool: sparse.xml:1:" + std::to_string(SPARSE_SIZE) +
                              ": Parser error at byte position " + std::to_string(SPARSE_SIZE) +
                              " (state State1, token Text)\n");
}

// A stream without end is refused once it has given more than a document
// may hold, in either form; a regular file that large is refused unread.
TEST_F(ToolTest, EndlessStreamIsRefusedAtTheSizeLimit) {
    {
        std::ofstream(dir_ / "huge.xml");
    }
    // One byte over 1 GiB.
    fs::resize_file(dir_ / "huge.xml", (std::uint64_t{1} << 30) + 1);
    struct Case {
        const char* arguments;
        const char* name;
    };
    // Each case names its input as the report should: /dev/zero by its path, and a redirect as
    // standard input. /dev/zero never ends, so the tool has to stop reading at the limit itself.
    const Case cases[] = {
        {"check --subset /dev/zero", "/dev/zero"},
        {"print - < /dev/zero", "standard input"},
        {"stats --subset - < huge.xml", "standard input"},
        {"get a huge.xml", "huge.xml"},
    };
    std::string command;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        // Each run writes its standard error to errN and its status to statusN, so one shell runs
        // all four. The shell's own status is that of the last echo, 0.
        command += TOOL + " " + cases[i].arguments + " 2>err" + n + "; echo $? >status" + n + "; ";
    }
    ASSERT_EQ(shell(command).status, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].arguments);
        // A refused input exits 1 and is never ended by a signal.
        EXPECT_EQ(read("status" + std::to_string(i)), "1\n");
        EXPECT_EQ(read("err" + std::to_string(i)), std::string("plumex-tool: ") + cases[i].name +
                                                       ": cannot read: larger than the 1 GiB read "
                                                       "whole\n");
    }
}

// A file that another process cuts short and rewrites while the tool reads
// it gives an error or a verdict on what was read, in either form, never a
// signal: the input is read, not mapped.
TEST_F(ToolTest, FileCutWhileReadIsAnErrorNotASignal) {
    // 400,000 items make the file large enough for the rewriting loop to cut it while a run is
    // reading.
    write("whole.xml", large_document(400'000));
    // A background loop empties cut.xml and writes it again without pause. Six rounds run both
    // forms against it, and each run echoes its form and status on standard output and appends its
    // errors to err. err is copied to standard error only after the loop has been killed.
    const Result result = shell(
        "cp whole.xml cut.xml; "
        "(while :; do : > cut.xml; cat whole.xml > cut.xml; done) & cutter=$!; "
        "for i in 1 2 3 4 5 6; do "
        "  " +
        TOOL +
        " check --subset cut.xml 2>>err; echo \"subset $?\"; "
        "  " +
        TOOL +
        " check cut.xml 2>>err; echo \"xml $?\"; "
        "done; kill $cutter; wait $cutter 2>/dev/null; cat err >&2");
    // The shell's status is that of the final cat, so 0 means the script ran to its end.
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string form;
    int status = 0, runs = 0;
    // Each output line is a form name and a status: 6 rounds of 2 forms make 12. Each status must
    // be 0 or 1, since a signal would show as 128 or more.
    while (lines >> form >> status) {
        ++runs;
        EXPECT_TRUE(status == 0 || status == 1) << form << " exited with " << status;
    }
    EXPECT_EQ(runs, 12) << result.out;
    // Whatever went wrong is said, one line per failed run, with the file's name.
    std::istringstream errors(result.err);
    for (std::string line; std::getline(errors, line);)
        EXPECT_NE(line.find("cut.xml"), std::string::npos) << line;
}

// Files of 1 GiB and of just over 4 GiB (sparse, so they take no disk, but
// reading them fills the page cache and takes seconds): set
// PLUMEX_TOOL_BIG_FILES=1 to run.
TEST_F(ToolTest, GigabyteFiles) {
    // Both sizes are read through the whole sparse file, which is why the test runs only on
    // request.
    if (std::getenv("PLUMEX_TOOL_BIG_FILES") == nullptr)
        GTEST_SKIP() << "set PLUMEX_TOOL_BIG_FILES=1 to run";
    // Exactly 1 GiB is not over the limit, so it is parsed as one text run and fails at its end
    // like the 64 MiB case. Just over 4 GiB gets the size-limit message instead.
    for (const std::uint64_t size : {std::uint64_t{1} << 30, (std::uint64_t{4} << 30) + 16}) {
        SCOPED_TRACE(size);
        {
            std::ofstream(dir_ / "big.xml");
        }
        fs::resize_file(dir_ / "big.xml", size);
        const Result result = subset("check big.xml");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, size > (std::uint64_t{1} << 30)
                                  ? "plumex-tool: big.xml: cannot read: larger than the 1 GiB read "
                                    "whole\n"
                                  : "plumex-tool: big.xml:1:" + std::to_string(size) +
                                        ": Parser error at byte position " + std::to_string(size) +
                                        " (state State1, token Text)\n");
    }
}

// Whether this build runs under AddressSanitizer, which reserves far more
// address space than a limit such as the one below allows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature test sits in its own #if because a preprocessor that lacks it could not
// evaluate the call, even behind a false defined() in the same expression.
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// A document whose tree cannot fit in the memory at hand (here an
// address-space limit) is refused before parsing, with a clear error rather
// than the process being killed halfway; a small document still goes through.
TEST_F(ToolTest, TreeThatCannotFitIsRefusedBeforeParsing) {
    // The sanitizer's reserved address space would not fit under the ulimit -v used below.
    if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "needs an address-space limit";
    std::string many = "<r>";
    for (int i = 0; i < 3'000'000; ++i) many += "<a>x</a>";  // 24 MB, about 400 MB as a tree
    many += "</r>";
    write("many.xml", many);
    write("sample.xml", SAMPLE);
    // ulimit -v takes KiB, so 400,000 is about 390 MiB. sample.xml comes first and must pass
    // quietly, because regex_match needs standard error to be exactly the one refusal line for
    // many.xml.
    const Result result =
        shell("ulimit -v 400000 && " + TOOL + " check --subset sample.xml many.xml");
    EXPECT_EQ(result.status, 1);
    const std::regex refused(
        "plumex-tool: many.xml: the tree would take about [0-9]+ MiB, more than the [0-9]+ MiB of "
        "memory "
        "available\n");
    // The sizes in the message are checked only as digits, since they depend on the machine.
    EXPECT_TRUE(std::regex_match(result.err, refused)) << result.err;
}

// check keeps no comment, processing instruction or CDATA section whole: a
// body of 128 MiB goes through under an address-space limit far smaller.
TEST_F(ToolTest, CheckStreamsLongCommentsPisAndCdata) {
    if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "needs an address-space limit";
    // Each pair opens and closes a body that check must read through without keeping it.
    const char* const bodies[][2] = {{"<!--", "-->"}, {"<?pi ", "?>"}, {"<![CDATA[", "]]>"}};
    for (const auto& body : bodies) {
        SCOPED_TRACE(body[0]);
        // ulimit -v 100000 is about 98 MiB. That is less than the 134,217,728-byte body of x, made
        // from zeros by tr, which is piped between "<a>" plus the opener and the closer plus
        // "</a>".
        const Result result =
            shell(std::string("ulimit -v 100000 && { printf '<a>%s' '") + body[0] +
                  "'; head -c 134217728 /dev/zero | tr '\\0' x; printf '%s</a>' '" + body[1] +
                  "'; } | " + TOOL + " check -");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
}

// 10^6 levels in every command, under a stack limit that a walk recursing
// once per level would overflow.
TEST_F(ToolTest, MillionLevelsDeepInEveryCommandWithASmallStack) {
    write("deep.xml", deep_document(DEEP_LEVELS));
    const std::string limit = "ulimit -s " + std::to_string(SMALL_STACK_KIB) + " && ";

    // This is the subset form; XmlDeepDocumentsInEveryCommandWithASmallStack repeats it for the
    // default form.
    EXPECT_EQ(shell(limit + TOOL + " check --subset deep.xml").status, 0);

    const Result print =
        shell(limit + TOOL + " print --subset --indent 0 deep.xml > printed.xml && " + TOOL +
              " check --subset printed.xml");
    EXPECT_EQ(print.status, 0) << print.err;
    // Every element except the innermost opens and closes on its own lines, and the innermost
    // "<a>x</a>" takes one line: 2 × 10^6 − 1 lines in all.
    EXPECT_EQ(count_lines(read("printed.xml")), 2 * DEEP_LEVELS - 1);

    // The third level has children, so its value is empty and get prints only a line feed.
    const Result get = shell(limit + TOOL + " get --subset a/a/a deep.xml");
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "\n");

    const Result stats = shell(limit + TOOL + " stats --subset deep.xml");
    EXPECT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("elements: 1000000\nmax depth: 1000000\n"), std::string::npos)
        << stats.out;
    // Every element has one child. The outermost is first in document order, so it wins the tie
    // and prints as "a".
    EXPECT_NE(stats.out.find("widest element: a (1 child)\n"), std::string::npos) << stats.out;

    // Deep and broken: never closed, and a mismatch at the bottom.
    const std::string opened = deep_document(DEEP_LEVELS).substr(0, 3 * DEEP_LEVELS + 1);
    write("open.xml", opened);
    write("wrong.xml", opened + "</b>");
    const Result broken = shell(limit + TOOL + " check --subset open.xml wrong.xml");
    EXPECT_EQ(broken.status, 1);
    // open.xml ends at its last byte, the x, so the column equals its size. In wrong.xml the
    // closing name "b" is two bytes into "</b>", at column size + 3.
    EXPECT_EQ(broken.err, "plumex-tool: open.xml:1:" + std::to_string(opened.size()) +
                              ": No root element found\nplumex-tool: wrong.xml:1:" +
                              std::to_string(opened.size() + 3) +
                              ": Mismatched closing tag: expected </a> got </b>\n");
}

// ---------------------------------------------------------------------------
// print

TEST_F(ToolTest, PrintIndentsTheTree) {
    // The line feed between </p> and <q> is whitespace between tags and does not appear in the
    // output.
    write("doc.xml", "<r><p>1</p>\n<q><s>two words</s></q></r>");
    const std::string two = "<r>\n  <p>1</p>\n  <q>\n    <s>two words</s>\n  </q>\n</r>\n";
    const std::string none = "<r>\n<p>1</p>\n<q>\n<s>two words</s>\n</q>\n</r>\n";
    const std::string four =
        "<r>\n    <p>1</p>\n    <q>\n        <s>two words</s>\n    </q>\n</r>\n";
    // The default indent is two spaces per level, and --indent also takes its value after `=`.
    EXPECT_EQ(tool("print doc.xml").out, two);
    EXPECT_EQ(tool("print --indent 0 doc.xml").out, none);
    EXPECT_EQ(tool("print --indent=4 doc.xml").out, four);
    EXPECT_EQ(tool("print - < doc.xml").out, two);
    EXPECT_EQ(tool("print doc.xml").err, "");
}

TEST_F(ToolTest, PrintStopsIndentingPastThirtyTwoLevels) {
    // 40 levels give 79 lines: 39 opening lines, the innermost "<a>x</a>", and 39 closing lines.
    write("doc.xml", deep_document(40));
    const Result result = tool("print --indent 1 doc.xml");
    ASSERT_EQ(result.status, 0);
    std::istringstream lines(result.out);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        const std::size_t level = number < 40 ? number : 78 - number;
        EXPECT_EQ(line.find_first_not_of(' '), std::min<std::size_t>(level, 32))
            << "line " << number;
        ++number;
    }
    EXPECT_EQ(number, 79u);
}

struct RoundTripCase {
    const char* name;
    std::string document;
};

// Documents whose trees are written back in the accepted form: the format has
// no escapes, so names and values go out as they are, and only a name
// starting with `/` needs a space after `<`.
const RoundTripCase ROUND_TRIP_CASES[] = {
    {"sample", SAMPLE},
    {"catalog", CATALOG},
    {"attribute in the name", "<a k=\"v\" >x</a k=\"v\">"},
    {"name starting with a slash", "< /odd>v<//odd>"},
    {"name made of a slash", "<r>< />v<//></r>"},
    {"inner spaces kept, ends trimmed", "<a>  Objective  C \t</a>"},
    {"value over lines", "<a>line one\n   line two</a>"},
    {"vertical tab is not whitespace", "<a>\x0b</a>"},
    {"UTF-8 and entity-like text", "<w>caf\xc3\xa9 &amp; \xe2\x82\xac &lt;</w>"},
    {"bytes of any value", std::string("<a>\x01\0\xff/</a>", 11)},
    {"declaration ahead", "<?xml version=\"1.0\"?>\n<r><x>1</x></r>"},
    {"two top-level elements", "<a>1</a><b>2</b>"},
    {"unclosed parent", "<r><a>1</a>"},
};

TEST_F(ToolTest, PrintedOutputParsesToTheSameTreeAndPrintsTheSame) {
    for (const RoundTripCase& c : ROUND_TRIP_CASES) {
        SCOPED_TRACE(c.name);
        write("doc.xml", c.document);
        // p1 is the printed file and p2 the print of p1. The printed text must pass check, and p1
        // must equal p2. Then the trees the library parses from the original and from p1 must be
        // equal.
        const Result result =
            shell(TOOL + " print --subset doc.xml > p1.xml && " + TOOL +
                  " print --subset - < p1.xml > p2.xml && " + TOOL + " print --subset doc.xml | " +
                  TOOL + " check --subset - && cmp p1.xml p2.xml");
        EXPECT_EQ(result.status, 0) << result.err;
        const plumex::ParseResult original = plumex::parse_xml_from_text(c.document);
        const plumex::ParseResult printed = plumex::parse_xml_from_text(read("p1.xml"));
        ASSERT_TRUE(original.has_value());
        ASSERT_TRUE(printed.has_value()) << printed.error();
        EXPECT_TRUE(*original == *printed) << read("p1.xml");
    }
    // In the subset form a name starting with `/` keeps the space after `<`; without it, "</odd>"
    // would read as a closing tag.
    write("doc.xml", "< /odd>v<//odd>");
    EXPECT_EQ(subset("print doc.xml").out, "< /odd>v<//odd>\n");
}

TEST_F(ToolTest, PrintReportsAFailedWrite) {
    write("doc.xml", SAMPLE);
    // A write to /dev/full fails with ENOSPC, which the tool must report and turn into status 1.
    const Result result = tool("print doc.xml > /dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "plumex-tool: standard output: cannot write: No space left on device\n");
    // Help is output too.
    for (const char* help : {"--help", "print --help"}) {
        const Result full = tool(std::string(help) + " > /dev/full");
        EXPECT_EQ(full.status, 1) << help;
        EXPECT_EQ(full.err,
                  "plumex-tool: standard output: cannot write: No space left on device\n");
    }
}

// A reader that stops early ends the tool without a word, whether SIGPIPE
// stops it or, ignored, turns into a failed write.
TEST_F(ToolTest, ClosedPipeEndsQuietly) {
    // The output is far larger than the 10 bytes head takes, so the tool is still writing when the
    // pipe closes.
    write("big.xml", large_document(200'000));
    // With trap '' PIPE the shell starts the tool with SIGPIPE ignored, so its write fails with
    // EPIPE instead. Status 141 is expected in both setups.
    for (const char* setup : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(setup);
        const Result result =
            shell(std::string(setup) + "{ " + TOOL +
                  " print big.xml 2>err.txt; echo $? > status.txt; } | head -c 10");
        // head keeps the first 10 bytes: "<root>\n" and the start of the first item line.
        EXPECT_EQ(result.out, "<root>\n  <");
        EXPECT_EQ(read("err.txt"), "");
        EXPECT_EQ(read("status.txt"), "141\n");
    }
}

// ---------------------------------------------------------------------------
// get

struct GetCase {
    const char* path;
    int status;
    const char* output;
};

constexpr GetCase GET_CASES[] = {
    {"catalog/book/title", 0, "First\nSecond\n"},
    {"catalog/book[2]/title", 0, "Second\n"},
    {"/catalog/book[1]/author", 0, "A\nB\n"},
    {"catalog/book/author[2]", 0, "B\n"},
    {"catalog/*/title", 0, "First\nSecond\nMonthly\n"},
    {"catalog/*[3]/title", 0, "Monthly\n"},
    {"*/magazine/title", 0, "Monthly\n"},
    {"catalog[1]/magazine/title", 0, "Monthly\n"},
    {"catalog/book", 0, "\n\n"},  // elements with children have the empty value
    {"catalog/book[3]/title", 1, ""},
    {"catalog[2]", 1, ""},
    {"book/title", 1, ""},
    {"catalog/book/title/more", 1, ""},
    {"catalog/Book", 1, ""},
};

TEST_F(ToolTest, GetPrintsTheValuesAPathReaches) {
    write("catalog.xml", CATALOG);
    for (const GetCase& c : GET_CASES) {
        SCOPED_TRACE(c.path);
        // The path goes in single quotes so that the shell leaves `*`, `[` and `]` unexpanded.
        const Result result = subset(std::string("get '") + c.path + "' catalog.xml");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.output);
        // Nothing reached is a failure that says so.
        EXPECT_EQ(result.err, c.status == 0 ? std::string()
                                            : std::string("plumex-tool: catalog.xml: nothing "
                                                          "matches ") +
                                                  c.path + "\n");
    }
    EXPECT_EQ(subset("get catalog/magazine/title - < catalog.xml").out, "Monthly\n");
    // A name may hold a space, and get takes all of "b c" as one step.
    write("spaced.xml", "<a><b c>value with  spaces</b c></a>");
    EXPECT_EQ(subset("get 'a/b c' spaced.xml").out, "value with  spaces\n");
}

TEST_F(ToolTest, GetReportsAParseError) {
    // get reports the document's parse error as check does, and prints nothing.
    write("bad.xml", "<a>x</b>");
    const Result result = subset("get a bad.xml");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "plumex-tool: bad.xml:1:7: Mismatched closing tag: expected </a> got </b>\n");
}

// ---------------------------------------------------------------------------
// stats

TEST_F(ToolTest, StatsCountsTheTree) {
    write("sample.xml", SAMPLE);
    const Result result = subset("stats sample.xml");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The 13 elements are programmer, name, languages and its 10 language children, hence depth 3
    // and widest programmer/languages. Time and speed depend on the machine, so only their format
    // is matched: three decimals in ms or us, and a median over 1 to 9 parses.
    const std::regex expected(
        "bytes: 399\n"
        "elements: 13\n"
        "max depth: 3\n"
        "text bytes: 58\n"
        "widest element: programmer/languages \\(10 children\\)\n"
        "parse time: [0-9]+\\.[0-9]{3} [mu]s \\(median of [1-9] parses?\\)\n"
        "parse speed: [0-9]+\\.[0-9] MB/s\n");
    EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
}

TEST_F(ToolTest, StatsNamesTheWidestElementAsGetReadsIt) {
    struct Case {
        const char* document;
        const char* widest;
    };
    // r/a[2] uses get's index syntax for the second a. On a tie between r and r/a, each with 2
    // children, the first in document order, r, is named. A leaf prints 0 children.
    const Case cases[] = {
        {"<r><a><x>1</x></a><a><x>1</x><x>2</x><y>3</y></a></r>", "r/a[2] (3 children)"},
        {"<r><a><x>1</x><y>2</y></a><b>3</b></r>", "r (2 children)"},  // the first on a tie
        {"<leaf>1</leaf>", "leaf (0 children)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        write("doc.xml", c.document);
        const Result result = tool("stats - < doc.xml");
        EXPECT_NE(result.out.find(std::string("widest element: ") + c.widest + "\n"),
                  std::string::npos)
            << result.out;
    }
}

// ---------------------------------------------------------------------------
// XML 1.0, the default

TEST_F(ToolTest, XmlCheckReportsWhereEachDocumentBreaksAndGoesOn) {
    // The default form reads full XML: declaration, attributes, comment, empty-element tag and
    // CDATA section.
    write("good.xml",
          "<?xml version=\"1.0\"?>\n<r a=\"1\"><!-- c --><e/>text<![CDATA[<x>]]></r>\n");
    write("twice.xml", "<r>\n  <e id=\"1\" id=\"2\"/>\n</r>");
    write("open.xml", "<r>\n<a>");
    const Result result = tool("check good.xml twice.xml missing.xml open.xml good.xml");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("twice.xml:2:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("attribute \"id\" appears twice"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("plumex-tool: missing.xml: cannot read: No such file or directory"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("open.xml:"), std::string::npos) << result.err;
    // good.xml is named twice and must not appear anywhere on standard error.
    EXPECT_EQ(result.err.find("good.xml"), std::string::npos) << result.err;
    EXPECT_EQ(tool("check - < good.xml").status, 0);
}

struct XmlPrintCase {
    const char* name;
    const char* document;
    const char* printed;  // with --indent 2
};

// Text escapes `<`, `&` and `>`, and CDATA contents become escaped text. Characters that XML
// normalizes on reading (tab and line feed in attributes, carriage return in text) go out as
// character references, so the printed file reads back to the same values. Comments, declarations
// and the DOCTYPE are dropped once entities are expanded.
const XmlPrintCase XML_PRINT_CASES[] = {
    {"element children indented", "<r> <a>1</a>\n<b/> </r>", "<r>\n  <a>1</a>\n  <b/>\n</r>\n"},
    {"mixed content as it stands", "<p>one <b>two</b> three</p>", "<p>one <b>two</b> three</p>\n"},
    {"markup in text escaped", "<t>a &lt; b &amp; c &gt; d<![CDATA[ <&> ]]></t>",
     "<t>a &lt; b &amp; c &gt; d &lt;&amp;&gt; </t>\n"},
    {"attribute values escaped", "<e q='say \"hi\"' n=\"a&#9;b&#10;c &lt;\"/>",
     "<e q=\"say &quot;hi&quot;\" n=\"a&#9;b&#10;c &lt;\"/>\n"},
    {"entities expanded, comments and declarations left out",
     "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY who \"world\">]><!--c--><r>hello &who;</r>",
     "<r>hello world</r>\n"},
    {"carriage return kept", "<t>a&#13;b</t>", "<t>a&#13;b</t>\n"},
    {"whitespace-only text kept", "<t>  </t>", "<t>  </t>\n"},
};

TEST_F(ToolTest, XmlPrintEscapesAndPrintsItsOwnOutputTheSame) {
    for (const XmlPrintCase& c : XML_PRINT_CASES) {
        SCOPED_TRACE(c.name);
        write("doc.xml", c.document);
        // Each document must print as `printed` and then print unchanged from its own output.
        const Result result = shell(TOOL + " print doc.xml > p1.xml && " + TOOL +
                                    " print - < p1.xml > p2.xml && cmp p1.xml p2.xml");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read("p1.xml"), c.printed);
    }
}

TEST_F(ToolTest, XmlGetPrintsTextOrTheSubtreeNeverABlankLine) {
    write("doc.xml",
          "<catalog><book id=\"1\"><title>First &amp; best</title><note/></book>"
          "<book id=\"2\"><title>Second</title></book></catalog>");
    // Text values print with their entities expanded.
    EXPECT_EQ(tool("get catalog/book/title doc.xml").out, "First & best\nSecond\n");
    // An element without text prints as its own markup, and one with children as an indented
    // subtree, never as an empty line.
    EXPECT_EQ(tool("get 'catalog/book[1]/note' doc.xml").out, "<note/>\n");
    EXPECT_EQ(tool("get 'catalog/book[2]' doc.xml").out,
              "<book id=\"2\">\n  <title>Second</title>\n</book>\n");
    const Result none = tool("get catalog/magazine doc.xml");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
}

TEST_F(ToolTest, XmlStatsCountsTheDocument) {
    // 6 elements are r, a, b and three c; the 5 text bytes are "12" and "xyz".
    write("doc.xml", "<r><a>12</a><b><c/><c/><c/></b>xyz</r>");
    const Result result = tool("stats doc.xml");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("elements: 6\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("max depth: 3\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("text bytes: 5\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("widest element: r/b (3 children)\n"), std::string::npos)
        << result.out;
}

TEST_F(ToolTest, XmlDeepDocumentsInEveryCommandWithASmallStack) {
    write("deep.xml", deep_document(DEEP_LEVELS));
    const std::string limit = "ulimit -s " + std::to_string(SMALL_STACK_KIB) + " && ";
    // The default form's counterpart of the subset test above, under the same 1 MiB stack.
    EXPECT_EQ(shell(limit + TOOL + " check deep.xml").status, 0);
    const Result print = shell(limit + TOOL + " print --indent 0 deep.xml > printed.xml && " +
                               TOOL + " check printed.xml");
    EXPECT_EQ(print.status, 0) << print.err;
    EXPECT_EQ(shell(limit + TOOL + " get a/a/a deep.xml").status, 0);
    EXPECT_EQ(shell(limit + TOOL + " stats deep.xml").status, 0);
}

TEST_F(ToolTest, HelpSaysWhichXmlIsRead) {
    const Result help = tool("--help");
    // The help must name the XML version read by default and the --subset option.
    EXPECT_NE(help.out.find("XML 1.0 (Fifth Edition)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--subset"), std::string::npos) << help.out;
}

// The table every tool passes.
INSTANTIATE_TEST_SUITE_P(Tool, ToolContract,
                         ::testing::Values(console_test::ToolCases{
                             .program = PLUMEX_TOOL,
                             .name = "plumex-tool",
                             .library = "plumex",
                             .files = {{"doc.xml", "<a><b>x</b><b>y</b></a>"}},
                             .usage_error = {"print", "--indent", "17", "doc.xml"},
                             .missing_input = {"print", "missing"},
                             .writes_output = {"print", "doc.xml"},
                             .commands = {"check", "print", "get", "stats"},
                         }),
                         console_test::contract_case_name);

}  // namespace
