// The countdown every fault loop drives: which calls fail, what is counted,
// and that the kinds do not share a count.
#include <testing/fault.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using fault::Kind;

struct Case {
    long index;
    bool sticky;
    std::string failing;  // one character per call: 'x' fails, '.' goes through
};

TEST(FaultCountdown, FailsTheChosenCalls) {
    const Case cases[] = {
        {-1, false, "......"}, {0, false, "x....."}, {3, false, "...x.."},
        {3, true, "...xxx"},   {0, true, "xxxxxx"},  {9, false, "......"},
    };
    fault::Clear clear;
    for (const Case& c : cases) {
        fault::fail_at(Kind::IO, c.index, c.sticky);
        std::string seen;
        for (size_t call = 0; call < c.failing.size(); ++call) {
            seen += fault::step(Kind::IO) ? 'x' : '.';
        }
        EXPECT_EQ(seen, c.failing) << c.index << (c.sticky ? " sticky" : "");
        EXPECT_EQ(fault::calls(Kind::IO), static_cast<long>(c.failing.size()));
        EXPECT_EQ(fault::failures(Kind::IO),
                  static_cast<long>(std::count(c.failing.begin(), c.failing.end(), 'x')));
    }
}

TEST(FaultCountdown, KindsCountApartAndClearLetsAllThrough) {
    {
        fault::Clear clear;
        fault::fail_at(Kind::ALLOCATION, 1);
        fault::fail_at(Kind::IO, 0);
        EXPECT_TRUE(fault::step(Kind::IO));
        EXPECT_FALSE(fault::step(Kind::ALLOCATION));
        EXPECT_TRUE(fault::step(Kind::ALLOCATION));
        EXPECT_EQ(fault::calls(Kind::IO), 1);
        EXPECT_EQ(fault::calls(Kind::ALLOCATION), 2);
    }
    EXPECT_FALSE(fault::step(Kind::IO));
    EXPECT_FALSE(fault::step(Kind::ALLOCATION));
    EXPECT_EQ(fault::failures(Kind::IO), 0);
}

}  // namespace
