/*
 * Adapts a check table to GoogleTest. run registers one test per Check in the suite "checks", in
 * table order, and each test's factory wraps its Check in a CheckTest. CheckTest calls the check,
 * counts any exception that escapes it as the check's fatal error, and weighs that against
 * should_finish. fail and fail_comparison build the report text and throw Failure, which CheckTest
 * catches and prints.
 */
#include "checkrun/checkrun.h"

#include <gtest/gtest.h>

#include <string>

namespace checkrun {
namespace {

// Only the start of the name is shown: file "a.cpp", first_line 18 and first_column 6 give
// "a.cpp:18:6".
std::string describe(const Location& where) {
    return std::string(where.file) + ":" + std::to_string(where.first_line) + ":" +
           std::to_string(where.first_column);
}

// Runs one check and reports its outcome against what its descriptor expects.
class CheckTest : public testing::Test {
public:
    explicit CheckTest(const Check& check) : check_(check) {}

    void TestBody() override {
        // GTEST_SKIP returns from TestBody, so a check whose run flag is false is never called.
        if (!check_.run) GTEST_SKIP() << "not run: " << check_.name;

        std::string fatal;
        bool stopped = false;
        try {
            check_.function();
        } catch (const std::exception& error) {
            stopped = true;
            fatal = error.what();
        } catch (...) {
            stopped = true;
            fatal = "unknown fatal error";
        }

        // Stopping is a failure only when should_finish is true, and finishing only when it is
        // false; the other two combinations pass without a message.
        if (check_.should_finish && stopped) {
            // The failure is reported at the table's file and first line, so it points at the
            // check's definition rather than at this file.
            ADD_FAILURE_AT(check_.location.file, static_cast<int>(check_.location.first_line))
                << "check " << check_.name << " stopped with a fatal error:\n"
                << fatal;
        } else if (!check_.should_finish && !stopped) {
            ADD_FAILURE_AT(check_.location.file, static_cast<int>(check_.location.first_line))
                << "check " << check_.name << " (" << describe(check_.location)
                << ") was expected to stop with a fatal error but finished";
        }
    }

private:
    const Check& check_;
};

}  // namespace

void fail(std::string_view message, std::source_location where) {
    std::string report(message);
    report += "\n  at ";
    report += where.file_name();
    report += ":";
    report += std::to_string(where.line());
    throw Failure(std::move(report));
}

namespace detail {

void fail_comparison(std::string_view op, std::string_view left_text, std::string_view right_text,
                     const std::string& left, const std::string& right, std::string_view message,
                     std::source_location where) {
    // CHECK_ASSERT_EQ(1, 2, "numbers differ") yields "assertion `1 == 2` failed: numbers differ",
    // then "left: 1" and "right: 2" with their colons aligned; fail then appends the caller's
    // location.
    std::string report = "assertion `";
    report += left_text;
    report += " ";
    report += op;
    report += " ";
    report += right_text;
    report += "` failed";
    if (!message.empty()) {
        report += ": ";
        report += message;
    }
    report += "\n  left: " + left + "\n right: " + right;
    fail(report, where);
}

}  // namespace detail

int run(std::span<const Check> checks, int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (const Check& check : checks) {
        // The factory keeps a reference into the table, so the table must outlive RUN_ALL_TESTS.
        testing::RegisterTest("checks", check.name, nullptr, nullptr, check.location.file,
                              static_cast<int>(check.location.first_line),
                              [&check]() -> testing::Test* { return new CheckTest(check); });
    }
    // Skipped tests do not make RUN_ALL_TESTS fail, so a run of only skipped checks returns 0.
    return RUN_ALL_TESTS() == 0 ? 0 : 1;
}

}  // namespace checkrun
