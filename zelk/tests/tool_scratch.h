// A scratch directory for zelk-tool's console tests: each test runs the tool
// in a directory of its own, made before and removed after it.
#ifndef ZELK_TESTS_TOOL_SCRATCH_H
#define ZELK_TESTS_TOOL_SCRATCH_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <testing/program_runner.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zelk_test {

/// ToolScratch: a fixture whose tests run zelk-tool in a fresh directory
/// named after `prefix` and the test.
class ToolScratch : public ::testing::Test {
protected:
    explicit ToolScratch(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        directory_ = std::filesystem::temp_directory_path() /
                     (prefix_ + "-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override {
        if (!directory_.empty()) std::filesystem::remove_all(directory_);
    }

    /// run: the tool with `args`, in the directory, fed `input` if given.
    testkit::Result run(std::vector<std::string> args, std::optional<std::string> input = {}) {
        testkit::Command command{ZELK_TOOL_PATH, std::move(args)};
        command.directory = directory_;
        command.input = std::move(input);
        return testkit::run(command);
    }
    /// shell: a shell line in the directory, with the tool as $TOOL, for
    /// pipes between two runs.
    testkit::Result shell(const std::string& line) {
        testkit::Command command{"/bin/sh", {"-c", line}};
        command.directory = directory_;
        command.environment = {{"TOOL", ZELK_TOOL_PATH}};
        return testkit::run(command);
    }
    /// read: a file of the directory, whole (empty when it is missing).
    std::string read(const std::string& name) {
        std::ifstream in(directory_ / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    /// write: a file of the directory with `bytes`.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(directory_ / name, std::ios::binary) << bytes;
    }

    std::filesystem::path directory_;

private:
    std::string prefix_;
};

}  // namespace zelk_test

#endif  // ZELK_TESTS_TOOL_SCRATCH_H
