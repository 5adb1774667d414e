// What the console tests of zelk-tool share: a fixture that runs the real
// program, built beside the tests, in a temporary directory of its own, and
// small helpers for the files it reads and writes.
#ifndef ZELK_TESTS_TOOL_RUNNER_H
#define ZELK_TESTS_TOOL_RUNNER_H

#include <unistd.h>

#include <gtest/gtest.h>
#include <testing/program_runner.h>
#include <zelk/zelk.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_test {

namespace fs = std::filesystem;

/// Symbols of each part: preamble, every frame and the end of transmission.
inline constexpr size_t PART = ZELK_FRAME_SYMBOLS;
/// The shaping filter's span in symbols, as emit's help states it.
inline constexpr size_t RRC_SPAN = 8;

/// How a run of the tool ended and what it printed.
using Result = testkit::Result;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The little-endian float32 values of `bytes`.
inline std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) {
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    }
    return values;
}

inline std::string random_bytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

/// A temporary directory per test, removed afterwards, and ways to run the
/// tool in it.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelk-tool-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    /// command: the tool with `args`, to run in the directory.
    testkit::Command command(const std::vector<std::string>& args) const {
        testkit::Command command{ZELK_TOOL_PATH, args};
        command.directory = dir_;
        return command;
    }

    /// run: the tool with `args`; standard input from the file `input` in the
    /// directory, or from /dev/null; standard output and error captured.
    Result run(const std::vector<std::string>& args, const std::string& input = "") const {
        testkit::Command tool = command(args);
        tool.input_file = input;
        return testkit::run(tool);
    }

    /// run_into: the tool with `args`, its standard output sent to `device`
    /// (such as /dev/full); standard error captured.
    Result run_into(const std::vector<std::string>& args, const char* device) const {
        testkit::Command tool = command(args);
        tool.output_file = device;
        return testkit::run(tool);
    }

    /// emit: runs emit with `args` and returns its symbols, expecting success.
    std::vector<float> emit(std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), "emit");
        const Result result = run(args, input);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return floats_of(result.out);
    }

    fs::path dir_;
};

}  // namespace zelk_test

#endif  // ZELK_TESTS_TOOL_RUNNER_H
