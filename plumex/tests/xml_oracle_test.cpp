// Document and Checker against libxml2: the same verdict and the same tree
// on generated documents and on mutations of them; and, when
// PLUMEX_SYSTEM_XML=1, on every *.xml file under /usr/share.
#include "xml_oracle.h"
#include "xml_generator.h"

#include <plumex/document.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

namespace {

using plumex_test::list_document;
using plumex_test::oracle_parse;

// The first line where two listings differ, from each.
std::string first_difference(const std::string& mine, const std::string& theirs) {
    // The two listings are read line by line in step. The loop ends only by returning.
    std::istringstream a(mine), b(theirs);
    std::string line_a, line_b;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, line_a));
        const bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b) return {};
        if (!more_a || !more_b || line_a != line_b)
            return "line " + std::to_string(line) + ": plumex \"" + (more_a ? line_a : "(end)") +
                   "\", libxml2 \"" + (more_b ? line_b : "(end)") + "\"";
    }
}

// Compares one document; returns a description of the difference, or empty.
std::string compare(const std::string& text) {
    // libxml2 reads first, so a document past its depth limit is skipped before plumex parses it,
    // since that document has no full listing to compare.
    const plumex_test::OracleResult oracle = oracle_parse(text);
    if (oracle.too_deep) return {};
    const auto document = plumex::Document::parse(text);
    const auto checked = plumex::Checker::check(text);
    // Document and Checker must give the same verdict; only Document's message and tree are used
    // after this.
    if (document.has_value() != checked.has_value()) return "Document and Checker disagree";
    // Known differences are excused before the verdicts are compared. Refusals both parsers agree
    // on are not excused, since known_difference only looks at one-sided verdicts.
    if (plumex_test::known_difference(document.has_value(),
                                      document ? "" : document.error().message, oracle, text))
        return {};
    if (document.has_value() != oracle.well_formed) {
        return std::string(oracle.well_formed
                               ? "refused what libxml2 accepts: " + document.error().message
                               : "accepted what libxml2 refuses");
    }
    // Both parsers refused. Their messages are not compared, since they come from different
    // parsers.
    if (!document) return {};
    // Both listings are built by the same Listing rules, so equal trees give equal strings.
    const std::string mine = list_document(*document);
    if (mine != oracle.listing) return "trees differ: " + first_difference(mine, oracle.listing);
    return {};
}

// Feeding a document in small pieces gives the verdict and error of one piece.
std::string compare_pieces(const std::string& text, std::mt19937& random) {
    // The text is fed to one Checker in pieces and also checked whole. The pieces must give the
    // same verdict and the same message, offset, line and column.
    plumex::Checker checker;
    std::expected<void, plumex::ParseError> result;
    std::size_t at = 0;
    // Feeding stops at the first refused piece. finish is called only when every piece was
    // accepted, so an early error is kept.
    while (at < text.size() && result) {
        // Each piece is 1 + random() % 7 bytes, cut to what is left. With 3 bytes left and a draw
        // of 4, the last piece is 3 bytes.
        const std::size_t size = std::min<std::size_t>(text.size() - at, 1 + random() % 7);
        result = checker.feed(std::string_view(text).substr(at, size));
        at += size;
    }
    if (result) result = checker.finish();
    const auto whole = plumex::Checker::check(text);
    if (result.has_value() != whole.has_value()) return "pieces and whole disagree";
    if (!result && (result.error().message != whole.error().message ||
                    result.error().offset != whole.error().offset ||
                    result.error().line != whole.error().line ||
                    result.error().column != whole.error().column))
        return "pieces say " + std::to_string(result.error().line) + ":" +
               std::to_string(result.error().column) + " " + result.error().message +
               ", whole says " + std::to_string(whole.error().line) + ":" +
               std::to_string(whole.error().column) + " " + whole.error().message;
    return {};
}

