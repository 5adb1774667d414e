// I/O failures in the middle of a write or a delete. The handle's index and
// data streams are replaced by fault streams whose write calls fail from the
// k-th one on (counted over both files); k moves forward one call at a time
// until the operation gets through. After each failure the database is
// opened again with ordinary streams: the key touched reads back its old or
// its new value, no other key changed, and the database takes new keys
// without disturbing any of them.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "crash_support.h"
#include "store_support.h"

using namespace vesk_test;

namespace {

// failing_from: a plan under which write call k, counted from 0, and every
// later one fail with EIO (the plan itself counts its calls from 1).
FaultPlan failing_from(int k) {
    FaultPlan plan;
    plan.mode = FaultMode::fail_from;
    plan.at = static_cast<uint64_t>(k) + 1;
    plan.error = EIO;
    return plan;
}

enum class Change { insert, replace_longer, replace_shorter, remove };

struct Scenario {
    const char* label;
    Change change;
    const char* key;
    const char* new_value;
    bool free_list_populated;  // whether a deleted key left a free record behind
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.label;
}

class FaultInjection : public ::testing::TestWithParam<Scenario> {
protected:
    // The database before the operation: three keys in one chain, one alone.
    static State base_contents() {
        return {{"ab", "old-ab-value"}, {"bb", "old-bb-value"}, {"cb", "old-cb"}, {"x", "x-value"}};
    }

    void build(const std::string& name, bool free_list_populated) {
        vesk_t db = nullptr;
        ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 64, 2)).code, VESK_OK);
        for (const auto& [key, value] : base_contents()) {
            ASSERT_EQ(vesk_write(db, key.c_str(), value.c_str()).code, VESK_OK);
        }
        if (free_list_populated) {
            ASSERT_EQ(vesk_write(db, "gone", "temporary").code, VESK_OK);
            ASSERT_EQ(vesk_delete(db, "gone").code, VESK_OK);
        }
        vesk_close(db);
    }

    // Runs the operation with write calls failing from the k-th on (counted
    // from 0); true once it succeeded.
    bool run_with_failure_at(int k) {
        ScratchDir dir;
        const std::string name = dir.db();
        const Scenario& scenario = GetParam();
        build(name, scenario.free_list_populated);

        vesk_t db = nullptr;
        EXPECT_EQ(vesk_open(&db, name.c_str()).code, VESK_OK);
        FaultPlan plan = failing_from(k);
        EXPECT_TRUE(attach_fault_streams(db, &plan, StreamKind::cookie));

        vesk_status_t status = scenario.change == Change::remove
                                   ? vesk_delete(db, scenario.key)
                                   : vesk_write(db, scenario.key, scenario.new_value);
        const bool hit = plan.failed > 0;
        close_watched(db);
        bool succeeded = status.code == VESK_OK;
        if (!succeeded) {
            EXPECT_NE(status.desc, nullptr);
        }
        // A failed write call is never reported as success.
        EXPECT_EQ(succeeded, !hit) << "write calls failed: " << plan.failed;
        check_after(name, succeeded);
        return succeeded;
    }

    void check_after(const std::string& name, bool succeeded) {
        const Scenario& scenario = GetParam();
        State before = base_contents();
        std::optional<std::string> old_value;
        if (before.count(scenario.key)) old_value = before[scenario.key];
        std::optional<std::string> new_value;
        if (scenario.change != Change::remove) new_value = scenario.new_value;

        vesk_t db = nullptr;
        ASSERT_EQ(vesk_open(&db, name.c_str()).code, VESK_OK);
        char buffer[128];
        vesk_status_t status = vesk_read(db, scenario.key, buffer, sizeof buffer);
        std::optional<std::string> now;
        if (status.code == VESK_OK) {
            now = buffer;
        } else {
            ASSERT_EQ(status.code, VESK_NO_KEY) << status.desc;
        }
        EXPECT_TRUE(now == old_value || now == new_value) << (now ? *now : "(absent)");
        if (succeeded) {
            EXPECT_EQ(now, new_value);
        }

        State expected = before;
        expected.erase(scenario.key);
        if (now) expected[scenario.key] = *now;
        // New keys must land in free records and free space only.
        for (int i = 0; i < 20; ++i) {
            std::string key = "n" + std::to_string(i);
            std::string value = "fresh-" + std::to_string(i * 31);
            ASSERT_EQ(vesk_write(db, key.c_str(), value.c_str()).code, VESK_OK);
            expected[key] = value;
        }
        for (const auto& [key, value] : expected) {
            ASSERT_EQ(vesk_read(db, key.c_str(), buffer, sizeof buffer).code, VESK_OK) << key;
            EXPECT_EQ(std::string(buffer), value) << key;
        }
        vesk_close(db);
    }
};

TEST_P(FaultInjection, KeyReadsOldOrNewValueAtEveryFailurePoint) {
    int k = 0;
    while (!run_with_failure_at(k)) {
        ASSERT_LT(++k, 100) << "the operation never got through";
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(k, 0);  // at least one write was needed, so failures were seen
}

const std::array<Scenario, 7> scenarios{{
    {"insert_appending", Change::insert, "db", "brand-new", false},
    {"insert_reusing_free_record", Change::insert, "db", "brand-new", true},
    {"replace_longer", Change::replace_longer, "bb", "new-bb-value-longer", false},
    {"replace_shorter", Change::replace_shorter, "bb", "nb", true},
    {"replace_alone_in_bucket", Change::replace_longer, "x", "x-value-two", false},
    {"delete_middle_of_chain", Change::remove, "bb", nullptr, false},
    {"delete_head_of_chain", Change::remove, "ab", nullptr, true},
}};

INSTANTIATE_TEST_SUITE_P(Store, FaultInjection, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.label); });

// The status at each failure point of an insert that reuses a free record,
// written straight to the descriptors, in the order of its writes: the free
// list's new head, the value, the taken record (its link cell, key and value
// fields in one write), and the link that makes the key present. The taken
// record's write reports a failure as the failed write of the link cell it
// starts with, the write that would have failed first had the fields gone
// out one by one.
TEST(FaultMessages, InsertIntoAFreeRecord) {
    std::vector<std::string> messages;
    for (int k = 0; k < 20; ++k) {
        ScratchDir dir;
        const std::string name = dir.db();
        vesk_t db = nullptr;
        ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 64, 2)).code, VESK_OK);
        ASSERT_EQ(vesk_write(db, "gone", "temporary").code, VESK_OK);
        ASSERT_EQ(vesk_delete(db, "gone").code, VESK_OK);
        vesk_close(db);
        ASSERT_EQ(vesk_open(&db, name.c_str()).code, VESK_OK);
        FaultPlan plan = failing_from(k);
        ASSERT_TRUE(attach_fault_streams(db, &plan, StreamKind::descriptor));
        const vesk_status_t status = vesk_write(db, "new", "value");
        close_watched(db);
        if (status.code == VESK_OK) break;
        messages.push_back(std::to_string(status.code) + " " + (status.desc ? status.desc : ""));
    }
    const std::vector<std::string> expected = {
        "7 cannot write to head of index file",
        "7 cannot write data",
        "7 cannot write to head of index file",
        "7 cannot write to head of index file",
    };
    EXPECT_EQ(messages, expected);
}

}  // namespace
