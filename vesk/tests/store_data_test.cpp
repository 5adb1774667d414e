// The data file primitives: first-fit placements, growth, frees and reads,
// and the block scan checked against a byte-at-a-time scan on many files.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "store_support.h"

using namespace vesk_test;

namespace {

// The data file of a hand-made record; the index stream stays empty.
class DataFile : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.db("data");
        write_file(path, {});
        db.options = options("hand-made", 8, 1024, 0);
        db.index_record_size = 20;
        db.fp_data = fopen(path.c_str(), "rb+");
        ASSERT_NE(db.fp_data, nullptr);
    }
    void TearDown() override { fclose(db.fp_data); }

    vesk_ptr_t alloc(vesk_size_t size) {
        vesk_ptr_t ptr = 0;
        vesk_status_t status = vesk_data_alloc(&db, size, &ptr);
        EXPECT_EQ(status.code, VESK_OK) << (status.desc ? status.desc : "");
        return ptr;
    }
    // Places a value of `size` bytes of `fill` and reports where it went.
    vesk_ptr_t place(vesk_size_t size, char fill) {
        vesk_ptr_t ptr = alloc(size);
        std::string value(size, fill);
        EXPECT_EQ(vesk_write_data(&db, ptr, value.data(), size).code, VESK_OK);
        return ptr;
    }
    void free_value(vesk_ptr_t ptr, vesk_size_t size) {
        ASSERT_EQ(vesk_data_free(&db, ptr, size).code, VESK_OK);
    }
    uint64_t size() { return vesk_data_size(reinterpret_cast<vesk_t*>(&db)); }

    ScratchDir dir;
    std::string path;
    vesk_int_t db{};
};

TEST_F(DataFile, AppendsPackWithoutGaps) {
    EXPECT_EQ(alloc(5), 0u);
    EXPECT_EQ(read_file(path), Bytes(5, 0));
    ASSERT_EQ(vesk_write_data(&db, 0, "hello", 5).code, VESK_OK);
    EXPECT_EQ(alloc(3), 5u);
    EXPECT_EQ(size(), 8u);
}

// Two 10-byte values A at 0 and B at 10, one of them freed, then one
// allocation: where it lands and how long the file is afterwards.
struct ReuseCase {
    const char* label;
    bool free_first;
    vesk_size_t request;
    vesk_ptr_t expected;
    uint64_t file_size;
};

TEST_F(DataFile, FirstFitPlacements) {
    const std::array<ReuseCase, 5> cases{{
        {"interior run fits with two to spare", true, 8, 2, 20},
        {"interior run one byte short", true, 9, 20, 29},
        {"final run fits with three to spare", false, 7, 12, 20},
        {"final run one byte short", false, 8, 20, 28},
        {"empty value in a final run", false, 0, 12, 20},
    }};
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        vesk_ptr_t a = place(10, 'A');
        vesk_ptr_t b = place(10, 'B');
        ASSERT_EQ(a, 0u);
        ASSERT_EQ(b, 10u);
        if (c.free_first) {
            free_value(a, 10);
        } else {
            free_value(b, 10);
        }
        EXPECT_EQ(alloc(c.request), c.expected);
        EXPECT_EQ(size(), c.file_size);
    }
}

TEST_F(DataFile, EmptyValueWithoutRoomGoesToTheEndWithoutGrowing) {
    place(4, 'x');
    EXPECT_EQ(alloc(0), 4u);
    EXPECT_EQ(size(), 4u);
    char buffer[1] = {'?'};
    ASSERT_EQ(vesk_read_data(&db, 4, 0, buffer, 1).code, VESK_OK);
    EXPECT_EQ(buffer[0], '\0');
}

TEST_F(DataFile, ReadNeedsRoomForTheTerminator) {
    vesk_ptr_t ptr = place(6, 'v');
    char buffer[8] = "unused!";
    vesk_status_t status = vesk_read_data(&db, ptr, 6, buffer, 6);
    EXPECT_EQ(status.code, VESK_ERR_BUFSIZ);
    EXPECT_STREQ(status.desc, "value buffer size too small");
    EXPECT_STREQ(buffer, "unused!");
    ASSERT_EQ(vesk_read_data(&db, ptr, 6, buffer, 7).code, VESK_OK);
    EXPECT_STREQ(buffer, "vvvvvv");
    // A length whose successor wraps in 32 bits must not pass the check.
    status = vesk_read_data(&db, ptr, 0xffffffffu, buffer, 0);
    EXPECT_EQ(status.code, VESK_ERR_BUFSIZ);
}

TEST_F(DataFile, ReadPastTheEndFails) {
    place(6, 'v');
    char buffer[16];
    vesk_status_t status = vesk_read_data(&db, 2, 10, buffer, sizeof buffer);
    EXPECT_EQ(status.code, VESK_ERR_READ);
    EXPECT_STREQ(status.desc, "cannot read data");
}

TEST_F(DataFile, FreeZeroesOnlyItsValue) {
    vesk_ptr_t a = place(5, 'a');
    vesk_ptr_t b = place(5, 'b');
    free_value(a, 5);
    Bytes expected(5, 0);
    expected.insert(expected.end(), 5, 'b');
    EXPECT_EQ(read_file(path), expected);
    char buffer[6];
    ASSERT_EQ(vesk_read_data(&db, b, 5, buffer, sizeof buffer).code, VESK_OK);
    EXPECT_STREQ(buffer, "bbbbb");
}

TEST_F(DataFile, FreeRefusesRangesPastTheEnd) {
    place(5, 'a');
    vesk_status_t status = vesk_data_free(&db, 3, 0xfffffff0u);
    EXPECT_EQ(status.code, VESK_ERR_CRITICAL);
    EXPECT_EQ(size(), 5u);
}

TEST_F(DataFile, GrowthPast32BitOffsetsIsRefused) {
    // A sparse file one value short of the limit, ending in a value byte so
    // the scan has no run to offer.
    ASSERT_EQ(truncate(path.c_str(), 4294967290ll), 0);
    ASSERT_EQ(vesk_write_data(&db, 4294967289u, "x", 1).code, VESK_OK);
    EXPECT_EQ(vesk_write_data(&db, 4294967290u, "toolong", 7).code, VESK_ERR_WRITE);
    EXPECT_EQ(size(), 4294967290u);
}

TEST_F(DataFile, BlockScanMatchesByteScan) {
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        // Files of a few bytes up to several scan blocks, with zero runs of
        // every length, some of them straddling block boundaries.
        size_t length = round < 200 ? random() % 64 : 30000 + random() % 70000;
        Bytes content;
        while (content.size() < length) {
            bool zeros = random() % 2 == 0;
            size_t run = 1 + random() % (round < 200 ? 8 : 40);
            if (round % 50 == 49 && zeros) run = 33000;  // one long run
            content.insert(content.end(), run,
                           zeros ? 0 : static_cast<unsigned char>(1 + random() % 255));
        }
        write_file(path, content);
        // Short requests take the window-skipping scan, the longest ones the
        // run-by-run scan.
        for (vesk_size_t request : {0u, 1u, 3u, 7u, 20u, 1000u, 32766u, 32767u, 40000u}) {
            vesk_ptr_t expected = reference_alloc(content, request);
            vesk_ptr_t got = 0;
            ASSERT_EQ(vesk_data_alloc(&db, request, &got).code, VESK_OK);
            ASSERT_EQ(got, expected) << "round " << round << " request " << request;
            // A growing allocation changed the file; put it back.
            if (size() != content.size()) write_file(path, content);
        }
    }
}

}  // namespace
