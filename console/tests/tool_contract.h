// The table of behaviour every console tool shares, run against each tool by
// its own tests: --version, a usage error, an input that is missing, an
// output that cannot be written, -o, help to a full device, and help that
// shows no parser annotations and a usage line naming every option.
//
//   INSTANTIATE_TEST_SUITE_P(Tool, ToolContract, ::testing::Values(console_test::ToolCases{
//       .program = VESK_TOOL, .name = "vesk-tool", ...}), console_test::contract_case_name);
#ifndef CONSOLE_TESTS_TOOL_CONTRACT_H
#define CONSOLE_TESTS_TOOL_CONTRACT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace console_test {

using Arguments = std::vector<std::string>;

/// ToolCases: how one tool meets each row of the table.
struct ToolCases {
    /// The program to run.
    std::string program{};
    /// Its name, first on every message.
    std::string name{};
    /// The library --version names ("vesk").
    std::string library{};
    /// Command lines run first in the scratch folder (a database to work on).
    std::vector<Arguments> setup{};
    /// Files made in the scratch folder before each case: name and content.
    std::vector<std::pair<std::string, std::string>> files{};
    /// A command line the parser refuses.
    Arguments usage_error{};
    /// A command line whose input, the file `missing`, does not exist.
    Arguments missing_input{};
    /// A command line that writes to standard output, and that writes to a
    /// file instead with "-o FILE" after it.
    Arguments writes_output{};
    /// Every command, whose --help the table reads.
    std::vector<std::string> commands{};
};

/// contract_case_name: the tool's name as a test name ("vesk_tool").
std::string contract_case_name(const ::testing::TestParamInfo<ToolCases>& info);

/// ToolContract: the fixture of the table's tests, in a scratch folder of its own.
class ToolContract : public ::testing::TestWithParam<ToolCases> {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string directory_{};
};

}  // namespace console_test

#endif  // CONSOLE_TESTS_TOOL_CONTRACT_H
