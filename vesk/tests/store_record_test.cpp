// Read, write and delete through the public handle: the worked file image,
// limits that leave the files alone, chains, reuse, a shadow-model run, and
// index files damaged on purpose.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "store_support.h"

using namespace vesk_test;

namespace {

class Records : public ::testing::Test {
protected:
    void create(uint16_t key_size, uint32_t value_size, uint32_t buckets) {
        ASSERT_EQ(vesk_create(&db, options(name.c_str(), key_size, value_size, buckets)).code,
                  VESK_OK);
    }
    void TearDown() override { vesk_close(db); }

    std::string value_of(const char* key) {
        vesk_status_t status;
        std::string value = read_value(db, key, &status);
        EXPECT_EQ(status.code, VESK_OK) << key << ": " << (status.desc ? status.desc : "");
        return value;
    }
    uint16_t read_code(const char* key) {
        vesk_status_t status;
        read_value(db, key, &status);
        return status.code;
    }
    Bytes index_file() { return read_file(name + ".db.index"); }
    Bytes data_file() { return read_file(name + ".db.data"); }

    ScratchDir dir;
    std::string name = dir.db();
    vesk_t db = nullptr;
};

// Key size 8 and two buckets. The index starts with a 4-byte free-list head at offset 0 and one
// 4-byte slot per bucket, so the first record sits at 4 + 2 * 4 = 12. The record holds a 4-byte
// next pointer, 8 key bytes, a 4-byte value_ptr and a 4-byte value_size, so the file is 12 + 20 =
// 32 bytes.
TEST_F(Records, WorkedImage) {
    create(8, 64, 2);
    ASSERT_EQ(vesk_write(db, "ab", "value6").code, VESK_OK);
    // Every byte not set below stays zero: the free-list head, the second bucket's slot at 8, the
    // record's next pointer at 12 (end of chain) and the key padding after "ab".
    Bytes expected(32, 0);
    put_u32(expected, 4, 12);  // slot 0 -> record at 12
    expected[16] = 'a';
    expected[17] = 'b';
    put_u32(expected, 24, 0);  // value_ptr
    put_u32(expected, 28, 6);  // value_size
    EXPECT_EQ(index_file(), expected);
    // The data file holds just the six value bytes from offset 0, with no length or terminator,
    // which is why value_ptr is 0.
    EXPECT_EQ(data_file(), Bytes({'v', 'a', 'l', 'u', 'e', '6'}));
}

TEST_F(Records, ReadBufferSizes) {
    create(8, 64, 4);
    ASSERT_EQ(vesk_write(db, "k", "twelve bytes").code, VESK_OK);
    char buffer[257];
    // vesk_read writes the value with a terminating zero, so the buffer needs value size + 1. Here
    // 12 + 1 = 13 is the smallest size that works, as the next read shows.
    ASSERT_EQ(vesk_read(db, "k", buffer, sizeof buffer).code, VESK_OK);
    EXPECT_STREQ(buffer, "twelve bytes");
    ASSERT_EQ(vesk_read(db, "k", buffer, 13).code, VESK_OK);
    // The '#' fill lets the check below show that a refused read writes nothing into the buffer.
    std::memset(buffer, '#', sizeof buffer);
    vesk_status_t status = vesk_read(db, "k", buffer, 12);
    EXPECT_EQ(status.code, VESK_ERR_BUFSIZ);
    EXPECT_STREQ(status.desc, "value buffer size too small");
    EXPECT_EQ(buffer[0], '#');
    // Sizes of 4 GiB and more are capped, not cut to their low 32 bits.
    EXPECT_EQ(vesk_read(db, "k", buffer, (uint64_t{1} << 32) + 5).code, VESK_OK);
}

TEST_F(Records, AbsentKeys) {
    create(8, 64, 4);
    char buffer[8];
    vesk_status_t status = vesk_read(db, "nope", buffer, sizeof buffer);
    EXPECT_EQ(status.code, VESK_NO_KEY);
    EXPECT_STREQ(status.desc, "Key not found");
    // Read and delete give the same code for an absent key, but only read carries a description;
    // delete's is null.
    status = vesk_delete(db, "nope");
    EXPECT_EQ(status.code, VESK_NO_KEY);
    EXPECT_EQ(status.desc, nullptr);
    // Longer than any stored key: simply absent for read and delete.
    EXPECT_EQ(read_code("far too long a key"), VESK_NO_KEY);
}

TEST_F(Records, LimitsAreExactAndRefusalsTouchNothing) {
    // Key limit 8 and value limit 10: a key or value exactly at its limit is accepted, and one
    // byte more is refused.
    create(8, 10, 4);
    ASSERT_EQ(vesk_write(db, "12345678", "0123456789").code, VESK_OK);
    EXPECT_EQ(value_of("12345678"), "0123456789");
    // An empty key is stored and read back like any other.
    ASSERT_EQ(vesk_write(db, "", "ok").code, VESK_OK);
    EXPECT_EQ(value_of(""), "ok");

    // These snapshots of all three files are compared after the refusals, to show that no refused
    // write changed any of them.
    Bytes index = index_file(), data = data_file();
    std::string super = read_text(name + ".db.super");
    vesk_status_t status = vesk_write(db, "123456789", "v");
    EXPECT_EQ(status.code, VESK_ERR_KEY_SIZE);
    EXPECT_STREQ(status.desc, "key size too large");
    status = vesk_write(db, "k", "01234567890");
    EXPECT_EQ(status.code, VESK_ERR_VALUE_SIZE);
    EXPECT_STREQ(status.desc, "value size too large");
    // Replacing an existing key is checked against the value limit too, and the old value stays.
    status = vesk_write(db, "12345678", "01234567890");  // replace refused too
    EXPECT_EQ(status.code, VESK_ERR_VALUE_SIZE);
    EXPECT_EQ(index_file(), index);
    EXPECT_EQ(data_file(), data);
    EXPECT_EQ(read_text(name + ".db.super"), super);
}

TEST_F(Records, ReplaceKeepsRecordAndMovesValue) {
    create(8, 64, 4);
    // "first" goes into the empty data file, so it occupies offsets 0 to 4, the bytes checked
    // below.
    ASSERT_EQ(vesk_write(db, "k", "first").code, VESK_OK);
    ASSERT_EQ(vesk_write(db, "other", "neighbour").code, VESK_OK);
    uint64_t index_size = index_file().size();
    ASSERT_EQ(vesk_write(db, "k", "second value").code, VESK_OK);
    EXPECT_EQ(value_of("k"), "second value");
    EXPECT_EQ(value_of("other"), "neighbour");
    // The replace reuses the key's record, so the index file does not grow.
    EXPECT_EQ(index_file().size(), index_size);
    // The old value's bytes are free space again.
    Bytes data = data_file();
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), Bytes(5, 0));
    // An empty value is a valid replacement and reads back as an empty string.
    ASSERT_EQ(vesk_write(db, "k", "").code, VESK_OK);
    EXPECT_EQ(value_of("k"), "");
}

