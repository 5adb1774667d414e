// The index file primitives on a record assembled by hand, as the internal
// check program does: hash values, allocation order, free-list reuse, record
// round trips and the refusals that keep the layout intact.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "store_support.h"

using namespace vesk_test;

namespace {

// The empty key and "z" both hash to 0, and "ab" and "bb" both hash to 98, so an equal hash never
// proves equal keys. Two 0xff bytes give 4294967295, the largest 32-bit value.
TEST(IndexHash, KnownValues) {
    struct Case {
        const char* key;
        uint32_t hash;
    };
    const std::array<Case, 9> cases{{{"", 0},
                                     {"z", 0},
                                     {"ab", 98},
                                     {"bb", 98},
                                     {"000", 144},
                                     {"999", 171},
                                     {"Lisp", 671},
                                     {"abc", 296},
                                     {"\xff\xff", 4294967295u}}};
    for (const Case& c : cases) EXPECT_EQ(vesk_hash(c.key), c.hash) << c.key;
}

// An index file with a head and `buckets` slots, opened into a hand-made
// record (no superblock, no data file).
class IndexFile : public ::testing::Test {
protected:
    static constexpr uint16_t KEY_SIZE = 8;
    // A record is a 4-byte next pointer, the key field and two 4-byte value fields: 4 + 8 + 4 + 4
    // = 20 bytes. The offsets read back below follow this layout.
    static constexpr uint32_t RECORD_SIZE = KEY_SIZE + 12;

    // Builds a zero-filled file with a 4-byte free-list head and one 4-byte slot per bucket, so 5
    // buckets make 24 bytes and records start there. The record set up by hand leaves the data
    // stream and superblock unset.
    void open_index(uint32_t buckets) {
        path = dir.db("index");
        write_file(path, {});
        ASSERT_EQ(truncate(path.c_str(), 4 + 4 * static_cast<off_t>(buckets)), 0);
        db.options = options("hand-made", KEY_SIZE, 1024, buckets);
        db.index_record_size = RECORD_SIZE;
        db.fp_index = fopen(path.c_str(), "rb+");
        ASSERT_NE(db.fp_index, nullptr);
    }
    // The stream is closed only when set, because open_index may not have run or its fopen may
    // have failed.
    void TearDown() override {
        if (db.fp_index != nullptr) fclose(db.fp_index);
    }

    vesk_ptr_t alloc() {
        vesk_ptr_t ptr = 0;
        vesk_status_t status = vesk_index_alloc(&db, &ptr);
        EXPECT_EQ(status.code, VESK_OK) << (status.desc ? status.desc : "");
        return ptr;
    }
    uint64_t size() { return vesk_index_size(reinterpret_cast<vesk_t*>(&db)); }

