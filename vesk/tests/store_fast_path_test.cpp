// The fast path of a handle (mapped files and the free-space summary)
// against the stream path: the same operations must leave the same bytes,
// writes by another handle or another process must show at once, placement
// must follow first fit exactly on every kind of file, and files cut short
// under the handle must end in statuses, not faults.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store_support.h"

using namespace vesk_test;

namespace {

// stream_only: the handle without its fast path, as a record built by hand.
void stream_only(vesk_t db) {
    vesk::internal::fast_path_destroy(internal(db)->fast_path);
    internal(db)->fast_path = nullptr;
}

std::string value_of_length(size_t length, uint32_t serial) {
    std::string value(length, 'a');
    for (size_t i = 0; i < length; ++i) value[i] = static_cast<char>('!' + (serial * 13 + i) % 90);
    return value;
}

// A random run of inserts, replaces and deletes, with values from empty to
// far longer than a summary block, applied to two databases: one with the
// fast path, one served by its streams. Statuses and whole files must
// agree after every operation.
TEST(FastPath, SameBytesAsTheStreamPath) {
    ScratchDir dir;
    const std::string fast_name = dir.db("fast");
    const std::string plain_name = dir.db("plain");
    vesk_t fast = nullptr;
    vesk_t plain = nullptr;
    ASSERT_EQ(vesk_create(&fast, options(fast_name.c_str(), 8, 20000, 16)).code, VESK_OK);
    ASSERT_EQ(vesk_create(&plain, options(plain_name.c_str(), 8, 20000, 16)).code, VESK_OK);
    stream_only(plain);

    std::mt19937 random(2024);
    std::map<std::string, std::string> model;
    for (uint32_t op = 0; op < 3000; ++op) {
        const std::string key = "k" + std::to_string(random() % 400);
        const uint32_t pick = random() % 10;
        vesk_status_t fast_status;
        vesk_status_t plain_status;
        if (pick < 3 && model.count(key)) {
            fast_status = vesk_delete(fast, key.c_str());
            plain_status = vesk_delete(plain, key.c_str());
            model.erase(key);
        } else {
            const uint32_t sizes[] = {0, 1, 2, 5, 17, 40, 120, 900, 4095, 4096, 5000, 12000};
            const size_t length = sizes[random() % 12] + random() % 3;
            const std::string value = value_of_length(length, op);
            fast_status = vesk_write(fast, key.c_str(), value.c_str());
            plain_status = vesk_write(plain, key.c_str(), value.c_str());
            model[key] = value;
        }
        ASSERT_EQ(fast_status.code, VESK_OK) << "operation " << op;
        ASSERT_EQ(plain_status.code, VESK_OK) << "operation " << op;
        if (op % 50 == 49 || op < 50) {
            ASSERT_EQ(read_file(fast_name + ".db.data"), read_file(plain_name + ".db.data"))
                << "operation " << op;
            ASSERT_EQ(read_file(fast_name + ".db.index"), read_file(plain_name + ".db.index"))
                << "operation " << op;
        }
    }
    EXPECT_GT(read_file(fast_name + ".db.data").size(), 64u * 4096);  // more than one level
    std::vector<char> buffer(20001);
    for (const auto& [key, value] : model) {
        ASSERT_EQ(vesk_read(fast, key.c_str(), buffer.data(), buffer.size()).code, VESK_OK);
        ASSERT_EQ(std::string(buffer.data()), value) << key;
    }
    vesk_close(fast);
    vesk_close(plain);
}

// Data files written from outside (the summary is rebuilt for each) with
// zero runs of every length, straddling blocks and groups of blocks: every
// request lands where the byte-at-a-time rule puts it.
TEST(FastPath, PlacementMatchesTheRuleOnRandomFiles) {
    ScratchDir dir;
    const std::string name = dir.db();
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 64, 4)).code, VESK_OK);
    std::mt19937 random(99);
    const std::array<size_t, 5> lengths{5000, 70000, 300000, 1200000, 17000000};
    for (size_t round = 0; round < 20; ++round) {
        const size_t length = lengths[round % lengths.size()] + random() % 4096;
        const size_t longest_zeros = round % 3 == 0 ? 300000 : 40;
        Bytes content;
        content.reserve(length);
        while (content.size() < length) {
            const bool zeros = random() % 2 == 0;
            size_t run = 1 + random() % (zeros ? 30 : 60);
            if (zeros && random() % 500 == 0) run = 1 + random() % longest_zeros;
            content.insert(content.end(), run,
                           zeros ? 0 : static_cast<unsigned char>(1 + random() % 255));
        }
        if (round % 4 == 1) content.insert(content.end(), 9000, 0);  // a long final run
        write_file(name + ".db.data", content);
        for (vesk_size_t request :
             {0u, 1u, 7u, 28u, 29u, 40u, 100u, 4094u, 5000u, 70000u, 299998u, 1000000u}) {
            const vesk_ptr_t expected = reference_alloc(content, request);
            vesk_ptr_t got = 0;
            ASSERT_EQ(vesk_data_alloc(internal(db), request, &got).code, VESK_OK);
            ASSERT_EQ(got, expected) << "round " << round << " request " << request;
            if (expected >= content.size()) write_file(name + ".db.data", content);
        }
    }
    vesk_close(db);
}