TEST_F(Records, DeleteFreesRecordForTheNextInsert) {
    create(8, 64, 4);
    ASSERT_EQ(vesk_write(db, "a1", "one").code, VESK_OK);
    ASSERT_EQ(vesk_write(db, "a2", "two").code, VESK_OK);
    ASSERT_EQ(vesk_delete(db, "a1").code, VESK_OK);
    EXPECT_EQ(read_code("a1"), VESK_NO_KEY);
    EXPECT_EQ(value_of("a2"), "two");
    Bytes data = data_file();
    // "one" was the first value written, at data offsets 0 to 2, and delete zeroed those bytes.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), Bytes(3, 0));
    uint64_t index_size = index_file().size();
    ASSERT_EQ(vesk_write(db, "zz", "reuses").code, VESK_OK);
    // The record freed by a1 takes zz, so the index keeps its size.
    EXPECT_EQ(index_file().size(), index_size);
    EXPECT_EQ(value_of("zz"), "reuses");
}

TEST_F(Records, ChainKeepsInsertionOrderAndRelinks) {
    create(8, 64, 2);
    // Each key is stored as its own value. The offsets checked below show all three chained from
    // the slot at offset 4.
    for (const char* key : {"ab", "bb", "cb"}) ASSERT_EQ(vesk_write(db, key, key).code, VESK_OK);
    // Records are appended 20 bytes apart after the 12-byte header: 12, 32 and 52.
    const uint32_t first = 12, second = 12 + 20, third = 12 + 40;
    Bytes index = index_file();
    // Each record's first four bytes point to the next record. A new key goes at the tail, and 0
    // ends the chain.
    EXPECT_EQ(u32_at(index, 4), first);
    EXPECT_EQ(u32_at(index, first), second);
    EXPECT_EQ(u32_at(index, second), third);
    EXPECT_EQ(u32_at(index, third), 0u);

    // Deleting the middle record links first straight to third and puts second at the head of the
    // free list at offset 0.
    ASSERT_EQ(vesk_delete(db, "bb").code, VESK_OK);
    index = index_file();
    EXPECT_EQ(u32_at(index, first), third);
    EXPECT_EQ(u32_at(index, 0), second);  // on the free list
    EXPECT_EQ(value_of("ab"), "ab");
    EXPECT_EQ(value_of("cb"), "cb");
    EXPECT_EQ(read_code("bb"), VESK_NO_KEY);
}

