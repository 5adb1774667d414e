// Console tests of vesk-tool: each runs the built program in a temporary
// directory, as a user would from a shell, and looks at its output, its
// exit status and the database files it leaves. The escape codec is also
// tested on its own, linked in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testing/program_runner.h>

#include "escape.h"
#include "tool_contract.h"
#include "vesk.h"

namespace {

namespace fs = std::filesystem;
using console_test::ToolContract;

// ---- Running the tool -------------------------------------------------------

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// How the tool is started.
struct RunOptions {
    std::string input;           // standard input
    bool as_nobody = false;      // drop root's rights (root may write read-only files)
    rlim_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes; 0 = none
};

using Outcome = testkit::Result;

constexpr uid_t NOBODY = 65534;
// Exit status of a child that, as NOBODY, may not run the tool where it was built.
constexpr int CANNOT_RUN_AS_NOBODY = 125;

// The tool with `args`, run in `directory` with the rights and limits asked for.
testkit::Command tool_command(const std::string& directory, const std::vector<std::string>& args,
                              const RunOptions& options = {}) {
    testkit::Command command{VESK_TOOL, args};
    command.directory = directory;
    command.input = options.input;
    command.before_exec = [options] {
        if (options.file_size_limit != 0) {
            rlimit limit{options.file_size_limit, options.file_size_limit};
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.as_nobody && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) return 126;
        if (options.as_nobody && access(VESK_TOOL, X_OK) != 0) return CANNOT_RUN_AS_NOBODY;
        return 0;
    };
    return command;
}

// A tool run with a pseudo-terminal as standard input, output and error.
// Type only after the prompt that asks for it has shown: the shell reads
// keys in raw mode only while its prompt is up.
class TerminalProcess {
public:
    /// A dialogue that waits for what never comes ends at `time_limit`.
    TerminalProcess(const std::string& directory, const std::vector<std::string>& args,
                    std::chrono::milliseconds time_limit = testkit::Command().time_limit)
        : process_([&] {
              testkit::Command command = tool_command(directory, args);
              command.input.reset();
              command.terminal = true;
              command.time_limit = time_limit;
              return command;
          }()) {}

    bool started() const { return process_.started(); }
    /// seen: everything the program has written so far, for failure messages.
    const std::string& seen() const { return process_.output(); }
    /// expect: waits for `wanted` in what the program writes after the last match.
    bool expect(const std::string& wanted) { return process_.read_until(wanted); }
    void type(const std::string& keys) { EXPECT_TRUE(process_.type(keys)); }
    /// type_at_prompt: types once the shell reads keys one by one. Its prompt
    /// may show before it switches the terminal out of line mode, and keys
    /// typed before that are taken by the terminal's own line editing.
    void type_at_prompt(const std::string& keys) {
        constexpr int GUARD_STEPS = 60000;
        termios modes{};
        for (int step = 0; step < GUARD_STEPS; ++step) {
            if (tcgetattr(process_.terminal(), &modes) == 0 && (modes.c_lflag & ICANON) == 0) break;
            usleep(1000);
        }
        EXPECT_EQ(modes.c_lflag & ICANON, 0u) << "the shell never left line mode";
        type(keys);
    }
    /// finish: everything the program writes until it ends, and how it ended;
    /// a program still running at its time limit is killed.
    Outcome finish() {
        Outcome run = process_.finish();
        if (run.timed_out) ADD_FAILURE() << "the program did not end; killed";
        return run;
    }

private:
    testkit::Process process_;
};

// ---- The fixture ------------------------------------------------------------

// Public, so that the damage table's functions can reach the files.
class Tool : public ::testing::Test {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vesk_tool_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Readable by the unprivileged user some tests run the tool as.
        chmod(dir_.c_str(), 0777);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    Outcome run(const std::vector<std::string>& args, const RunOptions& options = {}) {
        return testkit::run(tool_command(dir_, args, options));
    }
    Outcome run_input(const std::vector<std::string>& args, const std::string& input) {
        return run(args, RunOptions{input});
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The three files of a database, to show that something left them alone.
    std::string files_of(const std::string& name) const {
        return read_file(path(name + ".db.super")) + "|" + read_file(path(name + ".db.index")) +
               "|" + read_file(path(name + ".db.data"));
    }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }

    void create(const std::string& name, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{"create", name};
        args.insert(args.end(), options.begin(), options.end());
        Outcome created = run(args);
        ASSERT_TRUE(created.exited(0)) << created.describe();
    }
    void put(const std::string& name, const std::string& key, const std::string& value) {
        Outcome stored = run({"put", name, key, value});
        ASSERT_TRUE(stored.exited(0)) << stored.describe();
    }

    std::string dir_;
};

// Keys and values with every kind of byte the dump format escapes.
const std::vector<std::pair<std::string, std::string>> AWKWARD_RECORDS = {
    {"plain", "value"},
    {"", "the empty key"},
    {"empty value", ""},
    {"tab\there", "line\nfeed"},
    {"back\\slash", "ends in a backslash\\"},
    {"control\x01\x1f\x7f", "carriage\rreturn"},
    {"utf-8 \xc3\xa9t\xc3\xa9", "\xe2\x82\xac 5"},
    {"-dash", "-5"},
};

// ---- The escape codec ---------------------------------------------------------

TEST(ToolEscape, EscapesExactlyTheDocumentedBytes) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"\xc3\xa9\xff", "\xc3\xa9\xff"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vesk::tool::escape_text(c.text), c.escaped) << c.text;
}

TEST(ToolEscape, ParsesWhatItWrites) {
    std::string dump;
    for (const auto& [key, value] : AWKWARD_RECORDS) {
        dump += vesk::tool::escape_text(key) + "\t" + vesk::tool::escape_text(value) + "\n";
    }
    vesk::tool::ParsedDump parsed;
    vesk::tool::ParseError error;
    ASSERT_TRUE(vesk::tool::parse_dump(dump, {}, &parsed, &error)) << error.message;
    ASSERT_EQ(parsed.records.size(), AWKWARD_RECORDS.size());
    for (size_t i = 0; i < AWKWARD_RECORDS.size(); ++i) {
        EXPECT_EQ(parsed.key(parsed.records[i]), AWKWARD_RECORDS[i].first);
        EXPECT_EQ(parsed.value(parsed.records[i]), AWKWARD_RECORDS[i].second);
        EXPECT_EQ(parsed.records[i].line, i + 1);
    }
    // Upper-case hex digits are read too.
    ASSERT_TRUE(vesk::tool::parse_dump("\\x7F\t\\x0A\n", {}, &parsed, &error));
    EXPECT_STREQ(parsed.key(parsed.records[0]), "\x7f");
    EXPECT_STREQ(parsed.value(parsed.records[0]), "\n");
    ASSERT_TRUE(vesk::tool::parse_dump("", {}, &parsed, &error));
    EXPECT_TRUE(parsed.records.empty());
}

TEST(ToolEscape, NamesTheFirstMalformedLineAndColumn) {
    struct Case {
        std::string input;
        size_t line;
        size_t column;
        std::string says;
    };
    const Case cases[] = {
        {"a\tb\nc\\qd\te\n", 2, 2, "broken escape"},
        {"a\tb\\x4\n", 1, 4, "broken escape"},
        {"a\tb\\\n", 1, 4, "broken escape"},
        {"a\tb\nabc\n", 2, 4, "no tab"},
        {"a\tb\tc\n", 1, 4, "second tab"},
        {"a\tb\nb\tc\na\td\n", 3, 1, "given twice (first on line 1)"},
        {"a\tb\nc\td", 2, 4, "no line feed"},
        {"a\tb\r\n", 1, 4, "raw control byte 0x0d"},
        {"a\\x00\tb\n", 1, 2, "zero byte"},
        {std::string("a\tb\0c\n", 6), 1, 4, "zero byte"},
        {"12345\tv\n", 1, 5, "a key longer than the database allows (4 bytes)"},
        {"k\t123456789\n", 1, 11, "a value longer than the database allows (8 bytes)"},
        {"k\t12345678\\x41\n", 1, 11, "a value longer than the database allows (8 bytes)"},
        {"abc\t\nabc\t\n", 2, 1, "given twice (first on line 1)"},
    };
    for (const Case& c : cases) {
        vesk::tool::ParsedDump parsed;
        vesk::tool::ParseError error;
        EXPECT_FALSE(vesk::tool::parse_dump(c.input, {4, 8}, &parsed, &error)) << c.input;
        EXPECT_EQ(error.line, c.line) << c.input;
        EXPECT_EQ(error.column, c.column) << c.input;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    }
}

