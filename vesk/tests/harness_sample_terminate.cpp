// A tiny program built with QUIB_TERMINATE_ON_FAIL whose first check passes
// and whose second check fails at its third assertion; harness_test asserts
// that it stops there with the termination lines and an abnormal exit.
#define QUIB_TERMINATE_ON_FAIL
#include "quibtest.h"

int main() {
    int value = 5;
    QUIB_TESTS_BEGIN;

    QUIB_TEST_BEGIN("first");
    QUIB_ASSERT(value > 0);
    QUIB_TEST_END("first");

    QUIB_TEST_BEGIN("second");
    QUIB_ASSERT_EQUALS(5, value);
    QUIB_ASSERT_STR_EQUALS("x", "x");
    QUIB_ASSERT_EQUALS(6, value);
    QUIB_ASSERT(value == 5);
    QUIB_TEST_END("second");

    QUIB_TESTS_END;
    return 0;
}
