// The key index of a handle against chain walks: the same operations
// through a handle that has one and a handle that walks every chain must
// give the same statuses and leave the same bytes in all three files, on
// sound files and on damaged ones; another writer's changes must show.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "store_support.h"
#include "vesk_key_index.h"

using namespace vesk_test;

namespace {

// walk_only: the handle without its fast path, so every lookup walks.
void walk_only(vesk_t db) {
    vesk::internal::fast_path_destroy(internal(db)->fast_path);
    internal(db)->fast_path = nullptr;
}

vesk::internal::KeyIndex& index_of(vesk_t db) {
    return *vesk::internal::key_index_of(internal(db));
}

std::string numeric_key(uint32_t n) {
    std::string digits = std::to_string(n);
    return "k" + std::string(7 - std::min<size_t>(7, digits.size()), '0') + digits;
}

std::string random_key(std::mt19937& random, uint32_t key_size_max) {
    std::string key(random() % (key_size_max + 1), 'a');
    for (char& c : key) c = static_cast<char>(1 + random() % 255);
    return key;
}

// Two databases driven alike: one through an indexed handle, one walked.
class Twins {
public:
    Twins(const ScratchDir& dir, vesk_options_t opts) {
        indexed_name = dir.db("indexed");
        walked_name = dir.db("walked");
        opts.db_name = indexed_name.c_str();
        EXPECT_EQ(vesk_create(&indexed, opts).code, VESK_OK);
        opts.db_name = walked_name.c_str();
        EXPECT_EQ(vesk_create(&walked, opts).code, VESK_OK);
        walk_only(walked);
    }
    ~Twins() {
        vesk_close(indexed);
        vesk_close(walked);
    }

    // Reopens both handles on the files as they are now.
    void reopen() {
        vesk_close(indexed);
        vesk_close(walked);
        ASSERT_EQ(vesk_open(&indexed, indexed_name.c_str()).code, VESK_OK);
        ASSERT_EQ(vesk_open(&walked, walked_name.c_str()).code, VESK_OK);
        walk_only(walked);
    }

    // Each operation on both, with the same status and value from each.
    void write(const std::string& key, const std::string& value, const std::string& where) {
        expect_same(vesk_write(indexed, key.c_str(), value.c_str()),
                    vesk_write(walked, key.c_str(), value.c_str()), "write " + where);
    }
    void erase(const std::string& key, const std::string& where) {
        expect_same(vesk_delete(indexed, key.c_str()), vesk_delete(walked, key.c_str()),
                    "delete " + where);
    }
    void read(const std::string& key, const std::string& where) {
        std::vector<char> a(4096, 1);
        std::vector<char> b(4096, 1);
        expect_same(vesk_read(indexed, key.c_str(), a.data(), a.size()),
                    vesk_read(walked, key.c_str(), b.data(), b.size()), "read " + where);
        EXPECT_EQ(a, b) << "read " << where;
    }

    // Every byte of the three files.
    void expect_same_files(const std::string& where) {
        for (const char* suffix : {".db.super", ".db.index", ".db.data"}) {
            const Bytes a = read_file(indexed_name + suffix);
            const Bytes b = read_file(walked_name + suffix);
            if (std::string(suffix) == ".db.super") {
                // The superblocks differ in their first line, the name.
                EXPECT_EQ(a.size() - indexed_name.size(), b.size() - walked_name.size()) << where;
                continue;
            }
            ASSERT_EQ(a, b) << suffix << " after " << where;
        }
    }

    // Both index files, changed alike by `change`.
    template <typename Change>
    void damage(Change change) {
        for (const std::string& name : {indexed_name, walked_name}) {
            Bytes index = read_file(name + ".db.index");
            change(index);
            write_file(name + ".db.index", index);
        }
    }

