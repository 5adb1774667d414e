// Create, open, close and get-options: the files a new database consists
// of, round trips through the superblock, and every refusal.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "store_support.h"

using namespace vesk_test;

namespace {

// Each test gets a fresh scratch directory and a database path inside it, and nothing is created
// until the test calls vesk_create.
class Lifecycle : public ::testing::Test {
protected:
    ScratchDir dir;
    // Members are built in declaration order, so dir exists before dir.db() is called here;
    // swapping these two lines would call it on an unbuilt object.
    std::string name = dir.db();
};

TEST_F(Lifecycle, NewDatabaseFiles) {
    vesk_t db = nullptr;
    // The options are key_size_max, data_size_max, hash_buckets and items_max, in that order, as
    // the read-back checks in the reopen test confirm.
    vesk_status_t status = vesk_create(&db, options(name.c_str(), 64, 256, 128, 166716));
    ASSERT_EQ(status.code, VESK_OK);
    EXPECT_EQ(status.desc, nullptr);
    // The superblock is text: the name, then each number, every field ended by a line feed.
    EXPECT_EQ(read_text(name + ".db.super"), name + "\n64\n256\n128\n166716\n");
    // The index file starts as a 4-byte head plus one zeroed 4-byte slot per bucket: 4 + 4 × 128 =
    // 516 zero bytes.
    EXPECT_EQ(read_file(name + ".db.index"), Bytes(4 + 4 * 128, 0));
    EXPECT_TRUE(read_file(name + ".db.data").empty());
    // The record size is key_size_max plus 12: 64 gives 76 here, and 65535 gives 65547 further
    // down.
    EXPECT_EQ(internal(db)->index_record_size, 76u);
    vesk_close(db);
}

TEST_F(Lifecycle, NoBucketsMakesFourByteIndex) {
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 16, 0)).code, VESK_OK);
    // With zero buckets only the 4-byte head remains.
    EXPECT_EQ(read_file(name + ".db.index"), Bytes(4, 0));
    vesk_close(db);
}

TEST_F(Lifecycle, ReopenKeepsOptionsAndValues) {
    std::string caller_name = name;
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(caller_name.c_str(), 64, 256, 128, 166716)).code, VESK_OK);
    // The handle keeps its own copy of the name.
    caller_name[0] = '#';
    EXPECT_EQ(std::string(vesk_get_options(db).db_name), name);
    ASSERT_EQ(vesk_write(db, "Lisp", "LambdaExpression").code, VESK_OK);
    // After close, the reopened handle has only the three files to go on, so every option below
    // must come back from the superblock.
    vesk_close(db);

    vesk_t reopened = nullptr;
    ASSERT_EQ(vesk_open(&reopened, name.c_str()).code, VESK_OK);
    vesk_options_t read_back = vesk_get_options(reopened);
    EXPECT_EQ(std::string(read_back.db_name), name);
    EXPECT_EQ(read_back.key_size_max, 64);
    EXPECT_EQ(read_back.data_size_max, 256u);
    EXPECT_EQ(read_back.hash_buckets, 128u);
    EXPECT_EQ(read_back.items_max, 166716u);
    EXPECT_EQ(internal(reopened)->index_record_size, 76u);
    vesk_status_t status;
    EXPECT_EQ(read_value(reopened, "Lisp", &status), "LambdaExpression");
    vesk_close(reopened);
}

TEST_F(Lifecycle, NameWithWhiteSpaceReopensWhole) {
    std::string spaced = dir.db("my data base");
    vesk_t db = nullptr;
    // The name takes the whole first line of the superblock, so the spaces inside it must survive
    // the round trip.
    ASSERT_EQ(vesk_create(&db, options(spaced.c_str(), 8, 32, 4, 9)).code, VESK_OK);
    EXPECT_EQ(read_text(spaced + ".db.super"), spaced + "\n8\n32\n4\n9\n");
    vesk_close(db);
    ASSERT_EQ(vesk_open(&db, spaced.c_str()).code, VESK_OK);
    vesk_options_t read_back = vesk_get_options(db);
    EXPECT_EQ(std::string(read_back.db_name), spaced);
    EXPECT_EQ(read_back.key_size_max, 8);
    EXPECT_EQ(read_back.data_size_max, 32u);
    EXPECT_EQ(read_back.hash_buckets, 4u);
    EXPECT_EQ(read_back.items_max, 9u);
    vesk_close(db);
}

