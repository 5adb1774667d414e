// veskcheck_int - drives the store's index and data primitives directly on
// an internal record assembled here, without superblock and without bucket
// slots, and reports every assertion through the check harness on standard
// error. It is built from the store's own source together with these checks.
//
// Four checks: index records written and read back, values written and read
// back, index records freed and reused, and values freed and their space
// reused (the last one eight times, each from freshly truncated files). The
// generator is seeded with the time, so placements differ from run to run
// while every assertion holds. The files "super", "index" and "data" are
// left in the working directory.
#define QUIB_TERMINATE_ON_FAIL
#include "quibtest.h"
#include "vesk_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int KEY_SLOT_SIZE = 8;  // 7 key bytes and a terminator
constexpr int RECORD_COUNT = 32;  // records or values written per check
constexpr int VALUE_FILL = 96;    // bytes of the read buffer filled per value
constexpr vesk_size_t READ_BUFFER = 97;

unsigned char buffer[READ_BUFFER];

vesk_options_t get_default_options() {
    vesk_options_t options;
    options.db_name = "testdb";
    options.key_size_max = 8;
    options.data_size_max = 1024;
    options.hash_buckets = 512;
    options.items_max = 65536;
    return options;
}

vesk_options_t get_options_no_hash_buckets() {
    vesk_options_t options = get_default_options();
    options.hash_buckets = 0;
    return options;
}

// Creates (or truncates) "super", "index" and "data" in the working
// directory and returns a record on them whose index file holds only the
// free-list head, so records start at offset 4.
vesk_int_t open_test_db(vesk_options_t options) {
    vesk_int_t db;
    std::memset(&db, 0, sizeof db);
    db.db_name = nullptr;
    db.fp_superblock = std::fopen("super", "wb+");
    db.fp_index = std::fopen("index", "wb+");
    db.fp_data = std::fopen("data", "wb+");
    db.options = options;
    db.index_record_size = static_cast<uint32_t>(options.key_size_max) + 12;
    if (db.fp_index != nullptr) {
        const unsigned char free_head[VESK_PTR_SIZE] = {0, 0, 0, 0};
        std::fwrite(free_head, 1, sizeof free_head, db.fp_index);
        std::fflush(db.fp_index);
    }
    return db;
}

void close_test_db(vesk_int_t db) {
    if (db.fp_superblock != nullptr) {
        std::fclose(db.fp_superblock);
    }
    if (db.fp_index != nullptr) {
        std::fclose(db.fp_index);
    }
    if (db.fp_data != nullptr) {
        std::fclose(db.fp_data);
    }
}

// A 7-byte key of one repeated byte; seq 0 gives the empty key.
void generate_seq_key(char* key_slot, int seq) {
    std::memset(key_slot, seq, KEY_SLOT_SIZE - 1);
    key_slot[KEY_SLOT_SIZE - 1] = '\0';
}

// True when the first len bytes of the buffer all hold value.
bool check_seq(const unsigned char* bytes, int value, vesk_size_t len) {
    for (vesk_size_t i = 0; i < len; ++i) {
        if (bytes[i] != static_cast<unsigned char>(value)) {
            return false;
        }
    }
    return true;
}

void fill_value(int byte) {
    std::memset(buffer, byte, VALUE_FILL);
}

vesk_size_t random_value_size() {
    return static_cast<vesk_size_t>(std::rand() % 64 + 32);
}

// A scratch record with room for the three fields and key_size_max + 1 key
// bytes (9 for these checks).
struct ScratchIndex {
    ScratchIndex() : record(static_cast<vesk_index_t*>(std::calloc(1, sizeof(vesk_index_t) + 9))) {}
    ~ScratchIndex() { std::free(record); }
    ScratchIndex(const ScratchIndex&) = delete;
    ScratchIndex& operator=(const ScratchIndex&) = delete;
    vesk_index_t* record;
};

void test1() {
    static char keys[RECORD_COUNT][KEY_SLOT_SIZE];
    vesk_ptr_t idxptr_arr[RECORD_COUNT] = {};
    vesk_ptr_t valptr_arr[RECORD_COUNT] = {};
    vesk_size_t valsize_arr[RECORD_COUNT] = {};
    ScratchIndex scratch;
    vesk_index_t* test_index = scratch.record;

    QUIB_TEST_BEGIN("simple index write");
    vesk_int_t testdb = open_test_db(get_options_no_hash_buckets());

    for (int i = 0; i < RECORD_COUNT; ++i) {
        generate_seq_key(keys[i], i);
        valptr_arr[i] = static_cast<vesk_ptr_t>(std::rand());
        valsize_arr[i] = static_cast<vesk_size_t>(std::rand());
        vesk_status_t index_alloc_status = vesk_index_alloc(&testdb, &idxptr_arr[i]);
        vesk_status_t index_write_status =
            vesk_write_index(&testdb, idxptr_arr[i], keys[i], valptr_arr[i], valsize_arr[i]);
        QUIB_ASSERT_EQUALS(VESK_OK, index_alloc_status.code);
        QUIB_ASSERT_EQUALS(VESK_OK, index_write_status.code);
    }

    for (int i = 0; i < RECORD_COUNT; ++i) {
        vesk_status_t index_read_status = vesk_read_index(&testdb, idxptr_arr[i], test_index);
        QUIB_ASSERT_EQUALS(VESK_OK, index_read_status.code);
        QUIB_ASSERT_STR_EQUALS(keys[i], test_index->key);
        QUIB_ASSERT_EQUALS(valptr_arr[i], test_index->value_ptr);
        QUIB_ASSERT_EQUALS(valsize_arr[i], test_index->value_size);
    }

    close_test_db(testdb);
    QUIB_TEST_END("simple index write");
}

