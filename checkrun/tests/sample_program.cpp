// A check program whose table exercises every outcome the runner reports.
// runner_test.cpp runs it with different filters and reads what it prints.
#include <checkrun/checkrun.h>

#include <array>
#include <optional>

namespace {

// Each function produces one outcome. Its table entry pairs it with the run and should_finish
// flags that decide whether that outcome passes.
void passes() {
    CHECK_ASSERT_EQ(2, 1 + 1);
}
void skipped() {
    // This fails if it is ever called; its run flag is false, so the runner skips it.
    checkrun::fail("a skipped check must not run");
}
void expected_to_stop() {
    // This fails on purpose; should_finish is false, so stopping makes this check pass.
    CHECK_ASSERT(1 + 1 == 3);
}
void fails_equality() {
    CHECK_ASSERT_EQ(1, 2, "numbers differ");
}
void fails_presence() {
    const int* pointer = nullptr;
    CHECK_ASSERT(pointer != nullptr);
}
void finishes_unexpectedly() {}
void absent() {
    std::optional<int> nothing;
    // CHECK_PRESENT throws before the comparison runs.
    CHECK_ASSERT_EQ(CHECK_PRESENT(nothing), 0);
}
void throws_other() {
    (void)std::optional<int>{}.value();
}

// Only the file and the first line reach reports; the test's expected text and the failure
// location both come from the number passed here.
constexpr checkrun::Location here(unsigned line) {
    return {__FILE__, line, 6, line, 20};
}

constexpr std::array CHECKS{
    checkrun::Check{"passes", here(10), true, true, passes},
    checkrun::Check{"skipped", here(11), false, true, skipped},
    checkrun::Check{"expected_to_stop", here(12), true, false, expected_to_stop},
    checkrun::Check{"fails_equality", here(13), true, true, fails_equality},
    checkrun::Check{"fails_presence", here(14), true, true, fails_presence},
    checkrun::Check{"finishes_unexpectedly", here(18), true, false, finishes_unexpectedly},
    checkrun::Check{"absent", here(19), true, true, absent},
    checkrun::Check{"throws_other", here(23), true, true, throws_other},
};

}  // namespace

int main(int argc, char** argv) {
    return checkrun::run(CHECKS, argc, argv);
}
