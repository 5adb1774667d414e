// I/O errors: the k-th write call of a store workload fails (ENOSPC or EIO,
// alternately), for every k of the workload, in two modes: once (a
// transient failure: later writes succeed and the store must keep working)
// and from then on (a full disk: every later write fails). The operation hit
// must return an error status; every key must read back, through the same
// handle, its old or its new state; the operations after it must succeed
// (once) or fail cleanly (from then on); and the database, reopened, must
// hold no corruption and go on working through further inserts, replaces
// and deletes.
//
// Both ways the store writes are covered: straight to a file descriptor
// with pwrite, and through a stream without one.
//
// Each point starts from an image of the files taken just before the
// operation that the k-th write belongs to, so only that operation and a
// few after it run again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "crash_support.h"

namespace {

using namespace vesk_test;

// Far above what a test takes even under the sanitizers on a slow machine.
constexpr unsigned HANG_SECONDS = 300;

constexpr uint32_t WORKLOAD_SEED = 23;
constexpr int WORKLOAD_KEYS = 100;
constexpr int WORKLOAD_MIXED = 170;
// Operations run after the one that fails.
constexpr size_t TAIL_OPERATIONS = 8;

bool is_failure(const vesk_status_t& status) {
    return status.code != VESK_OK && status.code != VESK_NO_KEY && status.desc != nullptr;
}

std::string mode_name(FaultMode mode) {
    return mode == FaultMode::fail_once ? "once" : "from then on";
}

class IoErrors : public testing::TestWithParam<std::tuple<FaultMode, StreamKind>> {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_.path() + "/db";
        scratch_ = dir_.path() + "/failed";
        ops_ = make_workload(WORKLOAD_SEED, WORKLOAD_KEYS, WORKLOAD_MIXED);
        keys_ = every_key(ops_);
        ASSERT_TRUE(fresh_database(scratch_));  // its superblock serves every image
        record_clean_run();
    }

    // The workload without faults: the files and the model before each
    // operation, and the write calls made before each one.
    void record_clean_run() {
        ASSERT_TRUE(fresh_database(path_));
        vesk_t handle = nullptr;
        ASSERT_EQ(open_for(kind(), &handle, path_).code, VESK_OK);
        FaultPlan plan;
        ASSERT_TRUE(attach_fault_streams(handle, &plan, kind()));
        State model;
        for (const Operation& op : ops_) {
            images_before_.push_back(read_image(path_));
            states_before_.push_back(model);
            writes_before_.push_back(plan.writes);
            ASSERT_EQ(apply(handle, op).code, expected_status(model, op));
            step(&model, op);
        }
        writes_before_.push_back(plan.writes);
        close_watched(handle);
    }

