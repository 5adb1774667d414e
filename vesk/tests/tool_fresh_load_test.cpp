// The batched load into a new database against vesk_write one record at a
// time: after every batch the three files must be byte for byte the same;
// a batch that cannot be written must leave the files as they were before
// it, so that the writes one at a time can take over.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "escape.h"
#include "fresh_load.h"
#include "store_support.h"
#include "vesk_integrity.h"

using namespace vesk_test;

namespace {

enum class Keys {
    NUMBERED,  // "k" and seven digits: few hash values, long chains
    MIXED,     // the empty key, then hex numbers from one digit up; some values empty
};

// dump_text: `records` lines of a dump whose keys fit `key_size_max`.
std::string dump_text(Keys keys, size_t records, uint16_t key_size_max) {
    std::string text;
    for (size_t i = 0; i < records; ++i) {
        char key[32];
        if (keys == Keys::NUMBERED) {
            std::snprintf(key, sizeof key, "k%07zu", i);
        } else if (i == 0) {
            key[0] = '\0';
        } else {
            // Distinct for every i below 16^key_size_max: hex digits, as
            // many as the number has.
            std::snprintf(key, sizeof key, "%zx", i);
        }
        std::string value = i % 7 == 3 ? "" : "value " + std::to_string(i);
        text += std::string(key).substr(0, key_size_max) + "\t" + value + "\n";
    }
    return text;
}

class FreshLoadTest : public ::testing::Test {
protected:
    vesk_t create(const std::string& name, uint16_t key_size_max, uint32_t buckets) {
        std::string path = dir_.db(name);
        vesk_t db = nullptr;
        EXPECT_EQ(vesk_create(&db, options(path.c_str(), key_size_max, 1000, buckets)).code,
                  VESK_OK);
        return db;
    }

    void parse(const std::string& text) {
        vesk::tool::ParseError error;
        ASSERT_TRUE(vesk::tool::parse_dump(text, {}, &dump_, &error)) << error.message;
    }

    // write_one_by_one: records [from, to) into `db` through vesk_write.
    void write_one_by_one(vesk_t db, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const vesk::tool::DumpRecord& record = dump_.records[i];
            ASSERT_EQ(vesk_write(db, dump_.key(record), dump_.value(record)).code, VESK_OK)
                << "record " << i;
        }
    }

    // load_all: every record of the dump through `load`, a batch of the
    // size it asks for at a time, until it takes no more; `after_batch`
    // runs after each batch. Returns the records that went in.
    size_t load_all(
        vesk::tool::FreshLoad* load,
        const std::function<void(size_t)>& after_batch = [](size_t) {}) {
        for (;;) {
            const size_t from = load->done();
            const size_t count = std::min(load->wanted(), dump_.records.size() - from);
            const size_t written = load->write(dump_, from, count);
            if (written > 0) after_batch(from);
            if (written < count || count == 0) return load->done();
        }
    }

    // expect_same_files: the index and data files of `a` and `b` (their
    // superblocks differ in the name).
    void expect_same_files(const std::string& a, const std::string& b) {
        for (const char* suffix : {".db.index", ".db.data"}) {
            EXPECT_TRUE(read_file(dir_.db(a) + suffix) == read_file(dir_.db(b) + suffix)) << suffix;
        }
    }

    ScratchDir dir_;
    vesk::tool::ParsedDump dump_;
};

struct LoadCase {
    const char* name;
    Keys keys;
    size_t records;
    uint16_t key_size_max;
    uint32_t buckets;
};