// An input that arrives a few bytes at a time (a pipe) decodes as a whole
// one does, escapes split between reads included; batches end at their
// bounds, and a key given twice is found across batches, the batch then
// ending before it.
TEST(ToolEscape, ReadsInPiecesAndInBatches) {
    std::string dump;
    for (const auto& [key, value] : AWKWARD_RECORDS) {
        dump += vesk::tool::escape_text(key) + "\t" + vesk::tool::escape_text(value) + "\n";
    }
    dump += "\\x7f\\x01\t\\\\\\t\\n\n";
    vesk::tool::ParsedDump whole;
    vesk::tool::ParseError error;
    ASSERT_TRUE(vesk::tool::parse_dump(dump, {}, &whole, &error)) << error.message;
    for (size_t piece = 1; piece <= 5; ++piece) {
        size_t offset = 0;
        vesk::tool::DumpReader reader(
            [&](char* buffer, size_t size) {
                const size_t length = std::min({size, piece, dump.size() - offset});
                std::memcpy(buffer, dump.data() + offset, length);
                offset += length;
                return static_cast<ssize_t>(length);
            },
            {});
        vesk::tool::ParsedDump pieces;
        ASSERT_EQ(reader.next_batch(&pieces, SIZE_MAX, SIZE_MAX),
                  vesk::tool::DumpReader::Result::END)
            << piece << ": " << reader.error().message;
        EXPECT_EQ(pieces.text, whole.text) << piece;
        EXPECT_EQ(pieces.records.size(), whole.records.size()) << piece;
    }

    const std::string lines = "a\t1\nb\t2\nc\t3\nd\t4\ne\t5\nb\t6\nf\t7\n";
    size_t offset = 0;
    vesk::tool::DumpReader reader(
        [&](char* buffer, size_t size) {
            const size_t length = std::min(size, lines.size() - offset);
            std::memcpy(buffer, lines.data() + offset, length);
            offset += length;
            return static_cast<ssize_t>(length);
        },
        {});
    using Result = vesk::tool::DumpReader::Result;
    vesk::tool::ParsedDump batch;
    ASSERT_EQ(reader.next_batch(&batch, 2, SIZE_MAX), Result::MORE);
    EXPECT_EQ(batch.records.size(), 2u);
    batch.clear();
    // Two records of 4 bytes of text each pass a bound of 5 bytes.
    ASSERT_EQ(reader.next_batch(&batch, 10, 5), Result::MORE);
    EXPECT_EQ(batch.records.size(), 2u);
    EXPECT_STREQ(batch.key(batch.records[1]), "d");
    batch.clear();
    ASSERT_EQ(reader.next_batch(&batch, 10, SIZE_MAX), Result::MALFORMED);
    ASSERT_EQ(batch.records.size(), 1u);
    EXPECT_STREQ(batch.key(batch.records[0]), "e");
    EXPECT_EQ(batch.text.size(), 4u);
    EXPECT_EQ(reader.error().line, 6u);
    EXPECT_EQ(reader.error().column, 1u);
    EXPECT_EQ(reader.error().message, "the key \"b\" is given twice (first on line 2)");
    EXPECT_EQ(reader.lines(), 5u);
    EXPECT_EQ(reader.next_batch(&batch, 10, SIZE_MAX), Result::MALFORMED);
    EXPECT_EQ(batch.records.size(), 1u);
}

TEST(ToolEscape, SplitsShellLines) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"  put  key value ", {"put", "key", "value"}},
        {"put \"two words\" 'it''s'", {"put", "two words", "its"}},
        {"put a\\tb \"c\\nd\" 'e\\tf'", {"put", "a\tb", "c\nd", "e\\tf"}},
        {"put k \"\"", {"put", "k", ""}},
        {"put sp\\ ace \\\"q\\'", {"put", "sp ace", "\"q'"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        vesk::tool::ParseError error;
        ASSERT_TRUE(vesk::tool::split_words(c.line, &words, &error)) << c.line;
        EXPECT_EQ(words, c.words) << c.line;
    }
    std::vector<std::string> words;
    vesk::tool::ParseError error;
    EXPECT_FALSE(vesk::tool::split_words("get \"open", &words, &error));
    EXPECT_EQ(error.column, 5u);
    EXPECT_FALSE(vesk::tool::split_words("get a\\q", &words, &error));
    EXPECT_EQ(error.column, 6u);
    EXPECT_FALSE(vesk::tool::split_words("get \\x00", &words, &error));
}

// ---- Commands -------------------------------------------------------------------

TEST_F(Tool, StoresReadsAndDeletes) {
    create("db", {"--hash-buckets", "16"});
    put("db", "greeting", "hello world");
    Outcome got = run({"get", "db", "greeting"});
    EXPECT_TRUE(got.exited(0)) << got.describe();
    EXPECT_EQ(got.out, "hello world\n");
    EXPECT_EQ(got.err, "");

    put("db", "greeting", "replaced");
    EXPECT_EQ(run({"get", "--raw", "db", "greeting"}).out, "replaced");

    // '-' reads the value from standard input, every byte of it.
    Outcome piped = run_input({"put", "db", "file", "-"}, "line one\nline two\n");
    EXPECT_TRUE(piped.exited(0)) << piped.describe();
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(run({"get", "-r", "db", "file"}).out, "line one\nline two\n");

    Outcome deleted = run({"del", "db", "greeting"});
    EXPECT_TRUE(deleted.exited(0)) << deleted.describe();
    EXPECT_EQ(deleted.out + deleted.err, "");
    Outcome gone = run({"get", "db", "greeting"});
    EXPECT_TRUE(gone.exited(1));
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(gone.err, "vesk-tool: db: \"greeting\": Key not found\n");
    Outcome again = run({"del", "db", "greeting"});
    EXPECT_TRUE(again.exited(1));
    EXPECT_EQ(again.err, "vesk-tool: db: \"greeting\": Key not found\n");
}

TEST_F(Tool, OptionsShowWhatCreateWasGiven) {
    create("db", {"--key-size-max", "12", "--data-size-max", "300", "--hash-buckets", "7",
                  "--items-max", "99"});
    Outcome options = run({"options", "db"});
    EXPECT_TRUE(options.exited(0)) << options.describe();
    EXPECT_EQ(options.out,
              "name           db\n"
              "key-size-max   12\n"
              "data-size-max  300\n"
              "hash-buckets   7\n"
              "items-max      99\n");
    EXPECT_EQ(read_file(path("db.db.super")), "db\n12\n300\n7\n99\n");

    create("defaults");
    EXPECT_EQ(read_file(path("defaults.db.super")), "defaults\n64\n65536\n65536\n0\n");
}

TEST_F(Tool, ListsEveryKeyEscapedInBucketOrder) {
    create("db", {"--hash-buckets", "2"});
    // "ab", "bb" and "cb" share bucket 0 and stay in insertion order; "a\tc"
    // is in bucket 1.
    for (const char* key : {"bb", "a\tc", "ab", "cb"}) put("db", key, "v");
    Outcome list = run({"list", "db"});
    EXPECT_TRUE(list.exited(0)) << list.describe();
    EXPECT_EQ(list.out, "bb\nab\ncb\na\\tc\n");
}

TEST_F(Tool, DumpLoadDumpIsByteIdentical) {
    create("db", {"--hash-buckets", "5", "--key-size-max", "32"});
    for (const auto& [key, value] : AWKWARD_RECORDS) {
        Outcome stored = run({"put", "db", "--", key, value});
        ASSERT_TRUE(stored.exited(0)) << key << ": " << stored.describe();
    }
    for (int i = 0; i < 40; ++i) put("db", "key" + std::to_string(i * 7919), std::to_string(i));
    ASSERT_TRUE(run({"del", "db", "key7919"}).exited(0));

    Outcome first = run({"dump", "db"});
    ASSERT_TRUE(first.exited(0)) << first.describe();
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(run({"dump", "db"}).out, first.out);
    ASSERT_TRUE(run({"dump", "db", "db.dump"}).exited(0));
    EXPECT_EQ(read_file(path("db.dump")), first.out);

    Outcome load =
        run({"load", "copy", "db.dump", "--create", "--hash-buckets", "5", "--key-size-max", "32"});
    ASSERT_TRUE(load.exited(0)) << load.describe();
    EXPECT_EQ(load.out + load.err, "");
    Outcome second = run({"dump", "copy", "-"});
    EXPECT_EQ(second.out, first.out);

    // The same through standard input, and every value reads back.
    Outcome piped =
        run({"load", "--create", "piped", "--hash-buckets", "5", "--key-size-max", "32"},
            RunOptions{first.out});
    ASSERT_TRUE(piped.exited(0)) << piped.describe();
    EXPECT_EQ(run({"dump", "piped"}).out, first.out);
    for (const auto& [key, value] : AWKWARD_RECORDS) {
        EXPECT_EQ(run({"get", "--raw", "piped", "--", key}).out, value) << key;
    }
}

TEST_F(Tool, LoadIntoAnExistingDatabaseAddsAndReplaces) {
    create("db", {"--hash-buckets", "3"});
    put("db", "kept", "old");
    put("db", "replaced", "old");
    write_file(path("in.txt"), "replaced\tnew\nadded\tnew\n");
    Outcome load = run({"load", "db", "in.txt"});
    ASSERT_TRUE(load.exited(0)) << load.describe();
    EXPECT_EQ(run({"get", "db", "kept"}).out, "old\n");
    EXPECT_EQ(run({"get", "db", "replaced"}).out, "new\n");
    EXPECT_EQ(run({"get", "db", "added"}).out, "new\n");
}

