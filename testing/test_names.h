// Names of parameterised test cases, for INSTANTIATE_TEST_SUITE_P: a case is
// named by what it tests, in the letters, digits and underscores that a test
// name allows, never by the printed bytes of its parameter.
#ifndef TESTING_TEST_NAMES_H
#define TESTING_TEST_NAMES_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace testkit {

/// test_name: `text` as a test name: each run of other characters becomes one
/// underscore, none leads or ends it, and it is cut at `limit` characters;
/// "case" when nothing is left.
inline std::string test_name(std::string_view text, std::size_t limit = 60) {
    std::string name;
    for (const char c : text) {
        if (name.size() >= limit) break;
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "case" : name;
}

/// PrintedName: the name generator that names a case after its parameter as
/// GoogleTest prints it (its PrintTo), through test_name.
struct PrintedName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return test_name(::testing::PrintToString(info.param));
    }
};

/// NumberedPrintedName: PrintedName followed by the case's place in its
/// table, for tables whose parameters may print alike (texts that differ
/// only in spaces or brackets).
struct NumberedPrintedName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return PrintedName()(info) + "_" + std::to_string(info.index);
    }
};

}  // namespace testkit

#endif  // TESTING_TEST_NAMES_H