const LoadCase LOAD_CASES[] = {
    {"NoRecords", Keys::NUMBERED, 0, 8, 16},
    {"FewerThanABatch", Keys::MIXED, 300, 3, 7},
    {"NumberedIdsOverHalfAsManyBuckets", Keys::NUMBERED, 10000, 8, 5001},
    {"OneBucket", Keys::NUMBERED, 5000, 16, 1},
    {"MixedKeysManyBuckets", Keys::MIXED, 9000, 64, 4096},
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class FreshLoadCases : public FreshLoadTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(FreshLoadCases, EveryBatchLeavesTheFilesOfOneWriteAtATime) {
    const LoadCase& c = GetParam();
    parse(dump_text(c.keys, c.records, c.key_size_max));
    vesk_t batched = create("batched", c.key_size_max, c.buckets);
    vesk_t plain = create("plain", c.key_size_max, c.buckets);
    vesk::tool::FreshLoad load(internal(batched));
    load_all(&load, [&](size_t from) {
        ASSERT_GT(load.done(), from);
        ASSERT_NO_FATAL_FAILURE(write_one_by_one(plain, from, load.done()));
        expect_same_files("batched", "plain");
    });
    EXPECT_EQ(load.status().code, VESK_OK);
    EXPECT_EQ(load.done(), c.records);
    expect_same_files("batched", "plain");
    // The handle the batches went around finds every key in the files.
    char value[64];
    for (const vesk::tool::DumpRecord& record : dump_.records) {
        ASSERT_EQ(vesk_read(batched, dump_.key(record), value, sizeof value).code, VESK_OK);
        EXPECT_STREQ(value, dump_.value(record));
    }
    vesk_close(plain);
    vesk_close(batched);
}

INSTANTIATE_TEST_SUITE_P(Cases, FreshLoadCases, ::testing::ValuesIn(LOAD_CASES),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                             return std::string(info.param.name);
                         });

// sound_keys: the keys and values of the database `path` by the integrity
// checker, which must find no problem at all (no lost space either).
std::map<std::string, std::string> sound_keys(const std::string& path) {
    vesk_integrity_report_t report;
    EXPECT_EQ(vesk_check_integrity_path(path.c_str(), &report).code, VESK_OK);
    EXPECT_EQ(report.summary(), "");
    vesk_t db = nullptr;
    EXPECT_EQ(vesk_open(&db, path.c_str()).code, VESK_OK);
    std::map<std::string, std::string> keys;
    char value[1001];
    for (const vesk_live_record_t& live : report.live) {
        EXPECT_EQ(vesk_read(db, live.key.c_str(), value, sizeof value).code, VESK_OK) << live.key;
        keys[live.key] = value;
    }
    vesk_close(db);
    return keys;
}

// Into a database that holds keys (and free records and free space), a
// batch adds the keys it lacks and gives the others their new values: the
// keys read as after vesk_write of every record, and nothing is lost.
TEST_F(FreshLoadTest, AddsToAndReplacesInADatabaseWithKeys) {
    parse(dump_text(Keys::NUMBERED, 9000, 8));
    vesk_t batched = create("batched", 8, 61);
    vesk_t plain = create("plain", 8, 61);
    for (vesk_t db : {batched, plain}) {
        for (int i = 0; i < 9000; i += 3) {
            char key[16];
            std::snprintf(key, sizeof key, "k%07d", i);
            ASSERT_EQ(vesk_write(db, key, i % 2 == 0 ? "an older value" : "old").code, VESK_OK);
            if (i % 9 == 0) {
                ASSERT_EQ(vesk_delete(db, key).code, VESK_OK);
            }
        }
        ASSERT_EQ(vesk_write(db, "kept", "kept value").code, VESK_OK);
    }
    vesk::tool::FreshLoad load(internal(batched));
    EXPECT_EQ(load_all(&load), 9000u);
    EXPECT_EQ(load.status().code, VESK_OK);
    ASSERT_NO_FATAL_FAILURE(write_one_by_one(plain, 0, 9000));
    vesk_close(plain);
    vesk_close(batched);
    const auto keys = sound_keys(dir_.db("batched"));
    EXPECT_EQ(keys.size(), 9001u);
    EXPECT_EQ(keys, sound_keys(dir_.db("plain")));
}

