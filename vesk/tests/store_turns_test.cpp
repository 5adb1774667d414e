// Handles that take turns on one database, in one process and in several:
// every answer, and every byte of the files, must be what a handle that
// caches nothing gives. Each case runs in the temporary directory and, where
// the machine lets the test mount one, on an ext2 image, whose change times
// stay the same for every write within a clock tick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store_support.h"
#include "vesk_change_watch.h"
#include "vesk_integrity.h"

using namespace vesk_test;
using vesk::internal::ChangeWatch;

namespace {

// walk_only: the handle without its fast path: it caches nothing and walks
// every chain, as the store did before it had one.
void walk_only(vesk_t db) {
    vesk::internal::fast_path_destroy(internal(db)->fast_path);
    internal(db)->fast_path = nullptr;
}

// The kind of watch that handles opened while it lives set up.
class WatchMode {
public:
    explicit WatchMode(ChangeWatch::TestMode mode) { ChangeWatch::set_test_mode(mode); }
    ~WatchMode() { ChangeWatch::set_test_mode(ChangeWatch::TestMode::normal); }
    WatchMode(const WatchMode&) = delete;
    WatchMode& operator=(const WatchMode&) = delete;
};

bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// An ext2 file system in an image file, mounted through a loop device for
// the test process's life; or the reason it could not be.
class Ext2Image {
public:
    static Ext2Image& get() {
        static Ext2Image image;
        return image;
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::string& directory() const { return directory_; }

private:
    Ext2Image() {
        const std::string base =
            std::filesystem::temp_directory_path() / ("vesk_ext2_" + std::to_string(getpid()));
        image_ = base + ".img";
        directory_ = base + ".mnt";
        if (geteuid() != 0) {
            reason_ = "mounting an ext2 image needs root";
            return;
        }
        if (!run_quietly("command -v mkfs.ext2")) {
            reason_ = "mkfs.ext2 is not installed";
            return;
        }
        if (!run_quietly("truncate -s 32M " + image_) ||
            !run_quietly("mkfs.ext2 -q -F " + image_)) {
            reason_ = "mkfs.ext2 could not make an image";
            return;
        }
        std::filesystem::create_directories(directory_);
        if (!run_quietly("mount -t ext2 -o loop " + image_ + " " + directory_)) {
            reason_ = "mount -o loop of an ext2 image failed (no loop device, or not allowed)";
            return;
        }
        mounted_ = true;
    }
    ~Ext2Image() {
        if (mounted_) run_quietly("umount " + directory_);
        std::error_code ignored;
        std::filesystem::remove(directory_, ignored);
        std::filesystem::remove(image_, ignored);
    }

    std::string image_;
    std::string directory_;
    std::string reason_;
    bool mounted_ = false;
};

// Where a case keeps its databases.
enum class Place { temporary_directory, ext2_image };

std::string desc_text(const vesk_status_t& status) {
    return status.desc == nullptr ? "" : status.desc;
}

// The integrity checker's verdict on a database at rest: empty when sound.
std::string problems_of(const std::string& name) {
    vesk_integrity_report_t report;
    const vesk_status_t status = vesk_check_integrity_path(name.c_str(), &report);
    if (status.code != VESK_OK) return "check failed: " + desc_text(status);
    return report.summary();
}

// A fresh handle's read of `key`, walking the chain: the truth on disk.
std::string fresh_read(const std::string& name, const std::string& key, uint8_t* code) {
    vesk_t db = nullptr;
    if (vesk_open(&db, name.c_str()).code != VESK_OK) {
        *code = 255;
        return "";
    }
    walk_only(db);
    vesk_status_t status;
    std::string value = read_value(db, key.c_str(), &status);
    *code = status.code;
    vesk_close(db);
    return value;
}

// Round after round of the first turn-taking sequence, each on a new
// database of one bucket holding k1 -> k2 and an empty free list: A reads
// k2, B deletes k2 (the chain's tail), A writes k3. A fresh handle must
// then read k3, and the files must be sound. Returns what went wrong, one
// line per round.
std::string write_after_tail_deleted(const std::string& base, int rounds) {
    ScratchDir dir(base);
    std::string wrong;
    for (int round = 0; round < rounds; ++round) {
        const std::string name = dir.db("tail" + std::to_string(round));
        vesk_t a = nullptr;
        vesk_t b = nullptr;
        if (vesk_create(&a, options(name.c_str(), 8, 64, 1)).code != VESK_OK ||
            vesk_write(a, "k1", "v1").code != VESK_OK ||
            vesk_write(a, "k2", "v2").code != VESK_OK ||
            vesk_open(&b, name.c_str()).code != VESK_OK) {
            return "setup failed";
        }
        vesk_status_t status;
        const std::string k2 = read_value(a, "k2", &status);
        const vesk_status_t deleted = vesk_delete(b, "k2");
        const vesk_status_t written = vesk_write(a, "k3", "v3");
        vesk_close(b);
        vesk_close(a);
        uint8_t code = 0;
        const std::string k3 = fresh_read(name, "k3", &code);
        const std::string problems = problems_of(name);
        if (k2 != "v2" || deleted.code != VESK_OK || written.code != VESK_OK || k3 != "v3" ||
            !problems.empty()) {
            wrong += "round " + std::to_string(round) + ": k3 reads \"" + k3 + "\" (code " +
                     std::to_string(code) + ")" + (problems.empty() ? "" : "; " + problems) + "\n";
        }
    }
    return wrong;
}

// Round after round of the second sequence: A holds a database open and
// has read from it; B deletes a key and inserts a new one, which takes the
// freed record (the index file keeps its size); A must read the new key,
// and no longer the deleted one.
std::string read_after_record_reused(const std::string& base, int rounds) {
    ScratchDir dir(base);
    const std::string name = dir.db("reuse");
    vesk_t a = nullptr;
    vesk_t b = nullptr;
    if (vesk_create(&a, options(name.c_str(), 8, 64, 4)).code != VESK_OK) return "setup failed";
    for (int i = 0; i < 16; ++i) {
        const std::string key = "old" + std::to_string(i);
        if (vesk_write(a, key.c_str(), "kept").code != VESK_OK) return "setup failed";
    }
    if (vesk_open(&b, name.c_str()).code != VESK_OK) return "setup failed";
    std::string wrong;
    for (int round = 0; round < rounds; ++round) {
        vesk_status_t status;
        const std::string gone = round == 0 ? "old0" : "new" + std::to_string(round - 1);
        const std::string fresh = "new" + std::to_string(round);
        read_value(a, gone.c_str(), &status);
        const uint64_t size_before = read_file(name + ".db.index").size();
        const vesk_status_t deleted = vesk_delete(b, gone.c_str());
        const vesk_status_t written = vesk_write(b, fresh.c_str(), "fresh");
        const uint64_t size_after = read_file(name + ".db.index").size();
        const std::string value = read_value(a, fresh.c_str(), &status);
        vesk_status_t old_status;
        read_value(a, gone.c_str(), &old_status);
        if (deleted.code != VESK_OK || written.code != VESK_OK || size_before != size_after ||
            value != "fresh" || old_status.code != VESK_NO_KEY) {
            wrong += "round " + std::to_string(round) + ": " + fresh + " reads \"" + value +
                     "\" (" + desc_text(status) + "), " + gone + " reads code " +
                     std::to_string(old_status.code) + "\n";
        }
    }
    vesk_close(b);
    vesk_close(a);
    const std::string problems = problems_of(name);
    return problems.empty() ? wrong : wrong + problems;
}

class TakingTurns : public ::testing::TestWithParam<Place> {
protected:
    // The directory of this case's databases; skips the case when it cannot be had.
    std::string base() {
        if (GetParam() == Place::temporary_directory) {
            return std::filesystem::temp_directory_path().string();
        }
        Ext2Image& image = Ext2Image::get();
        if (!image.mounted()) return "";
        return image.directory();
    }
};

#define BASE_OR_SKIP(variable)                     \
    const std::string variable = base();           \
    if (variable.empty()) {                        \
        GTEST_SKIP() << Ext2Image::get().reason(); \
    }

TEST_P(TakingTurns, WriteAfterAnotherDeletedTheTail) {
    BASE_OR_SKIP(where);
    EXPECT_EQ(write_after_tail_deleted(where, 100), "");
}

TEST_P(TakingTurns, ReadAfterAnotherReusedARecord) {
    BASE_OR_SKIP(where);
    EXPECT_EQ(read_after_record_reused(where, 200), "");
}

// A handle that trusted its caches while another wrote, as a stamp check
// did within a clock tick, fails both sequences: they catch the fault.
TEST_P(TakingTurns, BlindCachesFailBothSequences) {
    BASE_OR_SKIP(where);
    WatchMode blind(ChangeWatch::TestMode::blind);
    EXPECT_NE(write_after_tail_deleted(where, 3), "");
    EXPECT_NE(read_after_record_reused(where, 3), "");
}

// ---- Random turns against a handle that caches nothing -----------------------

// One operation of a random run.
struct Step {
    char op;  // 'w' write, 'd' delete, 'r' read, 'c' close and open again
    int handle;
    char key[16];
    char value[48];
};

// What one operation answered.
struct Answer {
    uint8_t code;
    char desc[96];
    char value[64];
};

Answer perform(vesk_t* db, const std::string& name, const Step& step) {
    Answer answer{};
    vesk_status_t status{VESK_OK, nullptr};
    switch (step.op) {
        case 'w':
            status = vesk_write(*db, step.key, step.value);
            break;
        case 'd':
            status = vesk_delete(*db, step.key);
            break;
        case 'r':
            status = vesk_read(*db, step.key, answer.value, sizeof answer.value);
            break;
        case 'c':
            vesk_close(*db);
            *db = nullptr;
            status = vesk_open(db, name.c_str());
            break;
        default:
            break;
    }
    if (status.code != VESK_OK) answer.value[0] = '\0';
    answer.code = status.code;
    snprintf(answer.desc, sizeof answer.desc, "%s", status.desc == nullptr ? "" : status.desc);
    return answer;
}

Step random_step(std::mt19937& random, int handles, const std::vector<std::string>& keys) {
    Step step{};
    const uint32_t pick = random() % 100;
    step.op = pick < 45 ? 'w' : pick < 70 ? 'd' : pick < 98 ? 'r' : 'c';
    step.handle = static_cast<int>(random() % static_cast<uint32_t>(handles));
    snprintf(step.key, sizeof step.key, "%s", keys[random() % keys.size()].c_str());
    const size_t length = 1 + random() % (sizeof step.value - 1);
    for (size_t i = 0; i < length; ++i) step.value[i] = static_cast<char>('a' + random() % 26);
    return step;
}

std::vector<std::string> few_bucket_keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) keys.push_back("k" + std::to_string(i));
    keys.push_back("");
    return keys;
}