void test2() {
    vesk_ptr_t valptr_arr[RECORD_COUNT] = {};
    vesk_size_t valsize_arr[RECORD_COUNT] = {};

    QUIB_TEST_BEGIN("simple data write");
    vesk_int_t testdb = open_test_db(get_options_no_hash_buckets());

    for (int i = 0; i < RECORD_COUNT; ++i) {
        fill_value(i + 1);
        valsize_arr[i] = random_value_size();
        vesk_status_t alloc_status = vesk_data_alloc(&testdb, valsize_arr[i], &valptr_arr[i]);
        QUIB_ASSERT_EQUALS(VESK_OK, alloc_status.code);
        vesk_status_t write_status =
            vesk_write_data(&testdb, valptr_arr[i], buffer, valsize_arr[i]);
        QUIB_ASSERT_EQUALS(VESK_OK, write_status.code);
    }

    for (int i = 0; i < RECORD_COUNT; ++i) {
        vesk_status_t read_status =
            vesk_read_data(&testdb, valptr_arr[i], valsize_arr[i], buffer, READ_BUFFER);
        QUIB_ASSERT_EQUALS(VESK_OK, read_status.code);
        QUIB_ASSERT(check_seq(buffer, i + 1, valsize_arr[i]));
    }

    close_test_db(testdb);
    QUIB_TEST_END("simple data write");
}

void test3() {
    static char keys[RECORD_COUNT][KEY_SLOT_SIZE];
    static char new_keys[8][KEY_SLOT_SIZE];
    vesk_ptr_t idxptr_arr[RECORD_COUNT] = {};
    vesk_ptr_t valptr_arr[RECORD_COUNT] = {};
    vesk_size_t valsize_arr[RECORD_COUNT] = {};
    vesk_ptr_t new_idxptr_arr[8] = {};
    vesk_ptr_t new_valptr_arr[8] = {};
    vesk_size_t new_valsize_arr[8] = {};
    ScratchIndex scratch;
    vesk_index_t* test_index = scratch.record;

    QUIB_TEST_BEGIN("index reuse");
    vesk_int_t testdb = open_test_db(get_options_no_hash_buckets());

    for (int i = 0; i < RECORD_COUNT; ++i) {
        generate_seq_key(keys[i], i);
        valptr_arr[i] = static_cast<vesk_ptr_t>(std::rand());
        valsize_arr[i] = static_cast<vesk_size_t>(std::rand());
        vesk_index_alloc(&testdb, &idxptr_arr[i]);
        vesk_write_index(&testdb, idxptr_arr[i], keys[i], valptr_arr[i], valsize_arr[i]);
    }

    // A record pointer is never 0, so 0 marks a freed record.
    for (int freed = 0; freed < 4; ++freed) {
        int r = 0;
        do {
            r = std::rand() % RECORD_COUNT;
        } while (idxptr_arr[r] == 0);
        vesk_status_t free_status = vesk_index_free(&testdb, idxptr_arr[r]);
        QUIB_ASSERT_EQUALS(VESK_OK, free_status.code);
        idxptr_arr[r] = 0;
    }

    for (int i = 0; i < 8; ++i) {
        generate_seq_key(new_keys[i], i + 40);
        new_valptr_arr[i] = static_cast<vesk_ptr_t>(std::rand());
        new_valsize_arr[i] = static_cast<vesk_size_t>(std::rand());
        vesk_status_t alloc_status = vesk_index_alloc(&testdb, &new_idxptr_arr[i]);
        QUIB_ASSERT_EQUALS(VESK_OK, alloc_status.code);
        vesk_status_t write_status = vesk_write_index(&testdb, new_idxptr_arr[i], new_keys[i],
                                                      new_valptr_arr[i], new_valsize_arr[i]);
        QUIB_ASSERT_EQUALS(VESK_OK, write_status.code);
    }

    for (int i = 0; i < RECORD_COUNT; ++i) {
        if (idxptr_arr[i] == 0) {
            continue;
        }
        vesk_status_t index_read_status = vesk_read_index(&testdb, idxptr_arr[i], test_index);
        QUIB_ASSERT_EQUALS(VESK_OK, index_read_status.code);
        QUIB_ASSERT_STR_EQUALS(keys[i], test_index->key);
        QUIB_ASSERT_EQUALS(valptr_arr[i], test_index->value_ptr);
        QUIB_ASSERT_EQUALS(valsize_arr[i], test_index->value_size);
    }

    for (int i = 0; i < 8; ++i) {
        vesk_status_t index_read_status = vesk_read_index(&testdb, new_idxptr_arr[i], test_index);
        QUIB_ASSERT_EQUALS(VESK_OK, index_read_status.code);
        QUIB_ASSERT_STR_EQUALS(new_keys[i], test_index->key);
        QUIB_ASSERT_EQUALS(new_valptr_arr[i], test_index->value_ptr);
        QUIB_ASSERT_EQUALS(new_valsize_arr[i], test_index->value_size);
    }

    std::fprintf(stderr, "file size = %lu\n",
                 static_cast<unsigned long>(vesk_index_size((vesk_t*)&testdb)));
    std::fprintf(stderr, "VESK_PTR_SIZE = %u\n", static_cast<unsigned>(VESK_PTR_SIZE));
    std::fprintf(stderr, "index record size size = %u\n",
                 static_cast<unsigned>(testdb.index_record_size));

    // The four freed records were reused and four more appended: 36 records.
    QUIB_ASSERT_EQUALS(VESK_PTR_SIZE + testdb.index_record_size * (32 - 4 + 8),
                       vesk_index_size((vesk_t*)&testdb));

    close_test_db(testdb);
    QUIB_TEST_END("index reuse");
}