TEST_F(Records, ThousandKeysAndReuse) {
    create(8, 256, 128);
    // key_of writes three digits into this one zero-terminated buffer and returns it, so each
    // result must be used before the next call; for example, i = 42 gives "042".
    char key[4] = {};
    auto key_of = [&](int i) {
        key[0] = static_cast<char>('0' + i / 100);
        key[1] = static_cast<char>('0' + i / 10 % 10);
        key[2] = static_cast<char>('0' + i % 10);
        return key;
    };
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(vesk_write(db, key_of(i), ("v" + std::to_string(i * 7)).c_str()).code, VESK_OK);
    }
    // This deletes i = 0, 9, ..., 999, which is 999 / 9 + 1 = 112 keys.
    for (int i = 0; i < 1000; i += 9) ASSERT_EQ(vesk_delete(db, key_of(i)).code, VESK_OK);
    uint64_t index_size = index_file().size();
    for (int i = 0; i < 1000; ++i) {
        if (i % 9 == 0) {
            EXPECT_EQ(read_code(key_of(i)), VESK_NO_KEY);
        } else {
            EXPECT_EQ(value_of(key_of(i)), "v" + std::to_string(i * 7));
        }
    }
    // 112 two-character keys take exactly the 112 freed records.
    int written = 0;
    // 112 = 4 * 26 + 8, so the loops write 0A to 3Z and then 4A to 4H. Both loops test written, so
    // they stop together at 112.
    for (char digit = '0'; digit <= '9' && written < 112; ++digit) {
        for (char letter = 'A'; letter <= 'Z' && written < 112; ++letter, ++written) {
            const char two[3] = {digit, letter, 0};
            ASSERT_EQ(vesk_write(db, two, two).code, VESK_OK);
        }
    }
    // An unchanged size means every new key took a freed record and none was appended.
    EXPECT_EQ(index_file().size(), index_size);
    EXPECT_EQ(value_of("0A"), "0A");
}

TEST_F(Records, NoBucketsIsRefused) {
    // Zero buckets passes create; only write, read and delete refuse it.
    create(8, 64, 0);
    vesk_status_t status = vesk_write(db, "k", "v");
    EXPECT_EQ(status.code, VESK_ERR_LOGIC);
    EXPECT_STREQ(status.desc, "database has no hash buckets");
    EXPECT_EQ(read_code("k"), VESK_ERR_LOGIC);
    EXPECT_EQ(vesk_delete(db, "k").code, VESK_ERR_LOGIC);
    // The index holds only its 4-byte free-list head: 4 + 0 slots * 4 = 4.
    EXPECT_EQ(index_file().size(), 4u);
}

TEST_F(Records, MissingArgumentsAreRefused) {
    create(8, 64, 4);
    char buffer[8];
    // db is a live handle, so the first four checks reach the argument checks rather than a
    // missing handle.
    EXPECT_EQ(vesk_write(db, nullptr, "v").code, VESK_ERR_LOGIC);
    EXPECT_EQ(vesk_write(db, "k", nullptr).code, VESK_ERR_LOGIC);
    EXPECT_EQ(vesk_read(db, nullptr, buffer, sizeof buffer).code, VESK_ERR_LOGIC);
    EXPECT_EQ(vesk_read(db, "k", nullptr, 64).code, VESK_ERR_LOGIC);
    EXPECT_EQ(vesk_delete(nullptr, "k").code, VESK_ERR_LOGIC);
}

