// What the console tests of zelk-tool share: a fixture that runs the real
// program, built beside the tests, in a temporary directory of its own, and
// small helpers for the files it reads and writes.
#ifndef ZELK_TESTS_TOOL_RUNNER_H
#define ZELK_TESTS_TOOL_RUNNER_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zelk/zelk.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zelk::tool_testing {

namespace fs = std::filesystem;

/// Symbols of each part: preamble, every frame and the end of transmission.
inline constexpr size_t PART = ZELK_FRAME_SYMBOLS;
/// The shaping filter's span in symbols, as emit's help states it.
inline constexpr size_t RRC_SPAN = 8;

/// How a run of the tool ended and what it printed.
struct Result {
    int status = -1;  ///< exit status, or -1 when a signal ended the program
    int signal = 0;   ///< the signal that ended it, or 0
    std::string out;
    std::string err;
};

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

    /// run: the tool with `args`; standard input from the file `input` in the
    /// directory, or from /dev/null; standard output and error captured.
    Result run(const std::vector<std::string>& args, const std::string& input = "") const {
        const std::string in = input.empty() ? "/dev/null" : path(input).string();
        Actions actions(*this);
        posix_spawn_file_actions_addopen(&actions.actions, 0, in.c_str(), O_RDONLY, 0);
        actions.capture(1, ".stdout");
        actions.capture(2, ".stderr");
        Result result = wait_for(start(args, actions));
        result.out = read_file(path(".stdout"));
        result.err = read_file(path(".stderr"));
        return result;
    }

    /// run_into: the tool with `args`, its standard output sent to `device`
    /// (such as /dev/full); standard error captured.
    Result run_into(const std::vector<std::string>& args, const char* device) const {
        Actions actions(*this);
        posix_spawn_file_actions_addopen(&actions.actions, 1, device, O_WRONLY, 0);
        actions.capture(2, ".stderr");
        Result result = wait_for(start(args, actions));
        result.err = read_file(path(".stderr"));
        return result;
    }

    /// emit: runs emit with `args` and returns its symbols, expecting success.
    std::vector<float> emit(std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), "emit");
        const Result result = run(args, input);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return floats_of(result.out);
    }

    /// What the started program's descriptors are; it runs in the directory.
    struct Actions {
        explicit Actions(const ToolTest& test) : test(test) {
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addchdir_np(&actions, test.dir_.c_str());
        }
        ~Actions() { posix_spawn_file_actions_destroy(&actions); }
        Actions(const Actions&) = delete;
        Actions& operator=(const Actions&) = delete;

        /// capture: descriptor `fd` written to the file `name` in the directory.
        void capture(int fd, const std::string& name) {
            paths.push_back(test.path(name).string());
            posix_spawn_file_actions_addopen(&actions, fd, paths.back().c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }

        const ToolTest& test;
        posix_spawn_file_actions_t actions;
        std::vector<std::string> paths;  // kept alive until the program starts
    };

    /// start: the tool with `args`, running; -1 when it could not start.
    static pid_t start(std::vector<std::string> args, const Actions& actions) {
        std::vector<char*> argv{const_cast<char*>(ZELK_TOOL_PATH)};
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, ZELK_TOOL_PATH, &actions.actions, nullptr, argv.data(), environ) !=
            0) {
            return -1;
        }
        return pid;
    }

    /// wait_for: how the program `pid` ended.
    static Result wait_for(pid_t pid) {
        Result result;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            return result;
        }
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        return result;
    }

    fs::path dir_;
};

}  // namespace zelk::tool_testing

#endif  // ZELK_TESTS_TOOL_RUNNER_H
