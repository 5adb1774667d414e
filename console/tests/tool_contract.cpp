// The rows of the table every console tool passes (tool_contract.h).
#include "tool_contract.h"

#include <stdlib.h>

#include <testing/program_runner.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace console_test {

namespace {

namespace fs = std::filesystem;

// Runs in the scratch folder, so relative names such as "out", "missing" and "no-folder/out"
// resolve there.
testkit::Command command_of(const ToolCases& tool, const std::string& directory, Arguments args) {
    testkit::Command command{tool.program, std::move(args)};
    command.directory = directory;
    return command;
}

testkit::Result run(const ToolCases& tool, const std::string& directory, Arguments args) {
    return testkit::run(command_of(tool, directory, std::move(args)));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies and extends a command line: {"greet","you"} with {"-o","out"} gives
// {"greet","you","-o","out"}.
Arguments with(Arguments args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

// The lines of `text` that list an option ("  --raw  Print ...") under the
// "Options:" heading of a --help.
std::vector<std::string> option_names(const std::string& help) {
    // Headings start in the first column and options are indented. in_options is true only from an
    // "Options:" line up to the next empty or unindented line.
    std::vector<std::string> names;
    std::istringstream lines(help);
    std::string line;
    bool in_options = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() != ' ') {
            in_options = line == "Options:";
            continue;
        }
        if (!in_options) continue;
        size_t start = line.find_first_not_of(' ');
        // Indented lines that do not start with a dash are skipped, such as description text
        // wrapped under an option.
        if (line.compare(start, 1, "-") != 0) continue;
        // Takes the text up to the first space. For "  -o,--output FILE  where to write", start is
        // 2 and the name is "-o,--output". With no space left, find returns npos and the rest of
        // the line is taken.
        std::string option = line.substr(start, line.find(' ', start) - start);
        // "-o,--output" is named on the usage line by either spelling.
        names.push_back(option);
    }
    return names;
}

}  // namespace

// Test names must be letters, digits or underscores, so "sample-tool" becomes "sample_tool".
std::string contract_case_name(const ::testing::TestParamInfo<ToolCases>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Files are made before the setup commands, which may read them. A setup command that does not
// exit 0 is a fatal failure in SetUp, and the test body is then not run.
void ToolContract::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "tool-contract.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    for (const auto& [name, content] : GetParam().files) {
        std::ofstream(fs::path(directory_) / name, std::ios::binary) << content;
    }
    for (const Arguments& args : GetParam().setup) {
        testkit::Result result = run(GetParam(), directory_, args);
        ASSERT_TRUE(result.exited(0)) << result.describe();
    }
}

void ToolContract::TearDown() {
    fs::remove_all(directory_);
}

TEST_P(ToolContract, VersionNamesTheReleaseAndTheLibrary) {
    const ToolCases& tool = GetParam();
    testkit::Result result = run(tool, directory_, {"--version"});
    ASSERT_TRUE(result.exited(0)) << result.describe();
    EXPECT_EQ(result.err, "");
    // The first line must begin with the tool's name and " (blocks) ". A later line must begin
    // with the library's name and " library ".
    EXPECT_TRUE(result.out.starts_with(tool.name + " (blocks) ")) << result.out;
    EXPECT_NE(result.out.find("\n" + tool.library + " library "), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with("\n")) << result.out;
}

TEST_P(ToolContract, AUsageErrorSaysWhyShowsTheUsageAndExits2) {
    const ToolCases& tool = GetParam();
    testkit::Result result = run(tool, directory_, tool.usage_error);
    // Status 2, nothing on standard output, and standard error ending with the hint to run --help.
    ASSERT_TRUE(result.exited(2)) << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(tool.name + ": ")) << result.err;
    EXPECT_NE(result.err.find("\nusage: " + tool.name + " "), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("--help' for more.\n")) << result.err;
}

TEST_P(ToolContract, AMissingInputIsNamedFirstWithTheSystemsReason) {
    const ToolCases& tool = GetParam();
    testkit::Result result = run(tool, directory_, tool.missing_input);
    // Status 1, and the message begins with the tool's name and then the missing file's name,
    // "missing".
    ASSERT_TRUE(result.exited(1)) << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(tool.name + ": missing: ")) << result.err;
    EXPECT_NE(result.err.find("No such file or directory\n"), std::string::npos) << result.err;
}

