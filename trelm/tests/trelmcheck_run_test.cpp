// Runs trelmcheck as a user would and checks its verdict: every check passes,
// in table order, the run ends with the runner's summary and exits with 0.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun run_trelmcheck() {
    ProgramRun run;
    FILE* pipe = popen(TRELMCHECK_PATH " 2>&1", "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    std::size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.output.append(buffer.data(), got);
    }
    int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

TEST(TrelmcheckRun, AllSixChecksPass) {
    ProgramRun run = run_trelmcheck();
    EXPECT_EQ(run.status, 0) << run.output;
    constexpr std::array<const char*, 6> names{
        "test_add_custom_struct", "test_add_custom_struct_to_value", "test_add_entry",
        "test_entry_list",        "test_multiple_key_types",         "test_remove_entry"};
    std::size_t from = 0;
    for (const char* name : names) {
        std::size_t at = run.output.find(std::string("[       OK ] checks.") + name + " ", from);
        ASSERT_NE(at, std::string::npos) << name << "\n" << run.output;
        from = at;
    }
    std::string last_line = "[  PASSED  ] 6 tests.\n";
    ASSERT_GE(run.output.size(), last_line.size());
    EXPECT_EQ(run.output.substr(run.output.size() - last_line.size()), last_line) << run.output;
}

}  // namespace
