/* A tiny program built with the check harness and without
 * QUIB_TERMINATE_ON_FAIL; harness_test runs it and compares its report
 * byte for byte. Written in C so that the header is compiled as C too. */
#include "quibtest.h"

static int reported_inside(void) {
    fputs("<evaluated>", stderr);
    return 7;
}

int main(void) {
    int answer = 42;
    unsigned size = 3;
    const char* empty = "";
    const char* control = "a\tb\001c";

    QUIB_TESTS_BEGIN;

    QUIB_TEST_BEGIN("three passing");
    QUIB_ASSERT(answer == 42);
    QUIB_ASSERT_EQUALS(42, answer);
    QUIB_ASSERT_STR_EQUALS("same", "same");
    QUIB_TEST_END("three passing");

    QUIB_TEST_BEGIN("mixed");
    QUIB_ASSERT_EQUALS(size, 4u);
    QUIB_ASSERT_STR_EQUALS(empty, "");
    QUIB_ASSERT_STR_EQUALS(control, "a\tb\001d");
    QUIB_ASSERT_EQUALS(7, reported_inside());
    QUIB_TEST_END("mixed end");

    QUIB_TESTS_END;
    return 0;
}