// A load reads its input as it goes: it stops at the first malformed line,
// named by file, line and column, and the lines before it are loaded.
TEST_F(Tool, MalformedLoadStopsAtTheFirstBadLine) {
    const std::vector<std::string> limits = {"--key-size-max", "4", "--data-size-max", "8"};
    struct Case {
        std::string input;
        std::string where;  // file:line:column
        std::string says;
        std::string loaded;  // the dump of what the lines before it stored
        std::string then;    // the second message
    };
    const Case cases[] = {
        {"a\tb\nc\\qd\te\n", "in.txt:2:2: ", "broken escape (use \\\\, \\t, \\n, \\r or \\xHH)",
         "a\tb\n", "stopped at line 2; the 1 key before it was loaded"},
        {"a\tb\nabc\n", "in.txt:2:4: ", "no tab between key and value", "a\tb\n",
         "stopped at line 2; the 1 key before it was loaded"},
        {"a\tb\nb\tc\na\td\n", "in.txt:3:1: ", "the key \"a\" is given twice (first on line 1)",
         "a\tb\nb\tc\n", "stopped at line 3; the 2 keys before it were loaded"},
        {"a\tb\nc\td", "in.txt:2:4: ", "the last line has no line feed (is the file cut short?)",
         "a\tb\n", "stopped at line 2; the 1 key before it was loaded"},
        {"toolong\tv\n", "in.txt:1:5: ", "a key longer than the database allows (4 bytes)", "",
         "nothing was loaded"},
        {"k\tvalue too long\n", "in.txt:1:11: ",
         "a value longer than the database allows (8 bytes)", "", "nothing was loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        write_file(path("in.txt"), c.input);
        std::vector<std::string> create_db = {"create", "db", "--force", "--hash-buckets", "1"};
        create_db.insert(create_db.end(), limits.begin(), limits.end());
        ASSERT_TRUE(run(create_db).exited(0));
        const std::string before = files_of("db");
        Outcome load = run({"load", "db", "in.txt"});
        EXPECT_TRUE(load.exited(1)) << load.describe();
        EXPECT_EQ(load.out, "");
        EXPECT_EQ(load.err, "vesk-tool: " + c.where + c.says + "\nvesk-tool: db: " + c.then + "\n");
        EXPECT_EQ(run({"dump", "db"}).out, c.loaded);
        if (c.loaded.empty()) {
            EXPECT_EQ(files_of("db"), before);
        }

        // With --create, the database is made only for a first line that
        // is whole, and holds what an existing one would.
        fs::remove(path("new.db.super"));
        fs::remove(path("new.db.index"));
        fs::remove(path("new.db.data"));
        std::vector<std::string> load_new = {"load",           "new", "in.txt", "--create",
                                             "--hash-buckets", "1"};
        load_new.insert(load_new.end(), limits.begin(), limits.end());
        Outcome fresh = run(load_new);
        EXPECT_TRUE(fresh.exited(1)) << fresh.describe();
        EXPECT_EQ(fresh.err,
                  "vesk-tool: " + c.where + c.says + "\nvesk-tool: new: " + c.then + "\n");
        if (c.loaded.empty()) {
            EXPECT_FALSE(exists("new.db.super") || exists("new.db.index") || exists("new.db.data"));
        } else {
            EXPECT_TRUE(read_file(path("new.db.index")) == read_file(path("db.db.index")));
            EXPECT_TRUE(read_file(path("new.db.data")) == read_file(path("db.db.data")));
        }
    }
    // Standard input is named as such.
    Outcome piped = run_input({"load", "db"}, "x\n");
    EXPECT_NE(piped.err.find("vesk-tool: standard input:1:2: no tab"), std::string::npos)
        << piped.err;
}

#if defined(__SANITIZE_ADDRESS__)
const std::string MEMORY_LIMIT;
#else
const std::string MEMORY_LIMIT = "ulimit -v 400000; ";
#endif

// Nothing of a load's or a put's input is held beyond what the database
// allows: an endless input stops at its first wrong byte or line (run under
// a memory limit far below what holding it whole would take).
TEST_F(Tool, EndlessInputStopsAtTheFirstWrongByte) {
    create("db", {"--hash-buckets", "16"});
    write_file(path("lines"), "");
    struct Case {
        std::vector<std::string> args;
        std::string shell;  // what feeds standard input
        std::string error;
    };
    const Case cases[] = {
        {{"put", "db", "k", "-"},
         "cat /dev/zero",
         "vesk-tool: db: the value holds a zero byte at offset 0; the store keeps text, which has "
         "none\n"},
        {{"put", "db", "k", "-"},
         "yes",
         "vesk-tool: db: value size too large (standard input holds more than 65536 bytes; the "
         "database allows 65536)\n"},
        {{"load", "db", "/dev/zero"},
         "true",
         "vesk-tool: /dev/zero:1:1: a zero byte (\\x00): the store keeps text without zero "
         "bytes\nvesk-tool: db: nothing was loaded\n"},
        {{"load", "db"},
         "yes 'k\tv'",
         "vesk-tool: standard input:2:1: the key \"k\" is given twice (first on line "
         "1)\nvesk-tool: db: "
         "stopped at line 2; the 1 key before it was loaded\n"},
        {{"load", "db"},
         "yes",
         "vesk-tool: standard input:1:2: no tab between key and value\nvesk-tool: db: nothing was "
         "loaded\n"},
        {{"load", "db"},
         "tr '\\000' x < /dev/zero",
         "vesk-tool: standard input:1:65: a key longer than the database allows (64 "
         "bytes)\nvesk-tool: "
         "db: nothing was loaded\n"},
        {{"load", "db"},
         "printf 'k2\\t'; tr '\\000' x < /dev/zero",
         "vesk-tool: standard input:1:65540: a value longer than the database allows (65536 "
         "bytes)\nvesk-tool: db: nothing was loaded\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        // Under the sanitizers, whose shadow memory needs far more address
        // space, the limit is left out.
        std::string command = MEMORY_LIMIT + "{ " + c.shell + "; } | '" + VESK_TOOL + "'";
        for (const std::string& arg : c.args) command += " '" + arg + "'";
        testkit::Command shell{"/bin/sh", {"-c", command}};
        shell.directory = dir_;
        shell.time_limit = std::chrono::minutes(1);
        Outcome stopped = testkit::run(shell);
        EXPECT_TRUE(stopped.exited(1)) << stopped.describe();
        EXPECT_EQ(stopped.err, c.error);
    }
    EXPECT_EQ(run({"dump", "db"}).out, "k\tv\n");
}

TEST_F(Tool, RefusesBadInputAndLosesNothing) {
    create("db", {"--key-size-max", "4", "--data-size-max", "8", "--hash-buckets", "3"});
    put("db", "k", "v");
    const std::string before = files_of("db");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {{"put", "db", "toolong", "v"},
         "",
         "vesk-tool: db: key size too large (the key has 7 bytes; the database allows 4)\n"},
        {{"put", "db", "k", "ninebytes"},
         "",
         "vesk-tool: db: value size too large (the value has 9 bytes; the database allows 8)\n"},
        {{"put", "db", "k", "-"},
         std::string("a\0b", 3),
         "vesk-tool: db: the value holds a zero byte at offset 1; the store keeps text, which "
         "has none\n"},
        {{"create", "db"},
         "",
         "vesk-tool: db: a database of this name exists (--force replaces it)\n"},
        {{"load", "db", "--create"},
         "k\tv\n",
         "vesk-tool: db: a database of this name exists (--force replaces it)\n"},
        {{"load", "db", "nosuchfile"},
         "",
         "vesk-tool: nosuchfile: cannot read: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        Outcome refused = run(c.args, RunOptions{c.input});
        EXPECT_TRUE(refused.exited(1)) << refused.describe();
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, c.error);
        EXPECT_EQ(files_of("db"), before) << c.args[0];
    }
    EXPECT_EQ(run({"get", "db", "k"}).out, "v\n");
    // --force does replace.
    ASSERT_TRUE(run({"create", "db", "--force"}).exited(0));
    EXPECT_TRUE(run({"get", "db", "k"}).exited(1));
}

TEST_F(Tool, MissingDatabaseNamesTheFileAndTheReason) {
    const std::vector<std::vector<std::string>> commands = {
        {"get", "none", "k"}, {"put", "none", "k", "v"}, {"del", "none", "k"},
        {"list", "none"},     {"options", "none"},       {"dump", "none"},
        {"load", "none"},     {"stats", "none"},         {"shell", "none"},
    };
    for (const auto& args : commands) {
        Outcome missing = run(args);
        EXPECT_TRUE(missing.exited(1)) << missing.describe();
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err,
                  "vesk-tool: none: cannot open none.db.super: No such file or directory\n")
            << args[0];
    }
    Outcome check = run({"check", "none"});
    EXPECT_TRUE(check.exited(1));
    EXPECT_EQ(check.err, "vesk-tool: none: cannot open none.db.super: No such file or directory\n");
    EXPECT_FALSE(exists("none.db.super"));
}

