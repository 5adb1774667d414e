// The time left on the progress line: its arithmetic on given samples, so
// that nothing here waits for a clock.
#include <gtest/gtest.h>

#include <console/progress.h>

#include <optional>
#include <ostream>
#include <vector>

namespace console_test {
namespace {

struct Sample {
    double seconds;
    uint64_t done;
};

struct TimeLeftCase {
    const char* name;
    std::vector<Sample> samples;
    uint64_t total;
    std::optional<double> rate;
    std::optional<double> left;
};

const TimeLeftCase TIME_LEFT_CASES[] = {
    {"NoSampleYet", {}, 100, std::nullopt, std::nullopt},
    {"OnlyTheStart", {{0, 0}}, 100, std::nullopt, std::nullopt},
    {"NothingMoved", {{0, 0}, {1, 0}, {2, 0}}, 100, std::nullopt, std::nullopt},
    {"SteadyRate", {{0, 0}, {1, 100}, {2, 200}}, 1000, 100.0, 8.0},
    {"AllDone", {{0, 0}, {1, 500}}, 500, 500.0, 0.0},
    // Faster than the average since the start: only the last 8 s count.
    {"SpeedsUp",
     {{0, 0}, {10, 100}, {20, 200}, {22, 400}, {24, 600}, {26, 800}, {28, 1000}},
     2000,
     100.0,
     10.0},
    // Slows down to a tenth: the average since the start would promise
    // 14 s where 50 s remain.
    {"SlowsDown",
     {{0, 0}, {2, 2000}, {4, 4000}, {6, 4200}, {8, 4400}, {10, 4600}, {12, 4800}, {14, 5000}},
     10000,
     100.0,
     50.0},
    // The window reaches back past a sample: the rate comes from the last
    // sample at or before its start.
    {"WindowStartsBetweenSamples", {{0, 0}, {5, 50}, {9, 90}, {15, 450}}, 1000, 40.0, 13.75},
    // A pause in the middle of the window lowers the rate it sees.
    {"PauseInsideTheWindow", {{0, 0}, {4, 400}, {8, 400}}, 800, 50.0, 8.0},
};

void PrintTo(const TimeLeftCase& c, std::ostream* out) {
    *out << c.name;
}

class TimeLeft : public ::testing::TestWithParam<TimeLeftCase> {};

TEST_P(TimeLeft, FollowsTheRateOfTheLastSeconds) {
    const TimeLeftCase& c = GetParam();
    console::RecentRate recent;
    for (const Sample& sample : c.samples) recent.add(sample.seconds, sample.done);
    std::optional<double> rate = recent.per_second();
    std::optional<double> left = recent.seconds_left(c.total);
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    ASSERT_EQ(left.has_value(), c.left.has_value());
    if (c.rate) {
        EXPECT_DOUBLE_EQ(*rate, *c.rate);
    }
    if (c.left) {
        EXPECT_DOUBLE_EQ(*left, *c.left);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeLeft, ::testing::ValuesIn(TIME_LEFT_CASES),
                         [](const ::testing::TestParamInfo<TimeLeftCase>& info) {
                             return std::string(info.param.name);
                         });

// However long the work ran before, only the window counts.
TEST(RecentRate, ForgetsWhatCameBeforeTheWindow) {
    console::RecentRate recent;
    for (uint64_t step = 0; step <= 100000; ++step) {
        recent.add(static_cast<double>(step) * 0.25, step < 50000 ? step * 10 : 500000 + step);
    }
    // The last 8 s: 32 steps of 0.25 s, one item each.
    std::optional<double> rate = recent.per_second();
    ASSERT_TRUE(rate);
    EXPECT_DOUBLE_EQ(*rate, 4.0);
}

}  // namespace
}  // namespace console_test