// The summary stays a small fraction of the file it describes.
TEST(FastPath, SummaryUsesLessThanOnePercentOfTheDataFile) {
    ScratchDir dir;
    const std::string name = dir.db();
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 64, 64)).code, VESK_OK);
    write_file(name + ".db.data", Bytes(8 << 20, 'v'));
    vesk_ptr_t ptr = 0;
    ASSERT_EQ(vesk_data_alloc(internal(db), 10, &ptr).code, VESK_OK);
    EXPECT_EQ(ptr, 8u << 20);
    const size_t bytes = vesk::internal::summary_bytes(internal(db));
    EXPECT_GT(bytes, 0u);
    EXPECT_LT(bytes, (8u << 20) / 100);
    vesk_close(db);
}

// Two handles on one database, or a handle and a forked process: what
// one of them writes, the other reads back at once, and places its own
// values around it by first fit.
class TwoWriters : public ::testing::Test {
protected:
    static constexpr int KEYS = 300;  // 20-byte values: a data file of more than a block

    void SetUp() override {
        ASSERT_EQ(vesk_create(&mine, options(name.c_str(), 8, 64, 8)).code, VESK_OK);
        for (int i = 0; i < KEYS; ++i) {
            ASSERT_EQ(vesk_write(mine, key(i).c_str(), value(i).c_str()).code, VESK_OK);
        }
    }
    void TearDown() override { vesk_close(mine); }

    static std::string key(int i) { return "key" + std::to_string(i); }
    static std::string value(int i) { return value_of_length(20, static_cast<uint32_t>(i)); }

    // Runs `work` on a handle of its own, here or in a child process.
    template <typename Work>
    void as_other_writer(bool other_process, Work work) {
        if (!other_process) {
            vesk_t other = nullptr;
            ASSERT_EQ(vesk_open(&other, name.c_str()).code, VESK_OK);
            work(other);
            vesk_close(other);
            return;
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            vesk_t other = nullptr;
            if (vesk_open(&other, name.c_str()).code != VESK_OK) _exit(2);
            work(other);
            vesk_close(other);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    // write_where_first_fit_says: inserts `k` and checks that its value went
    // where the rule puts it in the data file as it was just before.
    void write_where_first_fit_says(const std::string& k, const std::string& v) {
        const Bytes before = read_file(name + ".db.data");
        const vesk_ptr_t expected = reference_alloc(before, static_cast<vesk_size_t>(v.size()));
        ASSERT_EQ(vesk_write(mine, k.c_str(), v.c_str()).code, VESK_OK);
        const Bytes after = read_file(name + ".db.data");
        ASSERT_GE(after.size(), expected + v.size());
        EXPECT_EQ(std::string(after.begin() + expected, after.begin() + expected + v.size()), v);
    }

    std::string read(const std::string& k, uint8_t* code) {
        vesk_status_t status;
        std::string v = read_value(mine, k.c_str(), &status);
        *code = status.code;
        return v;
    }

    ScratchDir dir;
    std::string name = dir.db();
    vesk_t mine = nullptr;
};

class TwoWritersIn : public TwoWriters, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoWritersIn, WritesShowAtOnceAndFreedRunsAreReused) {
    const bool other_process = GetParam();
    uint8_t code = 0;
    // Seen once by this handle: its mapping and summary exist.
    ASSERT_EQ(read(key(5), &code), value(5));
    const uint64_t data_size = read_file(name + ".db.data").size();
    ASSERT_GT(data_size, 4096u);