// The reference: the same steps on a database of its own, through one
// handle that caches nothing; both databases must answer alike and hold
// the same bytes after every step.
class Reference {
public:
    Reference(const ScratchDir& dir, vesk_options_t opts) : name_(dir.db("reference")) {
        opts.db_name = name_.c_str();
        EXPECT_EQ(vesk_create(&db_, opts).code, VESK_OK);
        walk_only(db_);
    }
    ~Reference() { vesk_close(db_); }
    Answer perform(const Step& step) {
        if (step.op == 'c') return Answer{};
        Answer answer = ::perform(&db_, name_, step);
        return answer;
    }
    void expect_same(const Answer& got, const Answer& want, const Step& step, int number) {
        const std::string where = "step " + std::to_string(number) + ": " + step.op + " \"" +
                                  step.key + "\" by handle " + std::to_string(step.handle);
        EXPECT_EQ(got.code, want.code) << where;
        EXPECT_STREQ(got.desc, want.desc) << where;
        EXPECT_STREQ(got.value, want.value) << where;
    }
    void expect_same_files(const std::string& other, const std::string& where) {
        EXPECT_EQ(read_file(other + ".db.index"), read_file(name_ + ".db.index")) << where;
        EXPECT_EQ(read_file(other + ".db.data"), read_file(name_ + ".db.data")) << where;
    }

private:
    std::string name_;
    vesk_t db_ = nullptr;
};

