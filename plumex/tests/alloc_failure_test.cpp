// Heap exhaustion: each allocation of a parse is made to fail in turn, one
// step further each round, until a parse runs through. Every round must end
// in the complete tree or in the out-of-memory error, never in a crash, an
// escaped exception or a leak (the sanitizers watch the last two).
#include <plumex/lib.h>

#include <gtest/gtest.h>
#include <testing/fault.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

namespace {

// Arms the allocation countdown for the scope of one operation: allocation
// number `step` from now fails.
class FailingAllocation {
public:
    explicit FailingAllocation(long step) {
        testkit::fault::fail_at(testkit::fault::Kind::ALLOCATION, step);
    }
    ~FailingAllocation() { testkit::fault::fail_at(testkit::fault::Kind::ALLOCATION, -1); }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the armed allocation was reached.
    static bool fired() { return testkit::fault::failures(testkit::fault::Kind::ALLOCATION) > 0; }
};

}  // namespace

// Every allocation of the test program passes the countdown; unarmed, it
// only counts.
void* operator new(std::size_t size) {
    if (testkit::fault::step(testkit::fault::Kind::ALLOCATION)) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// The replacement new above takes its memory from malloc, so free is the
// matching release; the compiler cannot see that through the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using plumex::ParseResult;
using plumex::XMLElement;

constexpr std::string_view DOCUMENT =
    "<library>\n"
    "  <book><title>A title longer than the short-string buffer</title><year>1999</year></book>\n"
    "  "
    "<book><title>Short</title><authors><author>One</author><author>Two</author></authors></book>\n"
    "</library>";

TEST(AllocationFailure, EveryStepOfAParseEndsInTheTreeOrTheError) {
    const ParseResult expected = plumex::parse_xml_from_text(DOCUMENT);
    ASSERT_TRUE(expected);

    int failed_rounds = 0;
    for (long step = 0;; ++step) {
        std::optional<ParseResult> result;
        bool fired = false;
        {
            FailingAllocation failure(step);
            result.emplace(plumex::parse_xml_from_text(DOCUMENT));
            fired = FailingAllocation::fired();
        }
        if (result->has_value()) {
            EXPECT_TRUE(**result == *expected) << "step " << step;
        } else {
            EXPECT_EQ(result->error(), "Out of memory while parsing") << "step " << step;
            ++failed_rounds;
        }
        if (!fired) {
            EXPECT_TRUE(result->has_value());
            break;
        }
        ASSERT_LT(step, 10000) << "the parse never ran through";
    }
    EXPECT_GT(failed_rounds, 0);
}

// A full binary tree: destroying it needs a growing work list.
XMLElement full_tree(int levels) {
    XMLElement node = XMLElement::create("n", levels == 0 ? "leaf" : "");
    if (levels > 0) {
        node.children.push_back(full_tree(levels - 1));
        node.children.push_back(full_tree(levels - 1));
    }
    return node;
}

// With the work list's allocations failing, a tree still goes away entirely
// (the leak checker would see what it left).
TEST(AllocationFailure, DestroyingWithoutMemoryForTheWorkList) {
    for (long step = 0; step < 12; ++step) {
        std::optional<XMLElement> tree = full_tree(10);
        FailingAllocation failure(step);
        tree.reset();
        EXPECT_TRUE(FailingAllocation::fired() || step > 0) << "step " << step;
    }
}

}  // namespace