    ScratchDir dir;
    std::string path;
    vesk_int_t db{};
    // Holds a vesk_index_t followed by KEY_SIZE key bytes and a terminator, so a full-width key
    // can be compared as a C string.
    std::unique_ptr<unsigned char[]> scratch_bytes{
        new unsigned char[sizeof(vesk_index_t) + KEY_SIZE + 1]};
    vesk_index_t* scratch = reinterpret_cast<vesk_index_t*>(scratch_bytes.get());
};

// With no bucket slots, the first record sits right after the head at 4. Each append adds 20 bytes
// (24, 44), leaving a 64-byte file of zeros.
TEST_F(IndexFile, AllocationsAppendInOrder) {
    open_index(0);
    EXPECT_EQ(alloc(), 4u);
    EXPECT_EQ(alloc(), 24u);
    EXPECT_EQ(alloc(), 44u);
    EXPECT_EQ(size(), 4u + 3 * RECORD_SIZE);
    EXPECT_EQ(read_file(path), Bytes(4 + 3 * RECORD_SIZE, 0));
}

TEST_F(IndexFile, AllocationsStartAfterBucketSlots) {
    open_index(5);
    EXPECT_EQ(alloc(), 24u);
    EXPECT_EQ(alloc(), 44u);
}

TEST_F(IndexFile, FreeListIsLastInFirstOut) {
    open_index(0);
    vesk_ptr_t a = alloc(), b = alloc(), c = alloc();
    ASSERT_EQ(vesk_write_index(&db, a, "alpha", 111, 11).code, VESK_OK);
    ASSERT_EQ(vesk_write_index(&db, b, "beta", 222, 22).code, VESK_OK);
    ASSERT_EQ(vesk_index_free(&db, a).code, VESK_OK);
    ASSERT_EQ(vesk_index_free(&db, b).code, VESK_OK);

    // b is the head; it links to a, its key is cleared, its value fields stay.
    Bytes file = read_file(path);
    EXPECT_EQ(u32_at(file, 0), b);
    EXPECT_EQ(u32_at(file, b), a);
    EXPECT_EQ(Bytes(file.begin() + b + 4, file.begin() + b + 4 + KEY_SIZE), Bytes(KEY_SIZE, 0));
    EXPECT_EQ(u32_at(file, b + 4 + KEY_SIZE), 222u);
    EXPECT_EQ(u32_at(file, b + 8 + KEY_SIZE), 22u);
    // a was freed onto an empty list, so its next pointer is 0 and ends the chain.
    EXPECT_EQ(u32_at(file, a), 0u);

    // Allocation pops the list head first, b and then a, and appends only once the list is empty.
    // c was at 44, so the new record goes at 64.
    EXPECT_EQ(alloc(), b);
    EXPECT_EQ(alloc(), a);
    EXPECT_EQ(alloc(), c + RECORD_SIZE);
    file = read_file(path);
    // After two pops the head is back to 0, the empty list.
    EXPECT_EQ(u32_at(file, 0), 0u);
    EXPECT_EQ(u32_at(file, b), 0u);  // handed out with next_ptr 0
    EXPECT_EQ(u32_at(file, a), 0u);
}

// Four of the eight allocations reuse the freed records and four append, so the file holds 32 + 4
// = 36 records behind the head.
TEST_F(IndexFile, ThirtyTwoAllocationsFourFreesEightMore) {
    open_index(0);
    std::array<vesk_ptr_t, 32> ptrs{};
    for (auto& ptr : ptrs) ptr = alloc();
    for (size_t i : {3u, 17u, 30u, 9u}) ASSERT_EQ(vesk_index_free(&db, ptrs[i]).code, VESK_OK);
    for (int i = 0; i < 8; ++i) alloc();
    EXPECT_EQ(size(), 4u + 36 * RECORD_SIZE);
}

// Each case uses a fresh record and comes back with its link still 0. The cases cover an empty
// key, a pointer above 2^31 and the largest 32-bit size.
TEST_F(IndexFile, RecordRoundTrips) {
    open_index(0);
    struct Case {
        const char* key;
        vesk_ptr_t value_ptr;
        vesk_size_t value_size;
    };
    const std::array<Case, 4> cases{{{"", 0, 0},
                                     {"seven77", 4000000000u, 17},
                                     {"exactly8", 12, 0xffffffffu},
                                     {"\x01\x02\x7f\x80", 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        vesk_ptr_t ptr = alloc();
        ASSERT_EQ(vesk_write_index(&db, ptr, c.key, c.value_ptr, c.value_size).code, VESK_OK);
        ASSERT_EQ(vesk_read_index(&db, ptr, scratch).code, VESK_OK);
        EXPECT_STREQ(scratch->key, c.key);
        EXPECT_EQ(scratch->value_ptr, c.value_ptr);
        EXPECT_EQ(scratch->value_size, c.value_size);
        EXPECT_EQ(scratch->next_ptr, 0u);
    }
    // A full-width key has no terminator on disk.
    Bytes file = read_file(path);
    // The third record starts at 4 + 2 * 20 = 44, and its key field starts 4 bytes later and holds
    // exactly the eight key bytes.
    EXPECT_EQ(std::string(file.begin() + 4 + 2 * RECORD_SIZE + 4,
                          file.begin() + 4 + 2 * RECORD_SIZE + 4 + KEY_SIZE),
              "exactly8");
}

// Bucket slot 1 sits at 4 + 4 * 1 = 8, so the link written at offset 8 is what vesk_read_bucket(1)
// reads. Record links use the same kind of 4-byte cell.
TEST_F(IndexFile, LinkCellsReadAndWrite) {
    open_index(2);
    vesk_ptr_t record = alloc();
    ASSERT_EQ(vesk_write_nextptr(&db, 8, record).code, VESK_OK);  // bucket slot 1
    ASSERT_EQ(vesk_write_nextptr(&db, record, 0xdeadbeef).code, VESK_OK);
    vesk_ptr_t value = 0;
    ASSERT_EQ(vesk_read_bucket(&db, 1, &value).code, VESK_OK);
    EXPECT_EQ(value, record);
    ASSERT_EQ(vesk_read_nextptr(&db, record, &value).code, VESK_OK);
    EXPECT_EQ(value, 0xdeadbeefu);
}

// With one bucket the file is 8 bytes long. Slot 1 would span bytes 8 to 12 and offset 1000 lies
// past the end, so both reads report VESK_ERR_READ.
TEST_F(IndexFile, ReadsPastTheEndFail) {
    open_index(1);
    vesk_ptr_t value = 0;
    vesk_status_t status = vesk_read_bucket(&db, 1, &value);
    EXPECT_EQ(status.code, VESK_ERR_READ);
    EXPECT_STREQ(status.desc, "cannot read bucket");
    status = vesk_read_nextptr(&db, 1000, &value);
    EXPECT_EQ(status.code, VESK_ERR_READ);
    EXPECT_STREQ(status.desc, "cannot read next ptr");

    // A record cut short reports the first field it could not read.
    vesk_ptr_t record = alloc();
    struct Cut {
        size_t keep;
        const char* message;
    };
    // Each cut leaves part of one field: 2 bytes of the link, 11 of the 12 that reach the key's
    // end, 15 of the 16 that end the value pointer, and 19 of 20. truncate also lengthens the file
    // with zeros, so the cuts can grow from one case to the next.
    for (Cut cut : {Cut{2, "cannot read next ptr"}, Cut{4 + KEY_SIZE - 1, "cannot read key"},
                    Cut{4 + KEY_SIZE + 3, "cannot read value ptr"},
                    Cut{RECORD_SIZE - 1, "cannot read value length"}}) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(record + cut.keep)), 0);
        status = vesk_read_index(&db, record, scratch);
        EXPECT_EQ(status.code, VESK_ERR_READ);
        EXPECT_STREQ(status.desc, cut.message);
    }
}