constexpr int RANDOM_STEPS = 1500;

TEST_P(TakingTurns, RandomTurnsInOneProcess) {
    BASE_OR_SKIP(where);
    ScratchDir dir(where);
    const std::string name = dir.db("shared");
    const vesk_options_t opts = options(name.c_str(), 8, 64, 3);
    Reference reference(dir, opts);
    constexpr int HANDLES = 3;
    vesk_t handles[HANDLES] = {};
    ASSERT_EQ(vesk_create(&handles[0], opts).code, VESK_OK);
    for (int i = 1; i < HANDLES; ++i) ASSERT_EQ(vesk_open(&handles[i], name.c_str()).code, VESK_OK);
    std::mt19937 random(2718);
    const std::vector<std::string> keys = few_bucket_keys();
    for (int number = 0; number < RANDOM_STEPS; ++number) {
        const Step step = random_step(random, HANDLES, keys);
        const Answer got = perform(&handles[step.handle], name, step);
        if (step.op == 'c') {
            ASSERT_EQ(got.code, VESK_OK);
            continue;
        }
        reference.expect_same(got, reference.perform(step), step, number);
        reference.expect_same_files(name, "step " + std::to_string(number));
        if (::testing::Test::HasFailure()) break;
    }
    for (vesk_t db : handles) vesk_close(db);
    EXPECT_EQ(problems_of(name), "");
}