TEST_F(Lifecycle, CreateOverExistingDatabaseEmptiesIt) {
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 32, 4)).code, VESK_OK);
    ASSERT_EQ(vesk_write(db, "k", "v").code, VESK_OK);
    vesk_close(db);
    // Creating again over the same name starts the database empty, so the earlier key is gone.
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 32, 4)).code, VESK_OK);
    vesk_status_t status;
    read_value(db, "k", &status);
    EXPECT_EQ(status.code, VESK_NO_KEY);
    vesk_close(db);
}

TEST_F(Lifecycle, OpenMissingFilesLeavesHandleAndDescriptors) {
    size_t descriptors = open_descriptors();
    // A sentinel that is not null shows that a failed open never writes through the handle
    // pointer.
    vesk_t untouched = reinterpret_cast<vesk_t>(0x1234);
    vesk_status_t status = vesk_open(&untouched, name.c_str());
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    EXPECT_STREQ(status.desc, "cannot open superblock file as read");

    vesk_t db = nullptr;
    // The missing files are checked in the order superblock, index, data. Each case rebuilds the
    // database and then removes only the file under test, so the earlier files open and must be
    // closed again.
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 32, 4)).code, VESK_OK);
    vesk_close(db);
    std::filesystem::remove(name + ".db.index");
    status = vesk_open(&untouched, name.c_str());
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    EXPECT_STREQ(status.desc, "cannot open index file as readwrite");

    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 32, 4)).code, VESK_OK);
    vesk_close(db);
    std::filesystem::remove(name + ".db.data");
    status = vesk_open(&untouched, name.c_str());
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    EXPECT_STREQ(status.desc, "cannot open data file as readwrite");

    EXPECT_EQ(untouched, reinterpret_cast<vesk_t>(0x1234));
    // Equal counts show that every failing open closed whatever it had opened.
    EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(Lifecycle, CreateInMissingDirectoryFails) {
    vesk_t db = nullptr;
    std::string missing = dir.db("no/such/dir/db");
    vesk_status_t status = vesk_create(&db, options(missing.c_str(), 8, 32, 4));
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    // The superblock is the first file created, so the failure is reported there and the handle
    // stays null.
    EXPECT_STREQ(status.desc, "cannot open superblock file as write");
    EXPECT_EQ(db, nullptr);
}

// Superblocks that open must refuse, and the status each gets.
struct BadSuperblock {
    const char* label;
    // Written as the entire superblock; the index and data files stay valid.
    std::string text;
    const char* message;
};

TEST_F(Lifecycle, OpenRefusesBadSuperblocks) {
    const std::string long_name(300, 'n');
    // Parse failures and range failures share VESK_ERR_READ and differ only in desc. Each range
    // case is one past a limit: 65536 past 65535, 4294967296 past 4294967295, and 1073741823
    // buckets, which needs 4 + 4 × 1073741823 = 4294967296 bytes of index.
    const std::array<BadSuperblock, 11> cases{{
        {"empty", "", "read error when parsing superblock"},
        {"name only", "db\n", "read error when parsing superblock"},
        {"no line feed", "db", "read error when parsing superblock"},
        {"three numbers", "db\n8\n16\n4\n", "read error when parsing superblock"},
        {"word for a number", "db\n8\nlots\n4\n5\n", "read error when parsing superblock"},
        {"negative", "db\n-8\n16\n4\n5\n", "read error when parsing superblock"},
        {"name too long", long_name + "\n8\n16\n4\n5\n", "read error when parsing superblock"},
        {"key size past 16 bits", "db\n65536\n16\n4\n5\n", "superblock options out of range"},
        {"value size past 32 bits", "db\n8\n4294967296\n4\n5\n", "superblock options out of range"},
        {"slots past 32-bit offsets", "db\n8\n16\n1073741823\n5\n",
         "superblock options out of range"},
        {"items past 32 bits", "db\n8\n16\n4\n99999999999999999999999\n",
         "superblock options out of range"},
    }};
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 16, 4)).code, VESK_OK);
    vesk_close(db);
    // Counted after the good database is closed, so any descriptor left over comes from a refused
    // open.
    size_t descriptors = open_descriptors();
    for (const BadSuperblock& bad : cases) {
        SCOPED_TRACE(bad.label);
        write_text(name + ".db.super", bad.text);
        vesk_t handle = nullptr;
        vesk_status_t status = vesk_open(&handle, name.c_str());
        EXPECT_EQ(status.code, VESK_ERR_READ);
        EXPECT_STREQ(status.desc, bad.message);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

TEST_F(Lifecycle, OpenAcceptsLargestValidOptions) {
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(name.c_str(), 8, 16, 4)).code, VESK_OK);
    vesk_close(db);
    // Each field sits at its largest accepted value; 1073741822 buckets needs 4 + 4 × 1073741822 =
    // 4294967292 bytes of index, which still fits below 2^32.
    write_text(name + ".db.super", "x y\n65535\n4294967295\n1073741822\n4294967295\n");
    ASSERT_EQ(vesk_open(&db, name.c_str()).code, VESK_OK);
    vesk_options_t read_back = vesk_get_options(db);
    EXPECT_STREQ(read_back.db_name, "x y");
    EXPECT_EQ(read_back.key_size_max, 65535);
    EXPECT_EQ(read_back.data_size_max, 4294967295u);
    EXPECT_EQ(read_back.hash_buckets, 1073741822u);
    EXPECT_EQ(read_back.items_max, 4294967295u);
    EXPECT_EQ(internal(db)->index_record_size, 65547u);
    vesk_close(db);
}