    std::string indexed_name;
    std::string walked_name;
    vesk_t indexed = nullptr;
    vesk_t walked = nullptr;

private:
    static void expect_same(vesk_status_t a, vesk_status_t b, const std::string& where) {
        EXPECT_EQ(a.code, b.code) << where;
        EXPECT_EQ(a.desc == nullptr ? "" : a.desc, b.desc == nullptr ? "" : b.desc) << where;
    }
};

struct RunCase {
    const char* name;
    bool numeric;
    uint32_t buckets;
    uint32_t key_pool;
    uint32_t operations;
};

class IndexedAgainstWalked : public ::testing::TestWithParam<RunCase> {};

// Long random runs of inserts, replaces, reads and deletes, with keys deleted
// and inserted again, compared after every operation.
TEST_P(IndexedAgainstWalked, SameStatusesAndBytesAfterEveryOperation) {
    const RunCase& run = GetParam();
    ScratchDir dir;
    Twins twins(dir, options("", 12, 300, run.buckets));
    std::mt19937 random(run.buckets * 7919 + run.key_pool);
    std::vector<std::string> pool;
    for (uint32_t i = 0; i < run.key_pool; ++i) {
        pool.push_back(run.numeric ? numeric_key(i * 37 % 10000000) : random_key(random, 12));
    }
    pool.push_back("");                    // the empty key is a key
    pool.push_back(std::string(13, 'x'));  // one byte too long
    pool.push_back(std::string(12, 'y'));  // exactly key_size_max
    for (uint32_t op = 0; op < run.operations; ++op) {
        const std::string& key = pool[random() % pool.size()];
        const std::string where = std::to_string(op);
        const uint32_t pick = random() % 10;
        if (pick < 5) {
            twins.write(key, std::string(1 + random() % 40, static_cast<char>('a' + op % 26)),
                        where);
        } else if (pick < 8) {
            twins.erase(key, where);
        } else {
            twins.read(key, where);
        }
        twins.expect_same_files(where);
        if (::testing::Test::HasFatalFailure()) return;
        if (op == run.operations / 2) twins.reopen();  // a build from files with a free list
    }
    for (const std::string& key : pool) twins.read(key, "at the end");
    EXPECT_TRUE(index_of(twins.indexed).ready());
}

INSTANTIATE_TEST_SUITE_P(Store, IndexedAgainstWalked,
                         ::testing::Values(RunCase{"NumericOneBucket", true, 1, 120, 1500},
                                           RunCase{"NumericFewBuckets", true, 7, 300, 2500},
                                           RunCase{"NumericHalfAsManyBuckets", true, 151, 300,
                                                   2500},
                                           RunCase{"RandomFewBuckets", false, 3, 200, 2500},
                                           RunCase{"RandomManyBuckets", false, 4096, 300, 2500}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged index files: every operation through the index gives what a walk
// gives, on the keys of the damaged chain and of the others.
struct DamageCase {
    const char* name;
    // Changes the index file; `record(i)` is the offset of the i-th record.
    void (*change)(Bytes& index, uint32_t (*record)(uint32_t));
};

// Four buckets, 8-byte keys: records of 20 bytes from offset 20. Keys
// "a0" .. "a39" are written in order, then "a5", "a6" and "a7" deleted, so
// that the free list holds three records.
constexpr uint32_t BUCKETS = 4;
constexpr uint32_t FIRST_RECORD = 4 + 4 * BUCKETS;
constexpr uint32_t RECORD_SIZE = 20;
uint32_t record_offset(uint32_t i) {
    return FIRST_RECORD + RECORD_SIZE * i;
}
uint32_t bucket_of(const std::string& key) {
    return vesk_hash(key.c_str()) % BUCKETS;
}
// A key of bucket 0 that the database does not hold.
std::string stray_key() {
    for (int i = 0;; ++i) {
        std::string key = "b" + std::to_string(i);
        if (bucket_of(key) == 0) return key;
    }
}
// The i-th live record of bucket `bucket` in chain order, found in the file.
uint32_t chain_record(const Bytes& index, uint32_t bucket, uint32_t i) {
    uint32_t ptr = u32_at(index, 4 * (bucket + 1));
    while (i-- > 0 && ptr != 0) ptr = u32_at(index, ptr);
    return ptr;
}

class DamagedIndexFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedIndexFile, IndexedGivesWhatAWalkGives) {
    ScratchDir dir;
    Twins twins(dir, options("", 8, 64, BUCKETS));
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) keys.push_back("a" + std::to_string(i));
    for (const std::string& key : keys) twins.write(key, "v" + key, key);
    for (const char* key : {"a5", "a6", "a7"}) twins.erase(key, key);
    twins.damage([&](Bytes& index) { GetParam().change(index, record_offset); });
    twins.reopen();
    // The indexed handle has built its index before the walked handle
    // looks at anything: reads first, then writes and deletes.
    keys.push_back("absent");
    keys.push_back("new");
    keys.push_back(stray_key());
    for (int round = 0; round < 2; ++round) {
        for (const std::string& key : keys) twins.read(key, key);
        for (size_t i = 0; i < keys.size(); i += 3) {
            twins.write(keys[i], "w" + keys[i], keys[i]);
            twins.expect_same_files(keys[i]);
        }
        for (size_t i = 1; i < keys.size(); i += 4) {
            twins.erase(keys[i], keys[i]);
            twins.expect_same_files(keys[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Store, DamagedIndexFile,
    ::testing::Values(DamageCase{"ChainLoops",
                                 [](Bytes& index, uint32_t (*)(uint32_t)) {
                                     const uint32_t first = chain_record(index, 1, 0);
                                     put_u32(index, chain_record(index, 1, 5), first);
                                 }},
                      DamageCase{"ChainIntoTheSlots",
                                 [](Bytes& index, uint32_t (*)(uint32_t)) {
                                     put_u32(index, chain_record(index, 2, 3), 8);
                                 }},
                      DamageCase{"ChainPastTheEnd",
                                 [](Bytes& index, uint32_t (*record)(uint32_t)) {
                                     put_u32(index, chain_record(index, 0, 2), record(900));
                                 }},
                      DamageCase{"ChainsShareARecord",
                                 [](Bytes& index, uint32_t (*)(uint32_t)) {
                                     // The tail of bucket 3 continues into the middle of bucket 1.
                                     uint32_t tail = chain_record(index, 3, 0);
                                     while (u32_at(index, tail) != 0) tail = u32_at(index, tail);
                                     put_u32(index, tail, chain_record(index, 1, 4));
                                 }},
                      DamageCase{"KeyInTheWrongChain",
                                 [](Bytes& index, uint32_t (*)(uint32_t)) {
                                     // A record of bucket 2 gets a key of bucket 0.
                                     const uint32_t at = chain_record(index, 2, 1);
                                     const std::string key = stray_key();
                                     std::fill(index.begin() + at + 4, index.begin() + at + 12, 0);
                                     std::copy(key.begin(), key.end(), index.begin() + at + 4);
                                 }},
                      DamageCase{"KeyTwiceInOneChain",
                                 [](Bytes& index, uint32_t (*)(uint32_t)) {
                                     const uint32_t first = chain_record(index, 1, 1);
                                     const uint32_t later = chain_record(index, 1, 4);
                                     std::copy(index.begin() + first + 4,
                                               index.begin() + first + 12,
                                               index.begin() + later + 4);
                                 }},
                      DamageCase{"FreeListIntoAChain",
                                 [](Bytes& index, uint32_t (*)(uint32_t)) {
                                     put_u32(index, u32_at(index, 0), chain_record(index, 2, 2));
                                 }},
                      DamageCase{"FreeListLoops",
                                 [](Bytes& index, uint32_t (*)(uint32_t)) {
                                     const uint32_t head = u32_at(index, 0);
                                     put_u32(index, u32_at(index, head), head);
                                 }},
                      DamageCase{"RecordAreaCutShort",
                                 [](Bytes& index, uint32_t (*record)(uint32_t)) {
                                     index.resize(record(38) + 9);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain that runs past the end of the file is walked, and the next
// record the handle appends may be the one it runs into: that chain then
// joins one the index serves, and a write through it changes the served
// chain's links. Here the served chain's last record gains a successor
// that way and is then deleted; the index must not link the next key of
// its bucket into the record it remembered as the last one.
TEST(KeyIndex, WalkedChainJoinedByAnAppendedRecord) {
    ScratchDir dir;
    Twins twins(dir, options("", 8, 64, BUCKETS));
    std::vector<std::string> of_bucket[BUCKETS];
    for (int i = 0; of_bucket[0].size() < 2 || of_bucket[1].empty(); ++i) {
        const std::string key = "j" + std::to_string(i);
        of_bucket[bucket_of(key)].push_back(key);
    }
    // Bucket 1 points at the first record, which the file does not hold yet.
    twins.damage([](Bytes& index) { put_u32(index, 4 * 2, record_offset(0)); });
    twins.reopen();
    twins.read(of_bucket[1][0], "the damaged bucket");
    const std::vector<std::pair<char, std::string>> steps = {
        {'w', of_bucket[0][0]},  // appended where bucket 1 points
        {'w', of_bucket[1][0]},  // walked, linked after it
        {'d', of_bucket[0][0]},  // the served chain's remembered last record, freed
        {'w', of_bucket[0][1]},  // takes that record from the free list
        {'w', of_bucket[1][0]}, {'d', of_bucket[1][0]},
    };
    for (const auto& [op, key] : steps) {
        const std::string where = std::string(1, op) + " " + key;
        if (op == 'w') {
            twins.write(key, "v" + key, where);
        } else {
            twins.erase(key, where);
        }
        twins.expect_same_files(where);
        for (const auto& keys : of_bucket) {
            for (const std::string& k : keys) twins.read(k, "after " + where);
        }
    }
}

// What another handle writes, the indexed handle reads back at once: its
// index sees the file change and is rebuilt.
TEST(KeyIndex, AnotherWritersChangesShow) {
    ScratchDir dir;
    const std::string name = dir.db();
    vesk_t mine = nullptr;
    vesk_t other = nullptr;
    ASSERT_EQ(vesk_create(&mine, options(name.c_str(), 8, 64, 16)).code, VESK_OK);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(vesk_write(mine, numeric_key(i).c_str(), "mine").code, VESK_OK);
    }
    ASSERT_EQ(vesk_open(&other, name.c_str()).code, VESK_OK);
    vesk_status_t status;
    ASSERT_EQ(read_value(mine, numeric_key(3).c_str(), &status), "mine");
    const uint64_t builds = index_of(mine).rebuilds();

    ASSERT_EQ(vesk_delete(other, numeric_key(3).c_str()).code, VESK_OK);
    ASSERT_EQ(vesk_write(other, numeric_key(4).c_str(), "theirs").code, VESK_OK);
    ASSERT_EQ(vesk_write(other, "fresh", "theirs").code, VESK_OK);
    read_value(mine, numeric_key(3).c_str(), &status);
    EXPECT_EQ(status.code, VESK_NO_KEY);
    EXPECT_EQ(read_value(mine, numeric_key(4).c_str(), &status), "theirs");
    EXPECT_EQ(read_value(mine, "fresh", &status), "theirs");
    EXPECT_EQ(index_of(mine).rebuilds(), builds + 1);

    // This handle's own writes keep its index without a rebuild, and the
    // other handle sees them.
    ASSERT_EQ(vesk_write(mine, numeric_key(3).c_str(), "again").code, VESK_OK);
    ASSERT_EQ(vesk_delete(mine, "fresh").code, VESK_OK);
    EXPECT_EQ(read_value(mine, numeric_key(3).c_str(), &status), "again");
    EXPECT_EQ(index_of(mine).rebuilds(), builds + 1);
    EXPECT_EQ(read_value(other, numeric_key(3).c_str(), &status), "again");
    read_value(other, "fresh", &status);
    EXPECT_EQ(status.code, VESK_NO_KEY);
    vesk_close(other);
    vesk_close(mine);
}

// Two handles that take turns writing would rebuild on every operation;
// each falls back to walking chains after a few quick rebuilds, and every
// answer stays right.
TEST(KeyIndex, TakingTurnsFallsBackToWalks) {
    ScratchDir dir;
    const std::string name = dir.db();
    vesk_t a = nullptr;
    vesk_t b = nullptr;
    ASSERT_EQ(vesk_create(&a, options(name.c_str(), 8, 64, 16)).code, VESK_OK);
    ASSERT_EQ(vesk_open(&b, name.c_str()).code, VESK_OK);
    std::map<std::string, std::string> model;
    for (int i = 0; i < 400; ++i) {
        vesk_t turn = i % 2 == 0 ? a : b;
        const std::string key = numeric_key(static_cast<uint32_t>(i % 50));
        const std::string value = "v" + std::to_string(i);
        ASSERT_EQ(vesk_write(turn, key.c_str(), value.c_str()).code, VESK_OK);
        model[key] = value;
        vesk_status_t status;
        ASSERT_EQ(read_value(turn, key.c_str(), &status), value) << i;
    }
    EXPECT_LT(index_of(a).rebuilds(), 20u);
    EXPECT_LT(index_of(b).rebuilds(), 20u);
    for (const auto& [key, value] : model) {
        vesk_status_t status;
        EXPECT_EQ(read_value(a, key.c_str(), &status), value);
        EXPECT_EQ(read_value(b, key.c_str(), &status), value);
    }
    vesk_close(b);
    vesk_close(a);
}

}  // namespace