TEST_F(Records, LargeKeysUseTheHeapScratch) {
    create(2000, 64, 4);
    // This key is exactly key_size_max = 2000 bytes, the longest the store accepts, and it goes
    // through write, read and delete.
    std::string key(2000, 'K');
    ASSERT_EQ(vesk_write(db, key.c_str(), "big key").code, VESK_OK);
    EXPECT_EQ(value_of(key.c_str()), "big key");
    ASSERT_EQ(vesk_delete(db, key.c_str()).code, VESK_OK);
}

// Random writes, replaces and deletes against a std::map, checked after
// every operation on the key it touched and in full every 50 operations.
TEST_F(Records, MatchesShadowModel) {
    // Keys of at most 3 bytes and values of at most 40 stay within the limits 6 and 40, so every
    // write must succeed. Seven buckets give chains of several keys.
    create(6, 40, 7);
    std::map<std::string, std::string> shadow;
    std::mt19937 random(7);
    // Length runs from 0 to max. Every character is 1 to 255 and never zero, so c_str() passes the
    // whole text and no value byte in the data file is zero.
    auto random_text = [&](size_t max) {
        std::string text(random() % (max + 1), ' ');
        for (char& c : text) c = static_cast<char>(1 + random() % 255);
        return text;
    };
    // A pool of keys, so that replaces and deletes hit present keys often.
    std::vector<std::string> pool(150);
    // Draws may repeat or be empty; the map treats equal keys as one.
    for (std::string& key : pool) key = random_text(3);
    for (int step = 0; step < 3000; ++step) {
        const std::string& key = pool[random() % pool.size()];
        if (random() % 3 == 0) {
            vesk_status_t status = vesk_delete(db, key.c_str());
            // erase returns 1 only when the key was present, so the store must report VESK_OK
            // exactly then and VESK_NO_KEY otherwise.
            ASSERT_EQ(status.code, shadow.erase(key) ? VESK_OK : VESK_NO_KEY);
        } else {
            std::string value = random_text(40);
            ASSERT_EQ(vesk_write(db, key.c_str(), value.c_str()).code, VESK_OK);
            shadow[key] = value;
        }
        auto it = shadow.find(key);
        if (it == shadow.end()) {
            ASSERT_EQ(read_code(key.c_str()), VESK_NO_KEY);
        } else {
            ASSERT_EQ(value_of(key.c_str()), it->second);
        }
        // Step 0 is included, so the first full check runs right after the first operation.
        if (step % 50 == 0) {
            for (const auto& [k, v] : shadow) ASSERT_EQ(value_of(k.c_str()), v);
        }
    }
    // Every byte of the data file that no live value holds is zero.
    size_t live = 0;
    for (const auto& entry : shadow) live += entry.second.size();
    size_t non_zero = 0;
    for (unsigned char byte : data_file()) non_zero += byte != 0;
    // Value bytes are never zero and freed bytes are zeroed, so the count of non-zero bytes must
    // equal the summed lengths of the live values.
    EXPECT_EQ(non_zero, live);
}