    // run_point: the workload from the operation that holds write call k,
    // with that call failing in the given mode.
    testing::AssertionResult run_point(uint64_t k, FaultMode mode) {
        size_t first = 0;
        while (writes_before_[first + 1] < k) ++first;
        if (!write_image(scratch_, images_before_[first])) {
            return testing::AssertionFailure() << "cannot restore the image";
        }
        vesk_t handle = nullptr;
        if (open_for(kind(), &handle, scratch_).code != VESK_OK) {
            return testing::AssertionFailure() << "cannot open the image";
        }
        FaultPlan plan;
        plan.mode = mode;
        plan.at = k - writes_before_[first];
        plan.error = k % 2 == 0 ? ENOSPC : EIO;
        if (!attach_fault_streams(handle, &plan, kind())) {
            vesk_close(handle);
            return testing::AssertionFailure() << "cannot attach the streams";
        }

        // Loop invariant: `model` is what the files hold; after an operation
        // that failed, its key is read back to learn which state it kept.
        State model = states_before_[first];
        testing::AssertionResult result = testing::AssertionSuccess();
        const size_t end = std::min(ops_.size(), first + 1 + TAIL_OPERATIONS);
        for (size_t i = first; i < end && result; ++i) {
            const Operation& op = ops_[i];
            const uint64_t failed_before = plan.failed;
            vesk_status_t status = apply(handle, op);
            const bool hit = plan.failed > failed_before;
            const std::string where = "operation " + std::to_string(i) + " (" +
                                      (op.kind == Operation::put ? "write " : "delete ") + op.key +
                                      ")";
            if (i == first && !hit) {
                result = testing::AssertionFailure() << where << " made no failing write";
                break;
            }
            if (!hit) {
                if (status.code != expected_status(model, op)) {
                    result = testing::AssertionFailure()
                             << where << " returned " << int{status.code} << " ("
                             << (status.desc ? status.desc : "") << ") after an earlier failure";
                }
                step(&model, op);
                continue;
            }
            if (!is_failure(status)) {
                result = testing::AssertionFailure()
                         << where << " returned " << int{status.code} << " although a write failed";
                break;
            }
            // The key holds its old or its new state; the handle shows which.
            State after = model;
            step(&after, op);
            char buffer[512];
            vesk_status_t read = vesk_read(handle, op.key.c_str(), buffer, sizeof buffer);
            Outcome outcome;
            if (read.code == VESK_OK) {
                outcome = std::string(buffer);
            } else if (read.code != VESK_NO_KEY) {
                result = testing::AssertionFailure()
                         << "after the failed " << where << ", its key reads " << int{read.code}
                         << " (" << read.desc << ")";
                break;
            }
            auto old_state = model.find(op.key);
            auto new_state = after.find(op.key);
            Outcome old_outcome = old_state == model.end() ? Outcome{} : Outcome{old_state->second};
            Outcome new_outcome = new_state == after.end() ? Outcome{} : Outcome{new_state->second};
            if (outcome != old_outcome && outcome != new_outcome) {
                result = testing::AssertionFailure()
                         << "after the failed " << where << ", its key reads " << describe(outcome)
                         << "; old " << describe(old_outcome) << ", new " << describe(new_outcome);
                break;
            }
            if (outcome) {
                model[op.key] = *outcome;
            } else {
                model.erase(op.key);
            }
            if (mode == FaultMode::fail_once && i != first) {
                result = testing::AssertionFailure() << where << " failed after the one failure";
            }
        }
        close_watched(handle);
        if (!result) return result;

        State observed;
        result = verify_database(scratch_, exactly(keys_, model), &observed);
        if (!result) return result;
        return continue_and_verify(scratch_, observed, keys_, ops_[first].key,
                                   static_cast<uint32_t>(k));
    }

    StreamKind kind() const { return std::get<1>(GetParam()); }

    HangWatch hang_watch_{HANG_SECONDS};
    TempDir dir_;
    std::string path_;
    std::string scratch_;
    std::vector<Operation> ops_;
    std::vector<std::string> keys_;
    std::vector<FileImage> images_before_;
    std::vector<State> states_before_;
    std::vector<uint64_t> writes_before_;
};

TEST_P(IoErrors, EveryWriteOfTheWorkload) {
    const FaultMode mode = std::get<0>(GetParam());
    const uint64_t total = writes_before_.back();
    ASSERT_GT(total, 900u);
    uint64_t verified = 0;
    for (uint64_t k = 1; k <= total; ++k) {
        ASSERT_TRUE(run_point(k, mode)) << "write call " << k << " failing " << mode_name(mode);
        ++verified;
    }
    std::fprintf(stderr, "I/O-error points verified (%s, %s streams): %llu of %llu write calls\n",
                 mode_name(mode).c_str(), stream_kind_name(kind()).c_str(),
                 static_cast<unsigned long long>(verified), static_cast<unsigned long long>(total));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, IoErrors,
    testing::Combine(testing::Values(FaultMode::fail_once, FaultMode::fail_from),
                     testing::Values(StreamKind::descriptor, StreamKind::cookie,
                                     StreamKind::exclusive)),
    [](const testing::TestParamInfo<std::tuple<FaultMode, StreamKind>>& info) {
        return std::string(std::get<0>(info.param) == FaultMode::fail_once ? "Once"
                                                                           : "FromThenOn") +
               stream_kind_name(std::get<1>(info.param));
    });

}  // namespace