void test4() {
    vesk_ptr_t valptr_arr[RECORD_COUNT] = {};
    vesk_size_t valsize_arr[RECORD_COUNT] = {};
    vesk_ptr_t new_valptr_arr[8] = {};
    vesk_size_t new_valsize_arr[8] = {};

    QUIB_TEST_BEGIN("data reuse");
    vesk_int_t testdb = open_test_db(get_options_no_hash_buckets());
    std::memset(buffer, 0, sizeof buffer);

    for (int i = 0; i < RECORD_COUNT; ++i) {
        fill_value(i + 1);
        valsize_arr[i] = random_value_size();
        vesk_data_alloc(&testdb, valsize_arr[i], &valptr_arr[i]);
        vesk_write_data(&testdb, valptr_arr[i], buffer, valsize_arr[i]);
    }

    // A pointer of 0 marks a freed value, so the first value (at offset 0)
    // is never freed and never verified.
    for (int freed = 0; freed < 8; ++freed) {
        int r = 0;
        do {
            r = std::rand() % RECORD_COUNT;
        } while (valptr_arr[r] == 0);
        vesk_status_t free_status = vesk_data_free(&testdb, valptr_arr[r], valsize_arr[r]);
        valptr_arr[r] = 0;
        QUIB_ASSERT_EQUALS(VESK_OK, free_status.code);
    }

    for (int i = 0; i < 8; ++i) {
        fill_value(i + 44);
        new_valsize_arr[i] = random_value_size();
        vesk_status_t alloc_status =
            vesk_data_alloc(&testdb, new_valsize_arr[i], &new_valptr_arr[i]);
        QUIB_ASSERT_EQUALS(VESK_OK, alloc_status.code);
        vesk_status_t write_status =
            vesk_write_data(&testdb, new_valptr_arr[i], buffer, new_valsize_arr[i]);
        QUIB_ASSERT_EQUALS(VESK_OK, write_status.code);
    }

    for (int i = 0; i < RECORD_COUNT; ++i) {
        if (valptr_arr[i] == 0) {
            continue;
        }
        vesk_status_t read_status =
            vesk_read_data(&testdb, valptr_arr[i], valsize_arr[i], buffer, READ_BUFFER);
        QUIB_ASSERT_EQUALS(VESK_OK, read_status.code);
        QUIB_ASSERT(check_seq(buffer, i + 1, valsize_arr[i]));
    }

    for (int i = 0; i < 8; ++i) {
        vesk_status_t read_status =
            vesk_read_data(&testdb, new_valptr_arr[i], new_valsize_arr[i], buffer, READ_BUFFER);
        QUIB_ASSERT_EQUALS(VESK_OK, read_status.code);
        QUIB_ASSERT(check_seq(buffer, i + 44, new_valsize_arr[i]));
    }

    close_test_db(testdb);
    QUIB_TEST_END("data reuse");
}

}  // namespace

int main() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    QUIB_TESTS_BEGIN;
    test1();
    test2();
    test3();
    for (int run = 0; run < 8; ++run) {
        test4();
    }
    QUIB_TESTS_END;
    return 0;
}