// Several processes: the parent opens a handle before it forks, so that
// each child holds a copy of it besides a handle it opens itself, and every
// step goes to one of the handles of one of the processes (the parent's
// own included), in turn.
class Worker {
public:
    // Runs in a child until told to stop; never returns.
    [[noreturn]] static void serve(int commands, int answers, vesk_t inherited,
                                   const std::string& name) {
        vesk_t own = nullptr;
        const bool opened = vesk_open(&own, name.c_str()).code == VESK_OK;
        Step step{};
        while (read(commands, &step, sizeof step) == static_cast<ssize_t>(sizeof step)) {
            if (step.op == 'q') break;
            Answer answer{};
            if (!opened) {
                answer.code = 255;
            } else {
                answer = perform(step.handle % 2 == 0 ? &inherited : &own, name, step);
            }
            if (write(answers, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
                break;
            }
        }
        _exit(0);
    }
};

struct Child {
    pid_t pid = -1;
    int commands = -1;
    int answers = -1;
};

TEST_P(TakingTurns, RandomTurnsInSeveralProcesses) {
    BASE_OR_SKIP(where);
    ScratchDir dir(where);
    const std::string name = dir.db("shared");
    const vesk_options_t opts = options(name.c_str(), 8, 64, 3);
    Reference reference(dir, opts);
    vesk_t parent = nullptr;
    ASSERT_EQ(vesk_create(&parent, opts).code, VESK_OK);
    // A first write and read, so that the handle the children inherit has
    // its caches built.
    ASSERT_EQ(vesk_write(parent, "k0", "before the fork").code, VESK_OK);
    ASSERT_EQ(reference.perform(Step{'w', 0, "k0", "before the fork"}).code, VESK_OK);
    vesk_status_t status;
    ASSERT_EQ(read_value(parent, "k0", &status), "before the fork");

    constexpr int CHILDREN = 2;
    Child children[CHILDREN];
    for (Child& child : children) {
        int commands[2];
        int answers[2];
        ASSERT_EQ(pipe(commands), 0);
        ASSERT_EQ(pipe(answers), 0);
        fflush(nullptr);
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            close(commands[1]);
            close(answers[0]);
            Worker::serve(commands[0], answers[1], parent, name);
        }
        close(commands[0]);
        close(answers[1]);
        child.commands = commands[1];
        child.answers = answers[0];
    }

    std::mt19937 random(31415);
    const std::vector<std::string> keys = few_bucket_keys();
    for (int number = 0; number < RANDOM_STEPS; ++number) {
        // Handles 0 and 1 of each child (its copy of the parent's, its
        // own), and the parent's handle.
        Step step = random_step(random, 2 * CHILDREN + 1, keys);
        if (step.op == 'c') step.op = 'r';  // the inherited handle stays open
        Answer got{};
        if (step.handle == 2 * CHILDREN) {
            got = perform(&parent, name, step);
        } else {
            const Child& child = children[step.handle / 2];
            ASSERT_EQ(write(child.commands, &step, sizeof step), static_cast<ssize_t>(sizeof step));
            ASSERT_EQ(read(child.answers, &got, sizeof got), static_cast<ssize_t>(sizeof got));
        }
        reference.expect_same(got, reference.perform(step), step, number);
        reference.expect_same_files(name, "step " + std::to_string(number));
        if (::testing::Test::HasFailure()) break;
    }
    for (Child& child : children) {
        Step quit{};
        quit.op = 'q';
        EXPECT_EQ(write(child.commands, &quit, sizeof quit), static_cast<ssize_t>(sizeof quit));
        close(child.commands);
        close(child.answers);
        int wait_status = 0;
        EXPECT_EQ(waitpid(child.pid, &wait_status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    }
    vesk_close(parent);
    EXPECT_EQ(problems_of(name), "");
}

INSTANTIATE_TEST_SUITE_P(Store, TakingTurns,
                         ::testing::Values(Place::temporary_directory, Place::ext2_image),
                         [](const auto& info) {
                             return std::string(info.param == Place::temporary_directory
                                                    ? "TemporaryDirectory"
                                                    : "Ext2Image");
                         });

// On a file system the watch cannot vouch for, handles cache nothing, and
// still answer as a handle that walks.
TEST(TakingTurnsUnwatched, SequencesHoldWithoutAWatch) {
    WatchMode refused(ChangeWatch::TestMode::refused);
    const std::string where = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(write_after_tail_deleted(where, 5), "");
    EXPECT_EQ(read_after_record_reused(where, 20), "");
}

}  // namespace
