// checkrun: runs a program's static table of named checks.
//
// A check program describes each check once, in a table of `Check` records,
// and hands the table to `checkrun::run` from `main`. The runner is built on
// GoogleTest, so every check program accepts its command-line options:
// --gtest_filter=NAME, --gtest_list_tests, --gtest_repeat=N, --gtest_shuffle,
// --gtest_output=xml:FILE, and can be discovered into CTest.
//
// A check "stops with a fatal error" by throwing: the assertion macros below
// throw `checkrun::Failure`, and any other exception escaping a check (a
// `std::bad_optional_access`, say) counts as a fatal error too.
#ifndef CHECKRUN_INCLUDE_CHECKRUN_CHECKRUN_H
#define CHECKRUN_INCLUDE_CHECKRUN_CHECKRUN_H
#include <concepts>
#include <exception>
#include <source_location>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace checkrun {

/// Where a check is defined: its file and the span of its name.
struct Location {
    const char* file;
    unsigned first_line;
    unsigned first_column;
    unsigned last_line;
    unsigned last_column;
};

/// One entry of a check table.
struct Check {
    const char* name;    ///< Reported name; also what --gtest_filter matches.
    Location location;   ///< Shown with the check's failures.
    bool run;            ///< False: the check is not run and is reported as skipped.
    bool should_finish;  ///< False: the check passes only if it stops with a fatal error.
    void (*function)();  ///< The check itself.
};

/// The fatal error of a check. Thrown by `fail` and the assertion macros.
class Failure : public std::exception {
public:
    explicit Failure(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

/// run: registers every check of `checks` and runs them under the command
/// line `argc`/`argv`. Returns 0 when every check that ran passed, 1 otherwise.
/// The table must outlive the call.
int run(std::span<const Check> checks, int argc, char** argv);

/// fail: stops the current check with `message`, reported with `where`.
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current());

namespace detail {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

/// Shows a compared value in a failure report: strings quoted, everything
/// that can be streamed as it streams, anything else as "<value>".
template <class T>
std::string show(const T& value) {
    std::ostringstream out;
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out << '"' << std::string_view(value) << '"';
    } else if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else if constexpr (Streamable<T>) {
        out << value;
    } else {
        out << "<value>";
    }
    return out.str();
}

[[noreturn]] void fail_comparison(std::string_view op, std::string_view left_text,
                                  std::string_view right_text, const std::string& left,
                                  const std::string& right, std::string_view message,
                                  std::source_location where);

template <class L, class R>
void assert_equal(const L& left, const R& right, std::string_view left_text,
                  std::string_view right_text, std::string_view message,
                  std::source_location where) {
    if (!(left == right)) {
        fail_comparison("==", left_text, right_text, show(left), show(right), message, where);
    }
}

template <class L, class R>
void assert_not_equal(const L& left, const R& right, std::string_view left_text,
                      std::string_view right_text, std::string_view message,
                      std::source_location where) {
    if (left == right) {
        fail_comparison("!=", left_text, right_text, show(left), show(right), message, where);
    }
}

template <class Optional>
decltype(auto) require_present(Optional&& value, std::string_view text,
                               std::source_location where) {
    if (!value) fail(std::string("absent value: ") + std::string(text), where);
    return *std::forward<Optional>(value);
}

}  // namespace detail
}  // namespace checkrun

/// CHECK_ASSERT(cond): stops the check with "assertion failed: cond" unless cond holds.
#define CHECK_ASSERT(cond)                                         \
    do {                                                           \
        if (!(cond)) ::checkrun::fail("assertion failed: " #cond); \
    } while (0)

/// CHECK_ASSERT_EQ(left, right [, message]): stops the check with a report of
/// both values (and the message, if any) unless left == right.
#define CHECK_ASSERT_EQ(left, right, ...)                            \
    ::checkrun::detail::assert_equal((left), (right), #left, #right, \
                                     std::string_view{__VA_ARGS__},  \
                                     std::source_location::current())

/// CHECK_ASSERT_NE(left, right [, message]): the same, unless left != right.
#define CHECK_ASSERT_NE(left, right, ...)                                \
    ::checkrun::detail::assert_not_equal((left), (right), #left, #right, \
                                         std::string_view{__VA_ARGS__},  \
                                         std::source_location::current())

/// CHECK_PRESENT(optional): the contained value; stops the check when absent.
/// Works on anything testable as bool and dereferenceable (optionals, pointers).
#define CHECK_PRESENT(value) \
    ::checkrun::detail::require_present((value), #value, std::source_location::current())

#endif  // CHECKRUN_INCLUDE_CHECKRUN_CHECKRUN_H
