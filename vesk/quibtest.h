/*
 * quibtest.h - the assertion harness of the store's check programs.
 *
 * A check program includes this header in exactly one source file and
 * reports through its macros:
 *
 *     QUIB_TESTS_BEGIN;
 *     QUIB_TEST_BEGIN("name");
 *     QUIB_ASSERT(expression);
 *     QUIB_ASSERT_EQUALS(expected, actual);
 *     QUIB_ASSERT_STR_EQUALS(text_a, text_b);
 *     QUIB_TEST_END("name");
 *     QUIB_TESTS_END;
 *
 * Every line goes to the standard error stream; nothing is written to
 * standard output. Each assertion prints its own line, numbered from [1]
 * within the current check, and completes it with "Passing" or "Failing".
 *
 * Build switch: define QUIB_TERMINATE_ON_FAIL before including the header
 * (or on the compiler's command line) and the first failing assertion
 * prints the check's counts and aborts the program. Without it a failing
 * assertion is counted as evaluated but not as passing, and the program
 * goes on, so the final summary shows fewer passing than evaluated.
 *
 * The header compiles as C and as C++. Its counters are private to the
 * including source file and are not synchronised: one thread only.
 */
#ifndef VESK_QUIBTEST_H
#define VESK_QUIBTEST_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Assertions that passed / were evaluated in the whole program. */
static uint32_t __g_passing_tests = 0;
static uint32_t __g_all_tests = 0;
/* Assertions that passed / were evaluated in the current check. */
static uint32_t __g_passing_tests_section = 0;
static uint32_t __g_all_tests_section = 0;

/* __quib_maybe_terminate: called after every failing assertion. With
 * QUIB_TERMINATE_ON_FAIL it reports the current check's counts (the failing
 * assertion is evaluated, not passing) and aborts; otherwise it returns. */
static inline void __quib_maybe_terminate(void) {
#ifdef QUIB_TERMINATE_ON_FAIL
    fputs("QUIB_TERMINATE_ON_FAIL was set, terminating test...\n", stderr);
    fprintf(stderr, "Test terminated, %u of %u passing.\n", (unsigned)__g_passing_tests_section,
            (unsigned)__g_all_tests_section);
    fflush(stderr);
    abort();
#endif
}

/* Counts one evaluated assertion in both scopes and returns its number
 * within the current check, the number printed in brackets. */
static inline unsigned __quib_count_assertion(void) {
    ++__g_all_tests;
    ++__g_all_tests_section;
    return (unsigned)__g_all_tests_section;
}

/* Completes an assertion's line with its verdict and counts it. */
static inline void __quib_verdict(int passed) {
    if (passed) {
        fputs("Passing\n", stderr);
        ++__g_passing_tests;
        ++__g_passing_tests_section;
    } else {
        fputs("Failing\n", stderr);
        __quib_maybe_terminate();
    }
}

/* Texts of a string assertion are printed raw, control bytes included. A
 * null pointer is no text: it prints as (null) and equals only another null. */
static inline const char* __quib_printable(const char* text) {
    return text ? text : "(null)";
}

static inline int __quib_texts_equal(const char* a, const char* b) {
    if (a == NULL || b == NULL) {
        return a == b;
    }
    return strcmp(a, b) == 0;
}

/* QUIB_TESTS_BEGIN: the program's first line. */
#define QUIB_TESTS_BEGIN fputs("QuibTest starting...\n", stderr)

/* QUIB_TESTS_END: the program's summary over every check. */
#define QUIB_TESTS_END                                                                    \
    fprintf(stderr, "All test finished, %u of %u passing\n", (unsigned)__g_passing_tests, \
            (unsigned)__g_all_tests)

/* QUIB_TEST_BEGIN(name): starts a check; its assertions are numbered from 1. */
#define QUIB_TEST_BEGIN(name)                             \
    do {                                                  \
        fprintf(stderr, "Running test: %s...\n", (name)); \
        __g_passing_tests_section = 0;                    \
        __g_all_tests_section = 0;                        \
    } while (0)

/* QUIB_TEST_END(name): the check's summary. */
#define QUIB_TEST_END(name)                                          \
    fprintf(stderr, "Test %s finished, %u of %u passing.\n", (name), \
            (unsigned)__g_passing_tests_section, (unsigned)__g_all_tests_section)

/* QUIB_ASSERT(expr): passes when expr is true. The expression is evaluated
 * after its line has been printed. */
#define QUIB_ASSERT(expr)                                                    \
    do {                                                                     \
        unsigned quib_number_ = __quib_count_assertion();                    \
        fprintf(stderr, "[%u] Testing Assert(%s)... ", quib_number_, #expr); \
        __quib_verdict((expr) ? 1 : 0);                                      \
    } while (0)

/* QUIB_ASSERT_EQUALS(a, b): passes when a == b, compared as values. Both
 * operands are evaluated after the line has been printed. */
#define QUIB_ASSERT_EQUALS(a, b)                                                        \
    do {                                                                                \
        unsigned quib_number_ = __quib_count_assertion();                               \
        fprintf(stderr, "[%u] Testing AssertEquals(%s, %s)... ", quib_number_, #a, #b); \
        __quib_verdict(((a) == (b)) ? 1 : 0);                                           \
    } while (0)

/* QUIB_ASSERT_STR_EQUALS(a, b): passes when the texts a and b are equal byte
 * for byte. Their values are read once, printed, then compared. */
#define QUIB_ASSERT_STR_EQUALS(a, b)                                                   \
    do {                                                                               \
        unsigned quib_number_ = __quib_count_assertion();                              \
        const char* quib_text_a_ = (a);                                                \
        const char* quib_text_b_ = (b);                                                \
        fprintf(stderr, "[%u] Testing AssertEquals(\"%s\", \"%s\")... ", quib_number_, \
                __quib_printable(quib_text_a_), __quib_printable(quib_text_b_));       \
        __quib_verdict(__quib_texts_equal(quib_text_a_, quib_text_b_));                \
    } while (0)

#endif /* VESK_QUIBTEST_H */
