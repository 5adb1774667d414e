// Crash points: a store workload is cut off right after its k-th write call
// reaches the index or data file, for every k of the workload. What a crash
// there leaves behind is exactly the files at that moment (every earlier
// write call has reached them, nothing later has), so the stream hook takes
// an image of both files after each write call; the test then reopens each
// image and checks that every completed operation has its effect, the
// interrupted one's key reads back its state before or after it, the files
// hold no corruption, and further inserts, replaces and deletes on them
// work and verify exactly.
//
// Both ways the store writes are covered: straight to a file descriptor
// with pwrite (its streams as opened), and through a stream that has none.
//
// A second test stops a child process dead (_exit: no flush, no close)
// right after write call k for a sample of k and checks that it leaves the
// very same files as the image, which is what makes the images stand for
// real crashes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crash_support.h"

namespace {

using namespace vesk_test;

// Far above what a test takes even under the sanitizers on a slow machine.
constexpr unsigned HANG_SECONDS = 300;

// The workload: 100 keys with values of 0 to 216 bytes, inserted, then
// replaced, deleted and inserted again.
constexpr uint32_t WORKLOAD_SEED = 17;
constexpr int WORKLOAD_KEYS = 100;
constexpr int WORKLOAD_MIXED = 170;

// Child exit statuses besides CRASH_EXIT_STATUS.
constexpr int CHILD_FINISHED = 0;
constexpr int CHILD_SETUP_FAILED = 2;
constexpr int CHILD_BAD_STATUS = 3;

// Crash points checked against a real child process.
constexpr uint64_t CHILD_SAMPLES = 24;

struct CrashImage {
    uint64_t k;
    FileImage files;
};

class CrashPoints : public testing::TestWithParam<StreamKind> {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_.path() + "/db";
        scratch_ = dir_.path() + "/crashed";
        ops_ = make_workload(WORKLOAD_SEED, WORKLOAD_KEYS, WORKLOAD_MIXED);
        keys_ = every_key(ops_);
        ASSERT_TRUE(fresh_database(scratch_));  // its superblock serves every image
    }

    // run_workload: runs every operation on a fresh database, checking
    // each status, and calls `after_op(i, before)` after operation i with
    // the model's state before it. Returns the number of write calls.
    template <typename AfterOp>
    uint64_t run_workload(FaultPlan* plan, AfterOp after_op) {
        EXPECT_TRUE(fresh_database(path_));
        vesk_t handle = nullptr;
        EXPECT_EQ(open_for(GetParam(), &handle, path_).code, VESK_OK);
        EXPECT_TRUE(attach_fault_streams(handle, plan, GetParam()));
        State model;
        for (size_t i = 0; i < ops_.size(); ++i) {
            EXPECT_EQ(apply(handle, ops_[i]).code, expected_status(model, ops_[i]))
                << "operation " << i;
            State before = model;
            step(&model, ops_[i]);
            after_op(i, before);
            if (testing::Test::HasFatalFailure()) break;
        }
        close_watched(handle);
        State observed;
        EXPECT_TRUE(verify_database(path_, exactly(keys_, model), &observed));
        return plan->writes;
    }

    HangWatch hang_watch_{HANG_SECONDS};
    TempDir dir_;
    std::string path_;
    std::string scratch_;
    std::vector<Operation> ops_;
    std::vector<std::string> keys_;
};

TEST_P(CrashPoints, EveryWriteOfTheWorkload) {
    std::vector<CrashImage> pending;  // images taken during the current operation
    FaultPlan plan;
    plan.after_write = [&](uint64_t k) { pending.push_back({k, read_image(path_)}); };

    uint64_t verified = 0;
    const uint64_t total = run_workload(&plan, [&](size_t i, const State& before) {
        const Operation& op = ops_[i];
        State after = before;
        step(&after, op);
        auto found = after.find(op.key);
        Allowed allowed = exactly(keys_, before);
        add_outcome(&allowed, op.key, found == after.end() ? Outcome{} : Outcome{found->second});
        for (const CrashImage& image : pending) {
            const std::string where = "crash after write " + std::to_string(image.k) +
                                      ", in operation " + std::to_string(i) + " (" +
                                      (op.kind == Operation::put ? "write " : "delete ") + op.key +
                                      ")";
            ASSERT_TRUE(write_image(scratch_, image.files));
            State observed;
            ASSERT_TRUE(verify_database(scratch_, allowed, &observed)) << where;
            ASSERT_TRUE(continue_and_verify(scratch_, observed, keys_, op.key,
                                            static_cast<uint32_t>(image.k)))
                << where;
            ++verified;
        }
        pending.clear();
    });
    std::fprintf(stderr, "crash points verified (%s): %llu of %llu write calls in %zu operations\n",
                 stream_kind_name(GetParam()).c_str(), static_cast<unsigned long long>(verified),
                 static_cast<unsigned long long>(total), ops_.size());
    EXPECT_GT(total, 900u);
    EXPECT_EQ(verified, total);
    // The data file outgrows a block of the handle's free-space summary
    // before the first inserts are done, so with descriptor streams the
    // crash points of the replaces, deletes and inserts after them fall in
    // operations that place values through the summary and keep it current.
    EXPECT_GT(read_image(path_).data.size(), 4096u);
}

// Runs the workload in this (child) process until write call `k` has
// reached its file, then dies there. Never returns.
[[noreturn]] void run_child(const std::string& path, const std::vector<Operation>& ops, uint64_t k,
                            StreamKind kind) {
    vesk_t handle = nullptr;
    if (open_for(kind, &handle, path).code != VESK_OK) _exit(CHILD_SETUP_FAILED);
    static FaultPlan plan;
    plan.mode = FaultMode::crash_after;
    plan.at = k;
    if (!attach_fault_streams(handle, &plan, kind)) _exit(CHILD_SETUP_FAILED);
    State model;
    for (const Operation& op : ops) {
        if (apply(handle, op).code != expected_status(model, op)) _exit(CHILD_BAD_STATUS);
        step(&model, op);
    }
    _exit(CHILD_FINISHED);
}

TEST_P(CrashPoints, ChildStoppedDeadLeavesTheImageFiles) {
    FaultPlan plan;
    std::map<uint64_t, FileImage> images;
    plan.after_write = [&](uint64_t k) { images[k] = read_image(path_); };
    const uint64_t total = run_workload(&plan, [](size_t, const State&) {});
    ASSERT_EQ(images.size(), total);

    const uint64_t stride = total / CHILD_SAMPLES + 1;
    for (uint64_t k = 1; k <= total; k += stride) {
        ASSERT_TRUE(fresh_database(path_));
        std::fflush(nullptr);  // nothing buffered may be written twice by the child
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) run_child(path_, ops_, k, GetParam());
        int wait_status = 0;
        ASSERT_EQ(waitpid(child, &wait_status, 0), child);
        ASSERT_TRUE(WIFEXITED(wait_status)) << "k=" << k;
        ASSERT_EQ(WEXITSTATUS(wait_status), CRASH_EXIT_STATUS) << "k=" << k;
        EXPECT_TRUE(read_image(path_) == images[k]) << "k=" << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CrashPoints,
                         testing::Values(StreamKind::descriptor, StreamKind::cookie,
                                         StreamKind::exclusive),
                         [](const testing::TestParamInfo<StreamKind>& info) {
                             return stream_kind_name(info.param);
                         });

}  // namespace