// A file of the database that does not open, or is no regular file, is
// named with what is wrong with it; nothing waits on a FIFO.
TEST_F(Tool, FilesThatDoNotOpenAreNamedWithTheReason) {
    struct Case {
        const char* what;
        std::function<void(Tool*)> change;  // done to the database "db" holding k=v
        std::vector<std::string> args;
        std::string error;  // after "vesk-tool: "
    };
    auto remove = [](const char* file) { return [file](Tool* t) { fs::remove(t->path(file)); }; };
    auto directory = [](const char* file) {
        return [file](Tool* t) {
            fs::remove(t->path(file));
            fs::create_directory(t->path(file));
        };
    };
    auto fifo = [](const char* file) {
        return [file](Tool* t) {
            fs::remove(t->path(file));
            ASSERT_EQ(mkfifo(t->path(file).c_str(), 0600), 0);
        };
    };
    const Case cases[] = {
        {"index file missing",
         remove("db.db.index"),
         {"get", "db", "k"},
         "db: cannot open db.db.index: No such file or directory"},
        {"index file missing",
         remove("db.db.index"),
         {"put", "db", "k", "w"},
         "db: cannot open db.db.index for writing: No such file or directory"},
        {"data file missing",
         remove("db.db.data"),
         {"list", "db"},
         "db: cannot open db.db.data: No such file or directory"},
        {"data file missing",
         remove("db.db.data"),
         {"check", "db"},
         "db: cannot open db.db.data: No such file or directory"},
        {"index file a directory",
         directory("db.db.index"),
         {"check", "db"},
         "db: db.db.index is a directory, not a regular file"},
        {"index file a directory",
         directory("db.db.index"),
         {"get", "db", "k"},
         "db: db.db.index is a directory, not a regular file"},
        {"data file a directory",
         directory("db.db.data"),
         {"create", "db", "--force"},
         "db: db.db.data is a directory, not a regular file"},
        {"superblock a FIFO",
         fifo("db.db.super"),
         {"get", "db", "k"},
         "db: db.db.super is a FIFO, not a regular file"},
        {"superblock a FIFO",
         fifo("db.db.super"),
         {"check", "db"},
         "db: db.db.super is a FIFO, not a regular file"},
        {"no such directory",
         [](Tool*) {},
         {"create", "nodir/db"},
         "nodir/db: cannot create nodir/db.db.super: No such file or directory"},
        {"no such directory",
         [](Tool*) {},
         {"get", "nodir/db", "k"},
         "nodir/db: cannot open nodir/db.db.super: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.args[0]);
        for (const char* suffix : {".db.super", ".db.index", ".db.data"}) {
            fs::remove_all(path(std::string("db") + suffix));
        }
        create("db", {"--hash-buckets", "3"});
        put("db", "k", "v");
        c.change(this);
        const std::vector<fs::path> before{fs::directory_iterator(dir_), fs::directory_iterator()};
        testkit::Command command = tool_command(dir_, c.args);
        command.time_limit = std::chrono::minutes(2);
        Outcome failed = testkit::run(command);
        EXPECT_TRUE(failed.exited(1)) << failed.describe();
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.err, "vesk-tool: " + c.error + "\n");
        const std::vector<fs::path> after{fs::directory_iterator(dir_), fs::directory_iterator()};
        EXPECT_EQ(std::set<fs::path>(after.begin(), after.end()),
                  std::set<fs::path>(before.begin(), before.end()));
    }
}

// Create opens each file of the database for writing from its start: a
// symbolic link in a file's place is refused, never followed, so that the
// file it leads to keeps its bytes. Other commands go through links.
TEST_F(Tool, CreateRefusesSymbolicLinksInPlaceOfTheFiles) {
    create("db", {"--hash-buckets", "3"});
    put("db", "k", "v");
    write_file(path("victim"), "precious\n");
    write_file(path("in.txt"), "k\tw\n");
    struct Case {
        const char* file;    // made a link
        const char* target;  // where it leads
        std::vector<std::string> args;
        std::string error;  // after "vesk-tool: "
    };
    const Case cases[] = {
        {"db.db.index",
         "victim",
         {"create", "db", "--force"},
         "db: db.db.index is a symbolic link, not a regular file"},
        {"db.db.data",
         "victim",
         {"load", "db", "in.txt", "--create", "--force"},
         "db: db.db.data is a symbolic link, not a regular file"},
        {"db.db.super",
         "nowhere",
         {"create", "db", "--force"},
         "db: db.db.super is a symbolic link, not a regular file"},
        {"db.db.super",
         "nowhere",
         {"create", "db"},
         "db: a database of this name exists (--force replaces it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -> " + c.target + ", " + c.args[0]);
        const std::string saved = read_file(path(c.file));
        fs::remove(path(c.file));
        fs::create_symlink(c.target, path(c.file));
        Outcome refused = run(c.args);
        EXPECT_TRUE(refused.exited(1)) << refused.describe();
        EXPECT_EQ(refused.err, "vesk-tool: " + c.error + "\n");
        EXPECT_TRUE(fs::is_symlink(path(c.file)));
        EXPECT_EQ(read_file(path("victim")), "precious\n");
        EXPECT_FALSE(exists("nowhere"));
        fs::remove(path(c.file));
        write_file(path(c.file), saved);
    }
    // A database whose files are links is read and written through them.
    fs::rename(path("db.db.data"), path("data.elsewhere"));
    fs::create_symlink("data.elsewhere", path("db.db.data"));
    put("db", "k2", "v2");
    EXPECT_EQ(run({"get", "db", "k"}).out, "v\n");
    EXPECT_EQ(run({"get", "db", "k2"}).out, "v2\n");
}

// A value whose record reaches past the end of a data file cut short is
// named as damage, not as a buffer too small; the values before the cut
// are still read.
TEST_F(Tool, ValuePastTheEndOfACutDataFileIsDamage) {
    create("db", {"--hash-buckets", "2"});
    put("db", "a", "123");
    put("db", "b", "4567890123");  // bytes 3 to 12 of the data file
    // Cut inside the value, which would still fit the file's length; then
    // cut to less than the value's length.
    for (int cut : {11, 7}) {
        SCOPED_TRACE(cut);
        fs::resize_file(path("db.db.data"), cut);
        Outcome got = run({"get", "db", "b"});
        EXPECT_TRUE(got.exited(1)) << got.describe();
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err,
                  "vesk-tool: db: the database is damaged: the value of key \"b\" (offset "
                  "3, length 10) reaches past the data file's end at " +
                      std::to_string(cut) + "; \"vesk-tool check db\" lists every problem\n");
        EXPECT_EQ(run({"get", "db", "a"}).out, "123\n");
    }
}

TEST_F(Tool, ReadOnlyDatabaseIsReadButNotWritten) {
    create("db", {"--hash-buckets", "3"});
    put("db", "k", "v");
    for (const char* suffix : {".db.super", ".db.index", ".db.data"}) {
        chmod(path(std::string("db") + suffix).c_str(), 0444);
    }
    const std::string before = files_of("db");
    RunOptions reader;
    reader.as_nobody = geteuid() == 0;
    Outcome get = run({"get", "db", "k"}, reader);
    if (get.exited(CANNOT_RUN_AS_NOBODY)) {
        GTEST_SKIP() << "an unprivileged user cannot run the tool from this build folder";
    }
    EXPECT_EQ(get.out, "v\n");
    EXPECT_EQ(run({"list", "db"}, reader).out, "k\n");
    EXPECT_EQ(run({"dump", "db"}, reader).out, "k\tv\n");
    EXPECT_TRUE(run({"check", "db"}, reader).exited(0));
    EXPECT_TRUE(run({"stats", "db"}, reader).exited(0));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"put", "db", "k", "w"}, {"del", "db", "k"}}) {
        Outcome write = run(args, reader);
        EXPECT_TRUE(write.exited(1)) << write.describe();
        EXPECT_EQ(write.err,
                  "vesk-tool: db: cannot open db.db.index for writing: Permission denied\n");
    }
    EXPECT_EQ(files_of("db"), before);
}

TEST_F(Tool, StatsDescribeChainsAndSpace) {
    create("db", {"--key-size-max", "8", "--hash-buckets", "2"});
    // "ab", "bb", "cb" share bucket 0 (hash 98); "abc" (hash 296) too.
    put("db", "ab", "1111111111");
    put("db", "bb", "2222222222");
    put("db", "cb", "3333333333");
    put("db", "x", "44");
    ASSERT_TRUE(run({"del", "db", "bb"}).exited(0));
    Outcome stats = run({"stats", "db"});
    ASSERT_TRUE(stats.exited(0)) << stats.describe();
    EXPECT_EQ(stats.err, "");
    // Data: 10 value bytes, 10 freed, 10 value bytes, 2 value bytes.
    const char* const lines[] = {
        "keys                   3\n",
        "buckets                2, 1 used (50.0%)",
        "chain length 0         1 bucket\n",
        "chain length 3         1 bucket\n",
        "longest chain          3\n",
        "records read per key   2.00 on average",
        "distinct hash values   2 for 3 keys",
        "index records          4: 3 live, 1 free\n",
        "index file             92 bytes\n",
        "data file              32 bytes: 22 in values, 10 free in 1 zero run\n",
        ("largest free run       10 bytes; a value of up to 8 bytes fits in free space without "
         "growing the file\n"),
    };
    for (const char* line : lines) EXPECT_NE(stats.out.find(line), std::string::npos) << line;

    // One of a thing is counted in the singular.
    create("one", {"--hash-buckets", "1"});
    put("one", "k", "v");
    EXPECT_EQ(run({"check", "one"}).out, "ok: 1 key, 0 free index records, no problems\n");
    Outcome single = run({"stats", "one"});
    EXPECT_NE(single.out.find("chain length 1         1 bucket\n"), std::string::npos)
        << single.out;
    EXPECT_NE(single.out.find("distinct hash values   1 for 1 key "), std::string::npos)
        << single.out;
}

// ---- Damaged databases ----------------------------------------------------------