// A database whose chains are not sound is left to vesk_write, untouched.
TEST_F(FreshLoadTest, LeavesADatabaseWithDamagedChainsAlone) {
    parse(dump_text(Keys::NUMBERED, 100, 8));
    vesk_t db = create("db", 8, 1);
    ASSERT_EQ(vesk_write(db, "a", "1").code, VESK_OK);
    ASSERT_EQ(vesk_write(db, "b", "2").code, VESK_OK);
    // The second record's link points back at the first: the chain loops.
    const uint64_t first = 4 + 4;
    const uint64_t second = first + 8 + 12;
    unsigned char link[4];
    vesk::internal::store_u32(link, static_cast<uint32_t>(first));
    ASSERT_EQ(vesk::internal::write_at(internal(db)->fp_index, second, link, sizeof link, 0),
              vesk::internal::WriteOutcome::written);
    const Bytes index = read_file(dir_.db("db") + ".db.index");
    const Bytes data = read_file(dir_.db("db") + ".db.data");
    vesk::tool::FreshLoad load(internal(db));
    EXPECT_EQ(load.write(dump_, 0, std::min(load.wanted(), dump_.records.size())), 0u);
    EXPECT_EQ(load.done(), 0u);
    EXPECT_EQ(load.status().code, VESK_OK);
    EXPECT_TRUE(read_file(dir_.db("db") + ".db.index") == index);
    EXPECT_TRUE(read_file(dir_.db("db") + ".db.data") == data);
    vesk_close(db);
}

// Batches stop short of the file end they are given; vesk_write goes on
// from there as if it had written everything.
TEST_F(FreshLoadTest, StopsAtTheFileEndAndLeavesTheRestToOneAtATime) {
    parse(dump_text(Keys::NUMBERED, 6000, 8));
    vesk_t batched = create("batched", 8, 16);
    vesk_t plain = create("plain", 8, 16);
    // Room for 4096 records and a few more: the second batch is cut short.
    const uint64_t records_start = 4 + 4 * 16;
    const uint64_t record_size = 8 + 12;
    vesk::tool::FreshLoad load(internal(batched), records_start + 4100 * record_size);
    load_all(&load);
    EXPECT_EQ(load.status().code, VESK_OK);
    ASSERT_EQ(load.done(), 4100u);
    ASSERT_NO_FATAL_FAILURE(write_one_by_one(plain, 0, 4100));
    expect_same_files("batched", "plain");
    ASSERT_NO_FATAL_FAILURE(write_one_by_one(batched, 4100, 6000));
    ASSERT_NO_FATAL_FAILURE(write_one_by_one(plain, 4100, 6000));
    expect_same_files("batched", "plain");
    vesk_close(plain);
    vesk_close(batched);
}

// A write that fails for want of room takes its batch back. The files may
// grow to `limit` bytes; the first batch writes 24 576 value bytes and then
// 81 920 bytes of records after the 68 bytes of bucket slots, the second
// as many again.
struct FailureCase {
    const char* name;
    rlim_t limit;
    size_t done;
};

const FailureCase FAILURE_CASES[] = {
    {"ValuesOfTheFirstBatch", 20000, 0},
    {"RecordsOfTheFirstBatch", 50000, 0},
    {"RecordsOfTheSecondBatch", 100000, 4096},
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class FreshLoadFailure : public FreshLoadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FreshLoadFailure, TakesTheBatchBack) {
    const FailureCase& c = GetParam();
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "k%07d\tv%05d\n", i, i);
        text += line;
    }
    parse(text);
    vesk_t batched = create("batched", 8, 16);
    vesk_t plain = create("plain", 8, 16);
    {
        // Beyond the limit a write fails with EFBIG instead of a signal.
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        struct sigaction before{};
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
        struct rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        limited.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        vesk::tool::FreshLoad load(internal(batched));
        load_all(&load);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        ASSERT_EQ(sigaction(SIGXFSZ, &before, nullptr), 0);
        EXPECT_EQ(load.status().code, VESK_OK);
        EXPECT_EQ(load.done(), c.done);
        ASSERT_NO_FATAL_FAILURE(write_one_by_one(plain, 0, load.done()));
    }
    expect_same_files("batched", "plain");
    vesk_close(plain);
    vesk_close(batched);
}

INSTANTIATE_TEST_SUITE_P(Cases, FreshLoadFailure, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