    // The other writer inserts keys whose records outgrow this handle's
    // index mapping, replaces key 6 (its new value goes to the end) and
    // frees key 5's value: 40 zero bytes after key 4's value.
    as_other_writer(other_process, [&](vesk_t other) {
        for (int i = 0; i < 30000; ++i) {
            const std::string k = "o" + std::to_string(i);
            EXPECT_EQ(vesk_write(other, k.c_str(), "x").code, VESK_OK);
        }
        EXPECT_EQ(vesk_write(other, key(6).c_str(), "replaced").code, VESK_OK);
        EXPECT_EQ(vesk_delete(other, key(5).c_str()).code, VESK_OK);
    });
    read(key(5), &code);
    EXPECT_EQ(code, VESK_NO_KEY);
    EXPECT_EQ(read(key(6), &code), "replaced");
    EXPECT_EQ(read("o29999", &code), "x");
    EXPECT_EQ(code, VESK_OK);

    // This handle's values land exactly where first fit puts them in the
    // file as the other writer left it.
    write_where_first_fit_says("fits", std::string(18, 'F'));
    EXPECT_EQ(read_file(name + ".db.data")[5 * 20 + 2], 'F');

    // Now this handle frees key 7 and the other writer fills the run; this
    // handle's next value must go around it.
    ASSERT_EQ(vesk_delete(mine, key(7).c_str()).code, VESK_OK);
    as_other_writer(other_process, [&](vesk_t other) {
        EXPECT_EQ(vesk_write(other, "theirs", std::string(18, 'T').c_str()).code, VESK_OK);
    });
    write_where_first_fit_says("mine", std::string(18, 'M'));
    EXPECT_EQ(read("theirs", &code), std::string(18, 'T'));
    EXPECT_EQ(read("mine", &code), std::string(18, 'M'));
}

INSTANTIATE_TEST_SUITE_P(Store, TwoWritersIn, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "AnotherProcess" : "AnotherHandle");
});

// A database created over the files of an open handle cuts them short
// under its mappings. The handle must neither fault nor trust what it
// knew: its reads find the new, empty database and its writes place
// values by first fit in the new files.
TEST_F(TwoWriters, FilesCutShortUnderTheMappings) {
    uint8_t code = 0;
    ASSERT_EQ(read(key(KEYS - 1), &code), value(KEYS - 1));
    vesk_t other = nullptr;
    ASSERT_EQ(vesk_create(&other, options(name.c_str(), 8, 64, 8)).code, VESK_OK);
    read(key(KEYS - 1), &code);
    EXPECT_EQ(code, VESK_NO_KEY);
    ASSERT_EQ(vesk_write(mine, "again", "value").code, VESK_OK);
    EXPECT_EQ(read_file(name + ".db.data"), Bytes({'v', 'a', 'l', 'u', 'e'}));
    vesk_status_t status;
    EXPECT_EQ(read_value(other, "again", &status), "value");
    vesk_close(other);
}

// Another process cuts one of the files to nothing and writes it back, over
// and over, while this one reads, writes and deletes: every call must come
// back with a status (this process must not be stopped by a signal), and
// the summary and key index must be built, used and dropped along the way.
class FileCutInALoop : public ::testing::TestWithParam<const char*> {};

TEST_P(FileCutInALoop, EveryCallReturnsAStatus) {
    ScratchDir dir;
    const std::string name = dir.db();
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 64, 64)).code, VESK_OK);
    for (int i = 0; i < 2000; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(vesk_write(db, key.c_str(), value_of_length(30, i).c_str()).code, VESK_OK);
    }
    const std::string path = name + GetParam();
    const Bytes copy = read_file(path);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Should this process be stopped by a signal, the child goes too.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = open(path.c_str(), O_RDWR);
        if (fd < 0) _exit(2);
        for (;;) {
            if (ftruncate(fd, 0) != 0) _exit(3);
            if (pwrite(fd, copy.data(), copy.size(), 0) != static_cast<ssize_t>(copy.size())) {
                _exit(4);
            }
        }
    }
    std::mt19937 random(5);
    std::vector<char> buffer(64 + 1);
    int answered = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string key = "k" + std::to_string(random() % 2500);
        vesk_status_t status;
        switch (random() % 4) {
            case 0:
                status = vesk_write(db, key.c_str(), value_of_length(random() % 60, i).c_str());
                break;
            case 1:
                status = vesk_delete(db, key.c_str());
                break;
            default:
                status = vesk_read(db, key.c_str(), buffer.data(), buffer.size());
                break;
        }
        answered += status.code <= VESK_ERR_VALUE_SIZE;
    }
    kill(child, SIGKILL);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(wait_status)) << "the cutting process stopped early";
    EXPECT_EQ(answered, 20000);
    vesk_close(db);
}

INSTANTIATE_TEST_SUITE_P(Store, FileCutInALoop, ::testing::Values(".db.index", ".db.data"),
                         [](const auto& info) {
                             return std::string(info.param == std::string(".db.index") ? "Index"
                                                                                       : "Data");
                         });

}  // namespace
