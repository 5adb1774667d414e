// Runs trelmcheck as a user would and checks its verdict: every check passes,
// in table order, and the run ends with the runner's summary and status 0.
// Copies of the program linked with a faulty map show that its checks catch
// a map that keeps nothing and a listing in the wrong order.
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

ProgramRun run_program(const std::string& path) {
    ProgramRun run;
    FILE* pipe = popen((path + " 2>&1").c_str(), "r");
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

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

constexpr std::array<const char*, 6> CHECK_NAMES{
    "test_add_custom_struct", "test_add_custom_struct_to_value", "test_add_entry",
    "test_entry_list",        "test_multiple_key_types",         "test_remove_entry"};

TEST(TrelmcheckRun, AllSixChecksPassInTableOrder) {
    ProgramRun run = run_program(TRELMCHECK_PATH);
    EXPECT_EQ(run.status, 0) << run.output;
    std::size_t from = 0;
    for (const char* name : CHECK_NAMES) {
        std::size_t at = run.output.find(std::string("[       OK ] checks.") + name + " ", from);
        ASSERT_NE(at, std::string::npos) << name << "\n" << run.output;
        from = at;
    }
    EXPECT_TRUE(ends_with(run.output, "\n[  PASSED  ] 6 tests.\n")) << run.output;
}

struct FaultCase {
    const char* name;
    const char* program;
    std::array<const char*, 6> failing;  // checks that must fail ("" ends the list)
    std::array<const char*, 4> reports;  // texts the output must contain
    const char* last_line;
};

const std::array FAULT_CASES{
    // A map that keeps nothing: lookups fail at their presence assertion,
    // listings at their count.
    FaultCase{"forgetful",
              TRELMCHECK_FORGETFUL_PATH,
              CHECK_NAMES,
              {"assertion failed: found.has_value()", "assertion `list.len == std::uint64_t{5}`",
               "assertion `list.len == std::uint64_t{4}`", "left: 0\n right: 5"},
              "\n 6 FAILED TESTS\n"},
    // A listing in reverse order: the listing checks fail at position 0.
    FaultCase{"reversed",
              TRELMCHECK_REVERSED_PATH,
              {"test_entry_list", "test_remove_entry", "", "", "", ""},
              {"left: \"entry_5\" (7 bytes)\n right: \"entry_1\" (7 bytes)",
               "[       OK ] checks.test_add_entry", "[       OK ] checks.test_multiple_key_types",
               ""},
              "\n 2 FAILED TESTS\n"},
    // A map that tells no keys apart: the four keys of different lengths
    // find the value stored last, so the first lookup already reads
    // "value_4"; the single-entry checks cannot tell.
    FaultCase{"key_blind",
              TRELMCHECK_KEY_BLIND_PATH,
              {"test_multiple_key_types", "test_entry_list", "test_remove_entry", "", "", ""},
              {"left: \"value_4\" (7 bytes)\n right: \"value_1\" (7 bytes)",
               "[       OK ] checks.test_add_entry", "[       OK ] checks.test_add_custom_struct ",
               "[       OK ] checks.test_add_custom_struct_to_value"},
              "\n 3 FAILED TESTS\n"},
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class TrelmcheckFault : public testing::TestWithParam<FaultCase> {};

TEST_P(TrelmcheckFault, ChecksFailAsTheyShould) {
    const FaultCase& fault = GetParam();
    ProgramRun run = run_program(fault.program);
    EXPECT_EQ(run.status, 1) << run.output;
    for (const char* name : fault.failing) {
        if (*name == '\0') break;
        EXPECT_NE(run.output.find(std::string("[  FAILED  ] checks.") + name + " ("),
                  std::string::npos)
            << name << "\n"
            << run.output;
    }
    for (const char* report : fault.reports) {
        EXPECT_NE(run.output.find(report), std::string::npos) << report << "\n" << run.output;
    }
    EXPECT_TRUE(ends_with(run.output, fault.last_line)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Faults, TrelmcheckFault, testing::ValuesIn(FAULT_CASES),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// With a map that keeps nothing, each of the four lookup checks stops at its
// presence assertion and each listing check at its count, nowhere else.
TEST(TrelmcheckRun, ForgetfulMapFailsEachCheckAtItsFirstAssertion) {
    ProgramRun run = run_program(TRELMCHECK_FORGETFUL_PATH);
    EXPECT_EQ(count_of(run.output, "assertion failed: found.has_value()\n"), 4u) << run.output;
    EXPECT_EQ(count_of(run.output, "assertion `list.len == "), 2u) << run.output;
    EXPECT_EQ(count_of(run.output, "stopped with a fatal error"), 6u) << run.output;
}

}  // namespace