TEST_F(Lifecycle, RefusedNamesCreateNoFiles) {
    const std::string too_long = dir.db(std::string(250, 'a'));  // directory + 250 > 255
    // A line feed would split the name over two superblock lines.
    const std::string with_line_feed = dir.db("two\nlines");
    const std::string huge_path(5000, 'p');
    vesk_t db = nullptr;

    vesk_status_t status = vesk_create(&db, options(too_long.c_str(), 8, 16, 4));
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    EXPECT_STREQ(status.desc, "database name too long");

    status = vesk_create(&db, options(with_line_feed.c_str(), 8, 16, 4));
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    EXPECT_STREQ(status.desc, "invalid database name");

    status = vesk_create(&db, options(nullptr, 8, 16, 4));
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);

    status = vesk_open(&db, huge_path.c_str());
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    EXPECT_STREQ(status.desc, "database name too long");

    status = vesk_open(&db, nullptr);
    EXPECT_EQ(status.code, VESK_ERR_OPEN_FILE);
    // A null handle pointer is a caller error and gets VESK_ERR_LOGIC, not a file error.
    EXPECT_EQ(vesk_create(nullptr, options(name.c_str(), 8, 16, 4)).code, VESK_ERR_LOGIC);
    EXPECT_EQ(vesk_open(nullptr, name.c_str()).code, VESK_ERR_LOGIC);

    EXPECT_EQ(db, nullptr);
    // An empty scratch directory shows that none of the refused calls left a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(name).parent_path()));
}

TEST_F(Lifecycle, LongestNameFits) {
    const std::string parent = std::filesystem::path(name).parent_path().string() + "/";
    // The padding makes the whole path exactly 255 characters; for example, a 20-character parent
    // gets 235 'z's, the largest length that is accepted.
    const std::string longest = parent + std::string(255 - parent.size(), 'z');
    vesk_t db = nullptr;
    ASSERT_EQ(vesk_create(&db, options(longest.c_str(), 8, 16, 4)).code, VESK_OK);
    vesk_close(db);
    ASSERT_EQ(vesk_open(&db, longest.c_str()).code, VESK_OK);
    EXPECT_EQ(std::string(vesk_get_options(db).db_name), longest);
    vesk_close(db);
}

TEST_F(Lifecycle, CreateRefusesSlotsPast32BitOffsetsBeforeWriting) {
    vesk_t db = nullptr;
    // 4294967295 buckets need 17179869184 bytes of index, which reduced to 32 bits is exactly 0,
    // so it must be refused just like the first value.
    for (uint32_t buckets : {1073741823u, 4294967295u}) {
        vesk_status_t status = vesk_create(&db, options(name.c_str(), 8, 16, buckets));
        EXPECT_EQ(status.code, VESK_ERR_WRITE);
        EXPECT_STREQ(status.desc, "index file would grow beyond 32-bit offsets");
    }
    EXPECT_EQ(db, nullptr);
    // Neither file exists afterwards, so the size check runs before anything is written.
    EXPECT_FALSE(std::filesystem::exists(name + ".db.super"));
    EXPECT_FALSE(std::filesystem::exists(name + ".db.index"));
}

TEST_F(Lifecycle, NullHandleIsHarmless) {
    vesk_close(nullptr);
    // On a null handle, vesk_get_options returns options whose db_name is null.
    EXPECT_EQ(vesk_get_options(nullptr).db_name, nullptr);
}

}  // namespace