// "ninebytes" is nine bytes, one more than the 8-byte key field, and the refusal leaves every byte
// of the file as it was.
TEST_F(IndexFile, WriteRefusesKeyLongerThanField) {
    open_index(0);
    vesk_ptr_t record = alloc();
    Bytes before = read_file(path);
    vesk_status_t status = vesk_write_index(&db, record, "ninebytes", 1, 1);
    EXPECT_EQ(status.code, VESK_ERR_WRITE);
    EXPECT_EQ(read_file(path), before);
}

// With two buckets, 0 is the free-list head, 4 and 8 are bucket slots, and record + 1 lies inside
// a record. None of them starts a record, so each is refused and the file stays unchanged.
TEST_F(IndexFile, FreeRefusesOffsetsThatAreNoRecord) {
    open_index(2);
    vesk_ptr_t record = alloc();
    Bytes before = read_file(path);
    for (vesk_ptr_t bad : {0u, 4u, 8u, record + 1}) {
        vesk_status_t status = vesk_index_free(&db, bad);
        EXPECT_EQ(status.code, VESK_ERR_LOGIC) << bad;
    }
    EXPECT_EQ(read_file(path), before);
}

// The head is set to 6, inside the slot area that ends at 12. The list then names no record, so
// allocation returns a critical status.
TEST_F(IndexFile, AllocRefusesFreeListHeadOutsideRecords) {
    open_index(2);
    alloc();
    ASSERT_EQ(vesk_write_nextptr(&db, 0, 6).code, VESK_OK);
    vesk_ptr_t ptr = 0;
    vesk_status_t status = vesk_index_alloc(&db, &ptr);
    EXPECT_EQ(status.code, VESK_ERR_CRITICAL);
}

// Cutting the file to 4 + 20 + 7 = 31 bytes leaves a partial record at 24. The append does not
// hand that out: the new record starts at 44 and the file ends at 64.
TEST_F(IndexFile, AppendRealignsAfterCutRecord) {
    open_index(0);
    alloc();
    // Half a record left behind by an interrupted append.
    ASSERT_EQ(truncate(path.c_str(), 4 + RECORD_SIZE + 7), 0);
    EXPECT_EQ(alloc(), 4u + 2 * RECORD_SIZE);
    EXPECT_EQ(size(), 4u + 3 * RECORD_SIZE);
}

// 50000000 buckets need 4 + 200000000 bytes, but the file is cut to 8 bytes. Stretching is refused
// as critical and the file stays 8 bytes long.
TEST_F(IndexFile, AppendRefusesFileShorterThanItsSlots) {
    open_index(50000000);
    ASSERT_EQ(truncate(path.c_str(), 8), 0);  // head and one slot left
    vesk_ptr_t ptr = 0;
    vesk_status_t status = vesk_stretch_index_file(&db, &ptr);
    EXPECT_EQ(status.code, VESK_ERR_CRITICAL);
    EXPECT_EQ(size(), 8u);
}

// The sparse file ends at 4 + 214748364 * 20 = 4294967284. One more record would end at
// 4294967304, past 2^32 = 4294967296, so the append is refused and the size is unchanged.
TEST_F(IndexFile, AppendRefusesPast32BitOffsets) {
    open_index(0);
    ASSERT_EQ(truncate(path.c_str(), 4 + 214748364ll * RECORD_SIZE), 0);  // sparse, ~4 GiB
    vesk_ptr_t ptr = 0;
    vesk_status_t status = vesk_stretch_index_file(&db, &ptr);
    EXPECT_EQ(status.code, VESK_ERR_WRITE);
    EXPECT_STREQ(status.desc, "index file would grow beyond 32-bit offsets");
    EXPECT_EQ(size(), 4 + 214748364ull * RECORD_SIZE);
}

}  // namespace