// A database of known layout: key_size_max 8, two buckets, records of 20
// bytes from offset 12. Keys "ab", "bb", "cb" (bucket 0) are the records at
// 12, 32 and 52, chained in that order; their values are 6 bytes each at 0,
// 6 and 12 of the data file.
class ToolDamage : public Tool {
public:
    void SetUp() override {
        Tool::SetUp();
        create("db", {"--key-size-max", "8", "--hash-buckets", "2"});
        put("db", "ab", "value1");
        put("db", "bb", "value2");
        put("db", "cb", "value3");
    }
    void poke(const std::string& suffix, long offset, const std::string& bytes) {
        std::fstream file(path("db" + suffix), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(offset);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string u32(uint32_t value) {
        return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    }
};

TEST_F(ToolDamage, HealthyDatabasePasses) {
    Outcome check = run({"check", "db"});
    EXPECT_TRUE(check.exited(0)) << check.describe();
    EXPECT_EQ(check.out, "ok: 3 keys, 0 free index records, no problems\n");
}

TEST_F(ToolDamage, CheckNamesEachDamage) {
    struct Case {
        const char* what;
        std::function<void(ToolDamage*)> damage;
        std::string says;
    };
    const Case cases[] = {
        {"chain loops", [](ToolDamage* t) { t->poke(".db.index", 52, u32(12)); },
         "damaged: bucket 0 loops"},
        {"link off a record boundary", [](ToolDamage* t) { t->poke(".db.index", 4, u32(13)); },
         "not on a record boundary"},
        {"link past the file", [](ToolDamage* t) { t->poke(".db.index", 4, u32(4000)); },
         "outside the record area"},
        {"key in the wrong bucket", [](ToolDamage* t) { t->poke(".db.index", 16, "ac"); },
         "belongs to bucket 1"},
        {"key stored twice", [](ToolDamage* t) { t->poke(".db.index", 36, "ab"); },
         "is stored twice"},
        {"bytes after a key", [](ToolDamage* t) { t->poke(".db.index", 19, "z"); },
         "non-zero bytes after its key"},
        {"value past the data file", [](ToolDamage* t) { t->poke(".db.index", 28, u32(600)); },
         "past the data file's end"},
        {"zero byte in a value",
         [](ToolDamage* t) { t->poke(".db.data", 2, std::string(1, '\0')); }, "holds 1 zero bytes"},
        {"record on the free list and in a chain",
         [](ToolDamage* t) { t->poke(".db.index", 0, u32(52)); },
         "record 52 is reached from bucket 0 and from the free list"},
        {"bytes that belong to no value", [](ToolDamage* t) { t->poke(".db.data", 18, "stray"); },
         "lost space: 5 non-zero bytes of the data file belong to no value"},
        {"record in no chain",
         [](ToolDamage* t) { t->poke(".db.index", 72, std::string(20, '\0')); },
         "lost space: 1 index records are in no chain"},
        {"index file cut short", [](ToolDamage* t) { fs::resize_file(t->path("db.db.index"), 6); },
         "ends after 0 of its 2 bucket slots"},
        {"superblock garbled", [](ToolDamage* t) { write_file(t->path("db.db.super"), "db\nx\n"); },
         "damaged: the superblock has no valid key_size_max line"},
    };
    const std::string healthy_index = read_file(path("db.db.index"));
    const std::string healthy_data = read_file(path("db.db.data"));
    const std::string healthy_super = read_file(path("db.db.super"));
    for (const Case& c : cases) {
        write_file(path("db.db.index"), healthy_index);
        write_file(path("db.db.data"), healthy_data);
        write_file(path("db.db.super"), healthy_super);
        c.damage(this);
        Outcome check = run({"check", "db"});
        EXPECT_TRUE(check.exited(1)) << c.what << ": " << check.describe();
        EXPECT_NE(check.out.find(c.says), std::string::npos) << c.what << ": " << check.out;
        EXPECT_EQ(check.err, "") << c.what;
        // Each problem is a line of its own, in plain words.
        std::istringstream lines(check.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.starts_with("damaged: ") || line.starts_with("lost space: ")) << line;
        }
        // The other commands fail cleanly or carry on; none of them hangs.
        for (const char* command : {"list", "dump", "stats"}) {
            Outcome other = run({command, "db"});
            EXPECT_TRUE(other.exited(0) || other.exited(1)) << other.describe();
        }
    }
}

// list, dump and stats stop at the first damage their walk meets, name it
// and point at check; a dump to a file leaves no file behind.
TEST_F(ToolDamage, ReadersStopAtDamageAndPointAtCheck) {
    struct Case {
        const char* what;
        std::function<void(ToolDamage*)> damage;
        std::string names;
    };
    const Case cases[] = {
        {"chain loops", [](ToolDamage* t) { t->poke(".db.index", 52, u32(12)); },
         "bucket 0 loops: the link at offset 52 leads back to record 12"},
        {"cross-linked chains", [](ToolDamage* t) { t->poke(".db.index", 8, u32(32)); },
         "record 32 is reached from bucket 0 and from bucket 1 (the link at offset 8)"},
        {"key met twice", [](ToolDamage* t) { t->poke(".db.index", 36, "ab"); },
         "key \"ab\" is stored twice, in records 12 and 32"},
        {"link past the file", [](ToolDamage* t) { t->poke(".db.index", 4, u32(4000)); },
         "bucket 0: the link at offset 4 points to 4000, outside the record area (12 to 72)"},
        {"link into the bucket slots", [](ToolDamage* t) { t->poke(".db.index", 32, u32(8)); },
         "bucket 0: the link at offset 32 points to 8, outside the record area (12 to 72)"},
        {"link off a record boundary", [](ToolDamage* t) { t->poke(".db.index", 4, u32(13)); },
         "bucket 0: the link at offset 4 points to 13, which is not on a record boundary"},
        {"value past the data file", [](ToolDamage* t) { t->poke(".db.index", 28, u32(600)); },
         "the value of key \"ab\" (offset 0, length 600) reaches past the data file's end at 18"},
        {"index file cut in its slots",
         [](ToolDamage* t) { fs::resize_file(t->path("db.db.index"), 6); },
         "the index file ends after 0 of its 2 bucket slots"},
    };
    const std::string healthy_index = read_file(path("db.db.index"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("db.db.index"), healthy_index);
        c.damage(this);
        const std::string says = "vesk-tool: db: the database is damaged: " + c.names +
                                 "; \"vesk-tool check db\" lists every problem\n";
        for (const char* command : {"list", "dump", "stats"}) {
            Outcome reader = run({command, "db"});
            EXPECT_TRUE(reader.exited(1)) << command << ": " << reader.describe();
            EXPECT_EQ(reader.err, says) << command;
        }
        Outcome dump = run({"dump", "db", "backup"});
        EXPECT_TRUE(dump.exited(1)) << dump.describe();
        EXPECT_FALSE(fs::exists(path("backup")));
        // The checker names the same damage.
        Outcome check = run({"check", "db"});
        EXPECT_TRUE(check.exited(1));
        EXPECT_NE(check.out.find(c.names), std::string::npos) << check.out;
    }
}

// A dump holds only what load takes back into a database with the same options.
TEST_F(ToolDamage, DumpRefusesValuesLoadWouldRefuse) {
    write_file(path("backup"), "earlier dump\n");
    poke(".db.data", 8, std::string(1, '\0'));
    Outcome zero = run({"dump", "db", "backup"});
    EXPECT_TRUE(zero.exited(1)) << zero.describe();
    EXPECT_NE(zero.err.find("the value of key \"bb\" holds"), std::string::npos) << zero.err;
    EXPECT_EQ(read_file(path("backup")), "earlier dump\n");

    poke(".db.data", 8, "l");
    write_file(path("db.db.super"), "db\n8\n5\n2\n0\n");
    Outcome long_value = run({"dump", "db", "backup"});
    EXPECT_TRUE(long_value.exited(1)) << long_value.describe();
    EXPECT_EQ(long_value.err,
              "vesk-tool: db: the value of key \"ab\" has 6 bytes, more than the database allows "
              "(5): load would refuse the dump\n");
    EXPECT_EQ(read_file(path("backup")), "earlier dump\n");
}

// The reproduction: two bucket slots made to share one chain. Every key
// would be dumped twice, and load refuses a key given twice.
TEST_F(Tool, DumpOfCrossLinkedChainsIsNoSuccess) {
    create("x", {"--hash-buckets", "2"});
    for (const char* key : {"a", "b", "c"}) put("x", key, "v");
    std::string index = read_file(path("x.db.index"));
    index.replace(8, 4, index.substr(4, 4));
    write_file(path("x.db.index"), index);
    Outcome dump = run({"dump", "x", "d"});
    EXPECT_TRUE(dump.exited(1)) << dump.describe();
    EXPECT_NE(dump.err.find("is reached from bucket 0 and from bucket 1"), std::string::npos)
        << dump.err;
    EXPECT_FALSE(fs::exists(path("d")));
    Outcome list = run({"list", "x"});
    EXPECT_TRUE(list.exited(1)) << list.describe();
}

// A dump to a symlink writes the link's target and keeps the link; a dump
// to a FIFO goes to its reader and leaves the FIFO in place.
TEST_F(Tool, DumpWritesThroughLinksAndFifos) {
    create("db", {"--hash-buckets", "3"});
    put("db", "k", "v");
    write_file(path("target"), "older dump\n");
    chmod(path("target").c_str(), 0640);
    fs::create_symlink("target", path("link"));
    Outcome linked = run({"dump", "db", "link"});
    EXPECT_TRUE(linked.exited(0)) << linked.describe();
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(read_file(path("target")), "k\tv\n");
    struct stat info{};
    ASSERT_EQ(stat(path("target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);

    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(path("fifo")); });
    Outcome piped = run({"dump", "db", "fifo"});
    reader.join();
    EXPECT_TRUE(piped.exited(0)) << piped.describe();
    EXPECT_EQ(received, "k\tv\n");
    ASSERT_EQ(lstat(path("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Another process's lock on the database, as a second vesk-tool holds it:
// readers share it, a writer holds it alone.
class HeldLock {
public:
    HeldLock(const std::string& super_file, int operation)
        : fd_(open(super_file.c_str(), O_RDONLY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && flock(fd_, operation | LOCK_NB) == 0;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return held_; }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool held_ = false;
};

TEST_F(Tool, ASecondProcessIsKeptOutWhileTheDatabaseIsInUse) {
    create("db", {"--hash-buckets", "3"});
    put("db", "k", "v");
    const std::string in_use = "vesk-tool: db: in use by another process\n";
    {
        // A writer at work: nobody else gets in, reader or writer.
        HeldLock writer(path("db.db.super"), LOCK_EX);
        ASSERT_TRUE(writer.held());
        for (std::vector<std::string> args : {std::vector<std::string>{"get", "db", "k"},
                                              {"put", "db", "k", "w"},
                                              {"list", "db"},
                                              {"load", "db", "-"},
                                              {"del", "db", "k"},
                                              {"create", "db", "--force"}}) {
            Outcome refused = run_input(args, "k\tw\n");
            EXPECT_TRUE(refused.exited(1)) << args[0] << ": " << refused.describe();
            EXPECT_EQ(refused.err, in_use) << args[0];
            EXPECT_EQ(refused.out, "") << args[0];
        }
    }
    {
        // A reader at work: other readers share the database, writers wait.
        HeldLock reader(path("db.db.super"), LOCK_SH);
        ASSERT_TRUE(reader.held());
        Outcome read = run({"get", "db", "k"});
        EXPECT_TRUE(read.exited(0)) << read.describe();
        EXPECT_EQ(read.out, "v\n");
        Outcome write = run({"put", "db", "k", "w"});
        EXPECT_TRUE(write.exited(1)) << write.describe();
        EXPECT_EQ(write.err, in_use);

        // With --wait the writer goes on once the reader is done; it cannot
        // finish before then.
        testkit::Process waiting(tool_command(dir_, {"put", "db", "k", "waited", "--wait"}));
        reader.release();
        Outcome waited = waiting.finish();
        EXPECT_TRUE(waited.exited(0)) << waited.describe();
        // Away from a terminal the wait is silent.
        EXPECT_EQ(waited.err, "");
    }
    EXPECT_EQ(run({"get", "db", "k"}).out, "waited\n");
    {
        // On a terminal a line says what the tool waits for.
        HeldLock reader(path("db.db.super"), LOCK_SH);
        ASSERT_TRUE(reader.held());
        TerminalProcess waiting(dir_, {"put", "db", "k", "told", "--wait"});
        EXPECT_TRUE(waiting.expect("vesk-tool: db: waiting for another process to finish with it"))
            << waiting.seen();
        reader.release();
        Outcome waited = waiting.finish();
        EXPECT_TRUE(waited.exited(0)) << waited.describe();
    }
    EXPECT_EQ(run({"get", "db", "k"}).out, "told\n");
    Outcome help = run({"--help"});
    EXPECT_NE(help.out.find("a program's plain handle takes no lock"), std::string::npos)
        << help.out;
}

// The writing commands hold the database through the store's exclusive
// handle: they and the library's exclusive handles keep each other out,
// and a create through the library is refused while the tool writes.
TEST_F(Tool, WritersAndTheLibrarysExclusiveHandlesKeepEachOtherOut) {
    create("db", {"--hash-buckets", "3"});
    put("db", "k", "v");
    const std::string in_use = "vesk-tool: db: in use by another process\n";
    {
        vesk_t handle = nullptr;
        ASSERT_EQ(vesk_open_exclusive(&handle, path("db").c_str(), 0).code, VESK_OK);
        for (std::vector<std::string> args : {std::vector<std::string>{"put", "db", "k", "w"},
                                              {"del", "db", "k"},
                                              {"load", "db", "-"},
                                              {"get", "db", "k"}}) {
            Outcome refused = run_input(args, "k\tw\n");
            EXPECT_TRUE(refused.exited(1)) << args[0] << ": " << refused.describe();
            EXPECT_EQ(refused.err, in_use) << args[0];
        }
        // (A waiting writer is started below, under the tool's own hold: a
        // child started now would inherit the handle's descriptors, and
        // with them its lock.)
        EXPECT_EQ(vesk_write(handle, "k", "by the handle").code, VESK_OK);
        vesk_close(handle);
    }
    EXPECT_EQ(run({"get", "db", "k"}).out, "by the handle\n");
    {
        // A load whose input has not ended holds the database. It waits for
        // the lock, so that the test's look at the lock cannot turn it away.
        testkit::Command command = tool_command(dir_, {"load", "db", "-", "--wait"});
        command.input = "";
        testkit::Process load(command);
        ASSERT_TRUE(load.type("a\t1\n"));
        bool held = false;
        for (int tries = 0; tries < 6000 && !held && load.running(); ++tries) {
            held = !HeldLock(path("db.db.super"), LOCK_SH).held();
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(held) << "the load never took the database";

        vesk_t other = nullptr;
        vesk_status_t status = vesk_open_exclusive(&other, path("db").c_str(), 0);
        EXPECT_EQ(status.code, VESK_ERR_LOCKED);
        EXPECT_EQ(other, nullptr);
        const std::string index_before = read_file(path("db.db.index"));
        const std::string name = path("db");
        status = vesk_create(&other, vesk_options_t{name.c_str(), 8, 8, 1, 0});
        EXPECT_EQ(status.code, VESK_ERR_LOCKED);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(read_file(path("db.db.index")), index_before);

        Outcome refused = run({"put", "db", "b", "2"});
        EXPECT_TRUE(refused.exited(1)) << refused.describe();
        EXPECT_EQ(refused.err, in_use);
        // A second writer that waits goes on once the load is done.
        testkit::Process waiting(tool_command(dir_, {"put", "db", "b", "2", "--wait"}));
        ASSERT_TRUE(load.type("b\t1\n"));
        load.close_input();
        Outcome loaded = load.finish();
        EXPECT_TRUE(loaded.exited(0)) << loaded.describe();
        Outcome waited = waiting.finish();
        EXPECT_TRUE(waited.exited(0)) << waited.describe();
    }
    EXPECT_EQ(run({"get", "db", "a"}).out, "1\n");
    EXPECT_EQ(run({"get", "db", "b"}).out, "2\n");
    EXPECT_TRUE(run({"check", "db"}).exited(0));
}

// ---- Usage --------------------------------------------------------------------------

TEST_F(Tool, UsageErrorsPrintAUsageLineAndExit2) {
    struct Case {
        std::vector<std::string> args;
        std::string usage;
    };
    const Case cases[] = {
        {{}, "usage: vesk-tool COMMAND [options] ARGS"},
        {{"frobnicate", "db"}, "usage: vesk-tool COMMAND [options] ARGS"},
        {{"--bogus"}, "usage: vesk-tool COMMAND [options] ARGS"},
        {{"get", "db"}, "usage: vesk-tool get NAME KEY [--raw]"},
        {{"get", "db", "k", "extra"}, "usage: vesk-tool get NAME KEY [--raw]"},
        {{"get", "--bogus", "db", "k"}, "usage: vesk-tool get NAME KEY [--raw]"},
        {{"put", "db", "k"}, "usage: vesk-tool put NAME [--] KEY VALUE"},
        {{"del"}, "usage: vesk-tool del NAME KEY"},
        {{"list"}, "usage: vesk-tool list NAME"},
        {{"options", "a", "b"}, "usage: vesk-tool options NAME"},
        {{"check"}, "usage: vesk-tool check NAME"},
        {{"stats"}, "usage: vesk-tool stats NAME"},
        {{"shell"}, "usage: vesk-tool shell NAME"},
        {{"dump", "db", "f", "g"}, "usage: vesk-tool dump NAME [-o FILE | FILE]"},
        {{"dump", "db", "f", "-o", "g"}, "usage: vesk-tool dump NAME [-o FILE | FILE]"},
        {{"load", "db", "--key-size-max", "8"}, "usage: vesk-tool load NAME [FILE]"},
        {{"load", "db", "--force"}, "usage: vesk-tool load NAME [FILE]"},
        {{"create", "db", "--key-size-max", "70000"}, "usage: vesk-tool create NAME"},
        {{"create", "db", "--key-size-max", "-1"}, "usage: vesk-tool create NAME"},
        {{"create", "db", "--hash-buckets", "0"}, "usage: vesk-tool create NAME"},
        {{"create", "db", "--data-size-max", "many"}, "usage: vesk-tool create NAME"},
        {{"create"}, "usage: vesk-tool create NAME"},
    };
    for (const Case& c : cases) {
        Outcome usage = run(c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_TRUE(usage.exited(2)) << shown << ": " << usage.describe();
        EXPECT_EQ(usage.out, "") << shown;
        EXPECT_TRUE(usage.err.starts_with("vesk-tool: ")) << usage.err;
        EXPECT_NE(usage.err.find("\n" + c.usage), std::string::npos) << usage.err;
    }
    // A key taken for an option: the message says how to give it.
    Outcome dashed = run({"put", "db", "-k", "v"});
    EXPECT_TRUE(dashed.exited(2)) << dashed.describe();
    EXPECT_TRUE(
        dashed.err.starts_with("vesk-tool: VALUE is required (to give '-k' as an argument, "
                               "put -- before it)\nusage: vesk-tool put NAME [--] KEY"))
        << dashed.err;
    EXPECT_FALSE(exists("db.db.super"));
}

TEST_F(Tool, HelpForTheToolAndEveryCommand) {
    Outcome tool = run({"--help"});
    EXPECT_TRUE(tool.exited(0));
    EXPECT_NE(tool.out.find("usage: vesk-tool COMMAND"), std::string::npos);
    for (const char* command : {"create", "get", "put", "del", "list", "options", "check", "dump",
                                "load", "stats", "shell"}) {
        EXPECT_NE(tool.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        Outcome help = run({command, "--help"});
        EXPECT_TRUE(help.exited(0)) << help.describe();
        EXPECT_NE(help.out.find(std::string("usage: vesk-tool ") + command), std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find("Exit status: 0 when the work is done"), std::string::npos)
            << help.out;
        EXPECT_EQ(help.err, "");
    }
    Outcome create = run({"create", "--help"});
    for (const char* default_value : {"(default 64)", "(default 65536)", "(default 0)"}) {
        EXPECT_NE(create.out.find(default_value), std::string::npos) << default_value;
    }
    for (const char* command : {"dump", "load"}) {
        Outcome help = run({command, "--help"});
        EXPECT_NE(help.out.find("Dump format:"), std::string::npos) << command;
        EXPECT_NE(help.out.find("\\xHH"), std::string::npos) << command;
    }
}

// ---- The shell ------------------------------------------------------------------------

TEST_F(Tool, ShellRunsCommandsSurvivesMistakesAndEndsAtEndOfInput) {
    create("db", {"--hash-buckets", "3"});
    const std::string script =
        "put greeting \"hello world\"\n"
        "get greeting\n"
        "frobnicate\n"
        "get\n"
        "get \"unclosed\n"
        "put tab\\tkey 'single\\t'\n"
        "get tab\\tkey\n"
        "create other\n"
        "# a comment\n"
        "\n"
        "del greeting\n"
        "get greeting\n"
        "list\n";
    Outcome shell = run_input({"shell", "db"}, script);
    EXPECT_TRUE(shell.exited(0)) << shell.describe();
    EXPECT_EQ(shell.out, "hello world\nsingle\\t\ntab\\tkey\n");
    EXPECT_EQ(shell.err,
              "vesk-tool: unknown command 'frobnicate'\n"
              "usage: COMMAND ARGS\n"
              "Run 'help' for more.\n"
              "vesk-tool: KEY is required\n"
              "usage: get KEY [--raw]\n"
              "Run 'help get' for more.\n"
              "vesk-tool: column 5: a quote that is not closed\n"
              "vesk-tool: unknown command 'create'\n"
              "usage: COMMAND ARGS\n"
              "Run 'help' for more.\n"
              "vesk-tool: db: \"greeting\": Key not found\n");

    Outcome quit = run_input({"shell", "db"}, "list\nquit\nput never run\n");
    EXPECT_TRUE(quit.exited(0));
    EXPECT_EQ(quit.out, "tab\\tkey\n");
    Outcome help = run_input({"shell", "db"}, "help\nhelp load\n");
    // The shell's help lists the commands; "help" is a word, not an option.
    EXPECT_NE(help.out.find("\n  load "), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("usage: COMMAND"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("--help"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("usage: load [FILE]"), std::string::npos) << help.out;
}

// The shell's prompt on a line of its own, as it shows once a command is
// done; line editing redraws "db> " too, but after a carriage return alone.
const char* const NEXT_PROMPT = "\r\ndb> ";

TEST_F(Tool, ShellEditsLinesOnATerminal) {
    create("db", {"--hash-buckets", "3"});
    TerminalProcess shell(dir_, {"shell", "db"});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.expect("db> ")) << shell.seen();
    // Typed without its first letter and with one too many at the end:
    // Ctrl-A goes to the start of the line, Ctrl-E to its end, and
    // backspace takes the last letter back.
    shell.type_at_prompt("ut k valuex\x01p\x05\x7f\r");
    ASSERT_TRUE(shell.expect(NEXT_PROMPT)) << shell.seen();
    shell.type_at_prompt("get k\r");
    ASSERT_TRUE(shell.expect("value\r\ndb> ")) << shell.seen();
    shell.type_at_prompt("nonsense\r");
    ASSERT_TRUE(shell.expect("unknown command 'nonsense'")) << shell.seen();
    ASSERT_TRUE(shell.expect(NEXT_PROMPT)) << shell.seen();
    // Up arrow twice brings back "get k".
    shell.type_at_prompt("\x1b[A\x1b[A\r");
    ASSERT_TRUE(shell.expect("value\r\ndb> ")) << shell.seen();
    shell.type_at_prompt("\x04");
    Outcome end = shell.finish();
    EXPECT_TRUE(end.exited(0)) << end.describe();
}

// Ctrl-C at the prompt drops the line being typed: it is not run, it is not
// kept in the history, and what is typed next starts a new line.
TEST_F(Tool, CtrlCAtThePromptDropsTheLineBeingTyped) {
    create("db", {"--hash-buckets", "3"});
    TerminalProcess shell(dir_, {"shell", "db"}, std::chrono::minutes(2));
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.expect("db> ")) << shell.seen();
    shell.type_at_prompt("put k v");
    ASSERT_TRUE(shell.expect("put k v")) << shell.seen();
    shell.type("\x03");
    // The line stays on the screen, ended by ^C (redrawn, so with cursor moves).
    ASSERT_TRUE(shell.expect(std::string("^C") + NEXT_PROMPT)) << shell.seen();
    shell.type_at_prompt("get k\r");
    ASSERT_TRUE(shell.expect("vesk-tool: db: \"k\": Key not found")) << shell.seen();
    ASSERT_TRUE(shell.expect(NEXT_PROMPT)) << shell.seen();
    // Up arrow twice: "get k" is the only line in the history.
    shell.type_at_prompt("\x1b[A\x1b[A\r");
    ASSERT_TRUE(shell.expect("\"k\": Key not found")) << shell.seen();
    ASSERT_TRUE(shell.expect(NEXT_PROMPT)) << shell.seen();
    // Ctrl-C on an empty line only shows a new prompt.
    shell.type_at_prompt("\x03");
    ASSERT_TRUE(shell.expect(std::string("^C") + NEXT_PROMPT)) << shell.seen();
    shell.type_at_prompt("\x04");
    Outcome end = shell.finish();
    EXPECT_TRUE(end.exited(0)) << end.describe();
    EXPECT_TRUE(run({"get", "db", "k"}).exited(1));
}

// ---- Progress, interruption, full disk ----------------------------------------------

std::string numbered_dump(size_t keys) {
    std::string dump;
    for (size_t i = 0; i < keys; ++i) {
        // Keys differ in more than their first byte, so they spread.
        dump += std::to_string(i * 2654435761u % 1000003) + "k" + std::to_string(i) + "\tvalue " +
                std::to_string(i) + "\n";
    }
    return dump;
}

TEST_F(Tool, ProgressLineOnlyOnATerminal) {
    write_file(path("in.txt"), numbered_dump(2000));
    {
        TerminalProcess load(dir_, {"load", "db", "in.txt", "--create", "--hash-buckets", "4096"});
        ASSERT_TRUE(load.started());
        Outcome terminal = load.finish();
        EXPECT_TRUE(terminal.exited(0)) << terminal.describe();
        EXPECT_NE(terminal.out.find("\rloaded 0 of 2000 keys"), std::string::npos) << terminal.out;
        EXPECT_NE(terminal.out.find("\rloaded 2000 of 2000 keys, "), std::string::npos)
            << terminal.out;
        EXPECT_NE(terminal.out.find(" keys/s, "), std::string::npos) << terminal.out;
    }
    Outcome plain = run({"load", "copy", "in.txt", "--create", "--hash-buckets", "4096"});
    EXPECT_TRUE(plain.exited(0)) << plain.describe();
    EXPECT_EQ(plain.out + plain.err, "");
    EXPECT_EQ(run({"dump", "copy"}).out, run({"dump", "db"}).out);
}

// A database that load creates takes its keys in batches, and so does an
// existing one: into an empty database both leave the same files.
TEST_F(Tool, LoadIntoANewOrAnEmptyDatabaseLeavesTheSameFiles) {
    write_file(path("in.txt"), numbered_dump(10000));
    const std::vector<std::string> options = {"--hash-buckets", "5001", "--key-size-max", "16"};
    std::vector<std::string> load_new = {"load", "new", "in.txt", "--create"};
    load_new.insert(load_new.end(), options.begin(), options.end());
    Outcome fresh = run(load_new);
    ASSERT_TRUE(fresh.exited(0)) << fresh.describe();
    create("old", options);
    Outcome existing = run({"load", "old", "in.txt"});
    ASSERT_TRUE(existing.exited(0)) << existing.describe();
    EXPECT_TRUE(read_file(path("new.db.index")) == read_file(path("old.db.index")));
    EXPECT_TRUE(read_file(path("new.db.data")) == read_file(path("old.db.data")));
    Outcome check = run({"check", "new"});
    EXPECT_EQ(check.out, "ok: 10000 keys, 0 free index records, no problems\n") << check.describe();
}

TEST_F(Tool, InterruptedLoadStopsAtARecordBoundary) {
    // Enough keys that the batches, which grow as the load goes, are still
    // going when the signal comes.
    const size_t total = 1000000;
    const std::string input = numbered_dump(total);
    write_file(path("in.txt"), input);
    create("db", {"--hash-buckets", "4096"});
    const uint64_t records_start = 4 + 4 * 4096;
    const uint64_t record_size = 64 + 12;

    testkit::Process load(tool_command(dir_, {"load", "db", "in.txt"}));
    // Interrupt once a few hundred keys are in.
    bool started = false;
    for (int i = 0; i < 60000 && !started; ++i) {
        std::error_code error;
        uint64_t size = fs::file_size(path("db.db.index"), error);
        started = !error && size >= records_start + 300 * record_size;
        if (!started) usleep(1000);
    }
    ASSERT_TRUE(started);
    load.signal(SIGINT);
    Outcome stopped = load.finish();
    ASSERT_EQ(stopped.signal, SIGINT) << stopped.describe();
    EXPECT_NE(stopped.err.find("load interrupted after "), std::string::npos) << stopped.err;

    Outcome check = run({"check", "db"});
    EXPECT_TRUE(check.exited(0)) << check.describe();
    // What is in the database is exactly a first part of the input.
    Outcome dump = run({"dump", "db"});
    std::multiset<std::string> loaded;
    std::istringstream dumped(dump.out);
    for (std::string line; std::getline(dumped, line);) loaded.insert(line);
    ASSERT_GE(loaded.size(), 300u);
    ASSERT_LT(loaded.size(), total);
    std::multiset<std::string> expected;
    std::istringstream lines(input);
    for (std::string line; expected.size() < loaded.size() && std::getline(lines, line);) {
        expected.insert(line);
    }
    EXPECT_EQ(loaded, expected);
    EXPECT_NE(stopped.err.find("after " + std::to_string(loaded.size()) + " keys; "),
              std::string::npos)
        << stopped.err;
}

TEST_F(Tool, CtrlCInTheShellEndsTheCommandNotTheShell) {
    write_file(path("in.txt"), numbered_dump(1000000));
    create("db", {"--hash-buckets", "4096"});
    TerminalProcess shell(dir_, {"shell", "db"});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.expect("db> ")) << shell.seen();
    shell.type_at_prompt("load in.txt\r");
    ASSERT_TRUE(shell.expect("keys/s")) << shell.seen();
    shell.type("\x03");
    ASSERT_TRUE(shell.expect("load interrupted after ")) << shell.seen();
    ASSERT_TRUE(shell.expect(NEXT_PROMPT)) << shell.seen();
    // The Ctrl-C that stopped the command leaves the next line alone.
    shell.type_at_prompt("check\r");
    ASSERT_TRUE(shell.expect(" free index records, no problems")) << shell.seen();
    ASSERT_TRUE(shell.expect(NEXT_PROMPT)) << shell.seen();
    EXPECT_EQ(shell.seen().find("db> ^C"), std::string::npos) << shell.seen();
    shell.type_at_prompt("\x04");
    Outcome end = shell.finish();
    EXPECT_TRUE(end.exited(0)) << end.describe();
}

// How the disk fills up: a small tmpfs mounted over the test's directory
// (needs the right to mount), or a limit on the size of the files the tool
// may write.
enum class FullDisk { TMPFS, FILE_SIZE_LIMIT };

class ToolFullDisk : public Tool, public ::testing::WithParamInterface<FullDisk> {
protected:
    static constexpr uint64_t ROOM = 64 * 1024;

    void SetUp() override {
        Tool::SetUp();
        input_ = dir_ + ".in";
        if (GetParam() == FullDisk::TMPFS) {
            std::string options = "size=" + std::to_string(ROOM);
            if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
            }
            mounted_ = true;
        } else {
            limits_.file_size_limit = ROOM;
        }
    }
    void TearDown() override {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        std::remove(input_.c_str());
        Tool::TearDown();
    }

    Outcome run_limited(const std::vector<std::string>& args) { return run(args, limits_); }

    // The system's reason for a write that does not fit.
    std::string reason() const {
        return std::strerror(GetParam() == FullDisk::TMPFS ? ENOSPC : EFBIG);
    }

    // expect_sound: check finds nothing worse than lost space.
    void expect_sound(const std::string& name) {
        Outcome check = run({"check", name});
        EXPECT_TRUE(check.exited(0) || check.exited(1)) << check.describe();
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(check.out.find("damaged: "), std::string::npos) << check.out;
    }

    // use_up_space: leaves no room at all for the next file written.
    void use_up_space() {
        if (!mounted_) {
            // Room for the messages on standard error, not for a dump.
            limits_.file_size_limit = 512;
            return;
        }
        std::ofstream filler(path("filler"), std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }

    bool mounted_ = false;
    RunOptions limits_;
    std::string input_;  // outside the small disk
};

TEST_P(ToolFullDisk, FailsWithTheStoresMessageAndKeepsTheDatabaseSound) {
    ASSERT_TRUE(run_limited({"create", "db", "--hash-buckets", "64"}).exited(0));
    ASSERT_TRUE(run_limited({"put", "db", "kept", "safe"}).exited(0));
    ASSERT_TRUE(run_limited({"dump", "db", "before.dump"}).exited(0));
    const std::string dump_before = read_file(path("before.dump"));

    // Far more than fits: the load stops at the first write that fails.
    write_file(input_, numbered_dump(3000));
    Outcome load = run_limited({"load", "db", input_});
    EXPECT_TRUE(load.exited(1)) << load.describe();
    EXPECT_NE(load.err.find("vesk-tool: db: cannot "), std::string::npos) << load.err;
    EXPECT_NE(load.err.find(": " + reason() + " (at line "), std::string::npos) << load.err;
    EXPECT_NE(load.err.find("keys before it were loaded)"), std::string::npos) << load.err;
    // An append cut short may leave lost space, never damage.
    expect_sound("db");
    EXPECT_EQ(run({"get", "db", "kept"}).out, "safe\n");

    // A value that does not fit any more leaves the old one.
    Outcome put = run_limited({"put", "db", "kept", std::string(60000, 'v')});
    EXPECT_TRUE(put.exited(1)) << put.describe();
    EXPECT_NE(put.err.find("vesk-tool: db: cannot "), std::string::npos) << put.err;
    EXPECT_NE(put.err.find(": " + reason() + "\n"), std::string::npos) << put.err;
    EXPECT_EQ(run({"get", "db", "kept"}).out, "safe\n");
    expect_sound("db");

    // A database too large to create is not left behind half made.
    Outcome create = run_limited({"create", "big", "--hash-buckets", "100000"});
    EXPECT_TRUE(create.exited(1)) << create.describe();
    EXPECT_NE(create.err.find("vesk-tool: big: "), std::string::npos) << create.err;
    EXPECT_NE(create.err.find(": " + reason() + "\n"), std::string::npos) << create.err;
    EXPECT_FALSE(exists("big.db.super") || exists("big.db.index") || exists("big.db.data"));

    // A dump that does not fit keeps the earlier dump file.
    use_up_space();
    Outcome dump = run_limited({"dump", "db", "before.dump"});
    EXPECT_TRUE(dump.exited(1)) << dump.describe();
    EXPECT_NE(dump.err.find("vesk-tool: before.dump: cannot write: "), std::string::npos)
        << dump.err;
    EXPECT_EQ(read_file(path("before.dump")), dump_before);
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().string().find(".dump."), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ToolFullDisk,
                         ::testing::Values(FullDisk::TMPFS, FullDisk::FILE_SIZE_LIMIT),
                         [](const ::testing::TestParamInfo<FullDisk>& info) {
                             return info.param == FullDisk::TMPFS ? std::string("Tmpfs")
                                                                  : std::string("FileSizeLimit");
                         });

// The table every tool passes, on a database of one key.
INSTANTIATE_TEST_SUITE_P(Tool, ToolContract,
                         ::testing::Values(console_test::ToolCases{
                             .program = VESK_TOOL,
                             .name = "vesk-tool",
                             .library = "vesk",
                             .setup = {{"create", "db", "--hash-buckets", "3"},
                                       {"put", "db", "key", "value"}},
                             .usage_error = {"get", "db"},
                             .missing_input = {"dump", "missing"},
                             .writes_output = {"dump", "db"},
                             .commands = {"create", "get", "put", "del", "list", "options", "check",
                                          "dump", "load", "stats", "shell"},
                         }),
                         console_test::contract_case_name);

}  // namespace