// Index files damaged on purpose: every operation must end in a status.
class DamagedIndex : public Records {
protected:
    void SetUp() override {
        create(8, 64, 1);  // one bucket: every key in one chain
        // There are no deletes, so k0 to k99 occupy records 0 to 99 in order and form one chain in
        // that order.
        for (int i = 0; i < 100; ++i) {
            std::string key = "k" + std::to_string(i);
            ASSERT_EQ(vesk_write(db, key.c_str(), "value").code, VESK_OK);
        }
    }
    // One bucket means a 4-byte free-list head plus one 4-byte slot, so the first record is at 8.
    // Each record is 4 + 8 + 4 + 4 = 20 bytes, so record(i) is k_i's offset; for example,
    // record(10) = 208.
    static constexpr uint32_t FIRST = 8, RECORD = 20;
    uint32_t record(int i) { return FIRST + RECORD * static_cast<uint32_t>(i); }
    // Rewrites the whole index file with one 32-bit field changed, through the file and not
    // through the handle.
    void patch(uint32_t offset, uint32_t value) {
        Bytes index = index_file();
        put_u32(index, offset, value);
        write_file(name + ".db.index", index);
    }
    // "absent" is not stored, so each operation walks the whole chain and must reach the damage.
    // All three must then give the same code.
    void expect_every_operation(uint8_t code) {
        char buffer[64];
        EXPECT_EQ(vesk_read(db, "absent", buffer, sizeof buffer).code, code);
        EXPECT_EQ(vesk_write(db, "absent", "x").code, code);
        EXPECT_EQ(vesk_delete(db, "absent").code, code);
    }
};

TEST_F(DamagedIndex, ChainThatLoopsBack) {
    // k99's next pointer now leads back to k10, so the chain cycles through k10 to k99 without
    // end.
    patch(record(99), record(10));
    expect_every_operation(VESK_ERR_CRITICAL);
    // k50 is met before the loop closes, so a lookup that finds its key still succeeds.
    EXPECT_EQ(value_of("k50"), "value");
}

TEST_F(DamagedIndex, LoopInAHugeSparseIndexFile) {
    // 100 million possible records: the loop must be caught by its shape,
    // not by counting up to the number of records.
    patch(record(99), record(10));
    // record(100000000) = 8 + 20 * 10^8 = 2,000,000,008 bytes. That is still under 2^32, so every
    // record position in the sparse extension fits a 32-bit offset.
    ASSERT_EQ(truncate((name + ".db.index").c_str(), record(100000000)), 0);
    expect_every_operation(VESK_ERR_CRITICAL);
}

TEST_F(DamagedIndex, ChainThatLoopsOnItself) {
    // This is the shortest loop: k3 points to itself.
    patch(record(3), record(3));
    expect_every_operation(VESK_ERR_CRITICAL);
}

TEST_F(DamagedIndex, ChainIntoTheSlotsOrBetweenRecords) {
    // Offset 4 is the bucket slot inside the header, before FIRST. record(5) + 3 = 111 falls
    // between record starts, which lie at 8 + 20k. Both count as damage, not as read failures.
    for (uint32_t bad : {4u, record(5) + 3}) {
        patch(record(2), bad);
        expect_every_operation(VESK_ERR_CRITICAL);
    }
}

TEST_F(DamagedIndex, ChainPastTheEnd) {
    // record(500) = 10,008 lies past the file's end at record(100) = 2,008. Reading there fails,
    // so the code is VESK_ERR_READ, not VESK_ERR_CRITICAL.
    patch(record(2), record(500));
    expect_every_operation(VESK_ERR_READ);
}

TEST_F(DamagedIndex, RecordCutShort) {
    // Only 10 of k99's 20 bytes remain (its next pointer and part of its key), so reading that
    // record comes up short.
    ASSERT_EQ(truncate((name + ".db.index").c_str(), record(99) + 10), 0);
    expect_every_operation(VESK_ERR_READ);
}

TEST_F(DamagedIndex, ValueOutsideTheDataFile) {
    // Offset +16 is value_size, after the 4-byte next pointer, 8 key bytes and 4-byte value_ptr.
    patch(record(4) + 4 + 8 + 4, 0xffffffffu);  // value_size of k4
    char buffer[64];
    // 0xffffffff bytes plus a terminator cannot fit in 64 bytes, so read refuses with the
    // buffer-size error.
    EXPECT_EQ(vesk_read(db, "k4", buffer, sizeof buffer).code, VESK_ERR_BUFSIZ);
    uint64_t data_size = data_file().size();
    // Delete reports the value's range as damage and leaves the data file's size unchanged.
    EXPECT_EQ(vesk_delete(db, "k4").code, VESK_ERR_CRITICAL);
    EXPECT_EQ(data_file().size(), data_size);
    // The damage stays local: k5, later in the same chain, still reads.
    EXPECT_EQ(value_of("k5"), "value");
}

}  // namespace
