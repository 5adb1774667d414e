// The countdown every fault loop drives: which calls fail, what is counted,
// and that the kinds do not share a count.
#include <testing/fault.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using testkit::fault::Kind;

// One row of the table: the index and sticky flag handed to fail_at, and the pattern expected from
// the steps; the pattern's length also sets how many steps the case takes.
struct Case {
    long index;
    bool sticky;
    std::string failing;  // one character per call: 'x' fails, '.' goes through
};

TEST(FaultCountdown, FailsTheChosenCalls) {
    // Calls count from 0, so index 3 fails only the fourth call, and sticky 3 fails the fourth and
    // every later one; -1, and 9 (past the six calls taken), fail none.
    const Case cases[] = {
        {-1, false, "......"}, {0, false, "x....."}, {3, false, "...x.."},
        {3, true, "...xxx"},   {0, true, "xxxxxx"},  {9, false, "......"},
    };
    testkit::fault::Clear clear;
    for (const Case& c : cases) {
        testkit::fault::fail_at(Kind::IO, c.index, c.sticky);
        std::string seen;
        for (size_t call = 0; call < c.failing.size(); ++call) {
            seen += testkit::fault::step(Kind::IO) ? 'x' : '.';
        }
        EXPECT_EQ(seen, c.failing) << c.index << (c.sticky ? " sticky" : "");
        // These counts are compared against this case's six calls alone, so each fail_at is
        // expected to restart the calls and failures of its kind.
        EXPECT_EQ(testkit::fault::calls(Kind::IO), static_cast<long>(c.failing.size()));
        EXPECT_EQ(testkit::fault::failures(Kind::IO),
                  static_cast<long>(std::count(c.failing.begin(), c.failing.end(), 'x')));
    }
}

TEST(FaultCountdown, KindsCountApartAndClearLetsAllThrough) {
    {
        testkit::fault::Clear clear;
        // The IO step in between must not move ALLOCATION's count: its call 0 still goes through
        // and call 1 fails.
        testkit::fault::fail_at(Kind::ALLOCATION, 1);
        testkit::fault::fail_at(Kind::IO, 0);
        EXPECT_TRUE(testkit::fault::step(Kind::IO));
        EXPECT_FALSE(testkit::fault::step(Kind::ALLOCATION));
        EXPECT_TRUE(testkit::fault::step(Kind::ALLOCATION));
        EXPECT_EQ(testkit::fault::calls(Kind::IO), 1);
        EXPECT_EQ(testkit::fault::calls(Kind::ALLOCATION), 2);
    }
    // Clear has gone out of scope here, so neither kind fails and IO shows no failures.
    EXPECT_FALSE(testkit::fault::step(Kind::IO));
    EXPECT_FALSE(testkit::fault::step(Kind::ALLOCATION));
    EXPECT_EQ(testkit::fault::failures(Kind::IO), 0);
}

}  // namespace