TEST_P(ToolContract, AnUnwritableOutputIsNamedAndNoFileAppears) {
    const ToolCases& tool = GetParam();
    testkit::Result result =
        run(tool, directory_, with(tool.writes_output, {"-o", "no-folder/out"}));
    ASSERT_TRUE(result.exited(1)) << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, tool.name + ": no-folder/out: cannot write: No such file or directory\n");
    // The absent parent folder is not created, so a failed -o leaves no trace in the scratch
    // folder.
    EXPECT_FALSE(fs::exists(fs::path(directory_) / "no-folder"));
}

// Three runs of the same command line: plain, with "-o out", and with "-o -". The file and the
// dash output must both equal what the plain run printed.
TEST_P(ToolContract, DashOWritesWhatStandardOutputWouldGet) {
    const ToolCases& tool = GetParam();
    testkit::Result printed = run(tool, directory_, tool.writes_output);
    ASSERT_TRUE(printed.exited(0)) << printed.describe();
    ASSERT_NE(printed.out, "");
    testkit::Result written = run(tool, directory_, with(tool.writes_output, {"-o", "out"}));
    ASSERT_TRUE(written.exited(0)) << written.describe();
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(read_file(fs::path(directory_) / "out"), printed.out);
    testkit::Result dash = run(tool, directory_, with(tool.writes_output, {"-o", "-"}));
    ASSERT_TRUE(dash.exited(0)) << dash.describe();
    EXPECT_EQ(dash.out, printed.out);
}

TEST_P(ToolContract, HelpToAFullDeviceFails) {
    const ToolCases& tool = GetParam();
    std::vector<Arguments> lines = {{"--help"}, {"--version"}};
    for (const std::string& name : tool.commands) lines.push_back({name, "--help"});
    for (const Arguments& args : lines) {
        testkit::Command full = command_of(tool, directory_, args);
        // Every write to /dev/full fails with "No space left on device", so even --help and
        // --version must notice the failed write and exit 1.
        full.output_file = "/dev/full";
        testkit::Result result = testkit::run(full);
        EXPECT_TRUE(result.exited(1)) << args.front() << ": " << result.describe();
        EXPECT_EQ(result.err,
                  tool.name + ": standard output: cannot write: No space left on device\n");
    }
}

TEST_P(ToolContract, HelpShowsNoParserAnnotationsAndTheUsageNamesEveryOption) {
    const ToolCases& tool = GetParam();
    std::vector<Arguments> lines = {{"--help"}};
    for (const std::string& name : tool.commands) lines.push_back({name, "--help"});
    for (const Arguments& args : lines) {
        testkit::Result result = run(tool, directory_, args);
        ASSERT_TRUE(result.exited(0)) << result.describe();
        // Each of these strings would show that the parser's own type names, ranges, REQUIRED
        // marks or option relations reached the help text.
        for (const char* annotation : {":UINT", ":INT", ":TEXT", ":FLOAT", ":{", ":(", " in [",
                                       "REQUIRED", "Needs:", "Excludes:", "=2", "TEXT ..."}) {
            EXPECT_EQ(result.out.find(annotation), std::string::npos)
                << args.front() << " --help shows \"" << annotation << "\":\n"
                << result.out;
        }
        // The top-level --help (one argument) skips the usage check, which runs only for each
        // command's --help.
        if (args.size() == 1) continue;
        const size_t start = result.out.find("usage: ");
        ASSERT_NE(start, std::string::npos) << result.out;
        // The usage line may go on over indented lines.
        size_t end = start;
        // Extends end over continuation lines, which start with a space. For "usage: t c A\n
        // [-o FILE]\nOptions:", end stops at the newline before "Options:". If no newline follows,
        // end is npos and substr takes the rest.
        do {
            end = result.out.find('\n', end + 1);
        } while (end != std::string::npos && end + 1 < result.out.size() &&
                 result.out[end + 1] == ' ');
        const std::string usage = result.out.substr(start, end - start);
        for (const std::string& option : option_names(result.out)) {
            // -h,--help is exempt. Every other option passes if either spelling appears, so
            // "-o,--output" is split at the comma into "-o" and "--output".
            if (option == "-h,--help") continue;
            bool named = false;
            std::istringstream spellings(option);
            std::string spelling;
            while (std::getline(spellings, spelling, ',')) {
                named = named || usage.find(spelling) != std::string::npos;
            }
            EXPECT_TRUE(named) << args.front() << ": the usage line lacks " << option << ":\n"
                               << usage;
        }
    }
}

}  // namespace console_test