// Where libxml2 is stricter than the recommendation, each difference is one
// the comparison knows; refusals both agree on are not excused.
TEST(XmlOracle, KnownDifferencesOnly) {
    struct Case {
        const char* text;
        bool known;
    };
    // Each case is marked known when plumex and libxml2 are expected to give different verdicts.
    // The test checks that the verdicts differ exactly then, and that known_difference excuses
    // exactly those cases.
    static constexpr Case CASES[] = {
        {"<!DOCTYPE r [%p;]><r>&j;</r>", true},
        {"<?xml version='1.0' standalone='no'?><!DOCTYPE r [%p;]><r/>", true},
        {"<!DOCTYPE r [<!ENTITY e '<b>&x;</b>'><!ENTITY % p ''>%p;]><r>&e;</r>", true},
        {"<!DOCTYPEr><r/>", true},
        {"<r>&j;</r>", false},
        {"<!DOCTYPE r [<!ENTITY e '&j;'>]><r>&e;</r>", false},
        {"<r><b></r>", false},
    };
    for (const Case& c : CASES) {
        const std::string text = c.text;
        const auto document = plumex::Document::parse(text);
        const plumex_test::OracleResult oracle = oracle_parse(text);
        EXPECT_EQ(document.has_value() != oracle.well_formed, c.known) << text;
        EXPECT_EQ(plumex_test::known_difference(
                      document.has_value(), document ? "" : document.error().message, oracle, text),
                  c.known)
            << text;
    }
}

TEST(XmlOracle, GeneratedDocumentsMatchLibxml2) {
    // A fixed seed gives the same documents on every run, so a failure can be repeated. ASSERT
    // stops at the first difference.
    std::mt19937 random(21);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = plumex_test::random_xml(random);
        const std::string difference = compare(text);
        ASSERT_EQ(difference, "") << "document:\n" << text;
    }
}

TEST(XmlOracle, MutatedDocumentsMatchLibxml2) {
    std::mt19937 random(1021);
    int failures = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = plumex_test::random_xml(random);
        // Each document gets one or two mutations.
        const int changes = 1 + static_cast<int>(random() % 2);
        for (int j = 0; j < changes; ++j) text = plumex_test::mutate(std::move(text), random);
        const std::string difference = compare(text);
        EXPECT_EQ(difference, "") << "document:\n" << text;
        // Each difference is recorded, and the test stops after the twelfth so that one fault does
        // not flood the output.
        if (!difference.empty() && ++failures == 12) return;
    }
}

TEST(XmlOracle, CheckerFedInPiecesMatchesWholeText) {
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
        std::string text = plumex_test::random_xml(random);
        // Odd rounds mutate the document, so both accepted and refused texts are fed in pieces.
        // The same generator also draws the piece sizes.
        if (i % 2) text = plumex_test::mutate(std::move(text), random);
        const std::string difference = compare_pieces(text, random);
        ASSERT_EQ(difference, "") << "document:\n" << text;
    }
}

// Every *.xml file under /usr/share: the same verdict as libxml2 (which is
// what xmllint --noout reports) and, where both accept, the same tree.
TEST(XmlOracle, SystemFilesMatchLibxml2) {
    const char* enabled = std::getenv("PLUMEX_SYSTEM_XML");
    // Reading /usr/share is slow and depends on the machine, so it runs only when asked for.
    if (!enabled || std::string(enabled) != "1")
        GTEST_SKIP() << "set PLUMEX_SYSTEM_XML=1 to read /usr/share";
    int files = 0, both_accept = 0, both_refuse = 0, differ = 0;
    std::error_code error;
    // Iterator errors go to `error` instead of throwing. Unreadable directories are skipped, and
    // any other error ends the walk at the next check.
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/usr/share", std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        // Only regular files ending in ".xml" are compared; a failed file-type check also skips
        // the file.
        if (!it->is_regular_file(error) || it->path().extension() != ".xml") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        ++files;
        const std::string difference = compare(text);
        // The both_accept and both_refuse counts come from check_file on the path. compare works
        // on the bytes read above.
        const auto checked = plumex::Checker::check_file(it->path().string());
        if (!difference.empty()) {
            ++differ;
            ADD_FAILURE() << it->path() << ": " << difference.substr(0, 2000);
        } else if (checked) {
            ++both_accept;
        } else {
            ++both_refuse;
        }
    }
    // One summary line is printed, whatever the outcome.
    std::printf("%d files: %d accepted by both, %d refused by both, %d differ\n", files,
                both_accept, both_refuse, differ);
}

}  // namespace
