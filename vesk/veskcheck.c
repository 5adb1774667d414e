/*
 * veskcheck - drives the store through its seven public operations only and
 * reports every assertion through the check harness on standard error.
 *
 * Four checks: a single key written, read and deleted; a database closed and
 * opened again; and two load checks with the 1000 three-digit keys (the
 * second deletes up to 128 of them and adds the 260 two-character keys).
 * The pseudo-random generator is never seeded, so every run chooses the same
 * values and deletes the same keys. The databases' files are left in the
 * working directory.
 */
#define QUIB_TERMINATE_ON_FAIL
#include "quibtest.h"
#include "vesk.h"

#include <stdlib.h>

enum { READ_BUFFER_SIZE = 257, THREE_DIGIT_KEYS = 1000, TWO_CHARACTER_KEYS = 260 };

static char buffer[READ_BUFFER_SIZE];

/* The value remembered for each key; none once the key is deleted. */
static const char* values[THREE_DIGIT_KEYS];
static const char* new_values[TWO_CHARACTER_KEYS];

/* The status an operation reports when create delivered no handle to run
 * it on; the assertion that follows then reports the failed setup. */
static vesk_status_t no_database(void) {
    vesk_status_t status;
    status.code = VESK_ERR_OPEN_FILE;
    status.desc = "no database";
    return status;
}

static const char* const preset_values[] = {
    "tolvaren", "drovask",     "accelerator", "index",      "qorn",       "wembrel",
    "de_nuke",  "de_mirage",   "de_cache",    "de_vertigo", "de_inferno", "de_cbble",
    "de_dust2", "fy_iceworld", "cs_assault",  "tusprel",    "scarlet",    "gorvath"};
enum { PRESET_VALUE_COUNT = sizeof preset_values / sizeof preset_values[0] };

static const char* choose_value(void) {
    return preset_values[rand() % PRESET_VALUE_COUNT];
}

static vesk_options_t make_options(const char* db_name, uint16_t key_size_max) {
    vesk_options_t options;
    options.db_name = db_name;
    options.key_size_max = key_size_max;
    options.data_size_max = 256;
    options.hash_buckets = 128;
    options.items_max = 166716;
    return options;
}

/* Three-digit keys "000" to "999": index i of key[0..2] in visiting order. */
static void make_three_digit_key(char key[4], int i) {
    key[0] = (char)('0' + i / 100);
    key[1] = (char)('0' + i / 10 % 10);
    key[2] = (char)('0' + i % 10);
    key[3] = '\0';
}

/* Two-character keys "0A" to "9Z": the digit outer, the capital letter inner. */
static void make_two_character_key(char key[4], int i) {
    key[0] = (char)('0' + i / 26);
    key[1] = (char)('A' + i % 26);
    key[2] = '\0';
    key[3] = '\0';
}

static void happy_test0(void) {
    vesk_t db = NULL;
    vesk_options_t options = make_options("tolvaren", 64);
    vesk_status_t db_create_status;
    vesk_status_t db_write_status;
    vesk_status_t db_read_status;
    vesk_status_t db_delete_status;

    QUIB_TEST_BEGIN("tolvaren happy test");
    db_create_status = vesk_create(&db, options);
    QUIB_ASSERT_EQUALS(VESK_OK, db_create_status.code);

    /* Without a handle every later step reports the failed create. */
    db_write_status =
        db_create_status.code == VESK_OK ? vesk_write(db, "tolvaren", "pelsin") : no_database();
    QUIB_ASSERT_EQUALS(VESK_OK, db_write_status.code);

    db_read_status = db_create_status.code == VESK_OK
                         ? vesk_read(db, "tolvaren", buffer, READ_BUFFER_SIZE)
                         : no_database();
    QUIB_ASSERT_EQUALS(VESK_OK, db_read_status.code);
    fprintf(stderr, "\"tolvaren\" => \"%s\"\n", buffer);

    db_delete_status =
        db_create_status.code == VESK_OK ? vesk_delete(db, "tolvaren") : no_database();
    QUIB_ASSERT_EQUALS(VESK_OK, db_delete_status.code);

    db_read_status = db_create_status.code == VESK_OK
                         ? vesk_read(db, "tolvaren", buffer, READ_BUFFER_SIZE)
                         : no_database();
    QUIB_ASSERT_EQUALS(VESK_NO_KEY, db_read_status.code);

    if (db_create_status.code == VESK_OK) {
        vesk_close(db);
    }
    QUIB_TEST_END("tolvaren happy test");
}

static void reopen_test1(void) {
    vesk_t db = NULL;
    vesk_t db1 = NULL;
    vesk_options_t options = make_options("lambda", 64);
    vesk_options_t db1_options;
    vesk_status_t reopen_status;
    vesk_status_t vesk_read_status;

    QUIB_TEST_BEGIN("lambda re-open test");
    if (vesk_create(&db, options).code == VESK_OK) {
        vesk_write(db, "Lisp", "LambdaExpression");
        vesk_close(db);
    }
    buffer[0] = '\0';

    reopen_status = vesk_open(&db1, "lambda");
    if (reopen_status.code == VESK_OK) {
        db1_options = vesk_get_options(db1);
    } else {
        /* No handle was delivered: compare against options that match
         * nothing, so the assertions below report the failed open. */
        db1_options.db_name = "";
        db1_options.key_size_max = 0;
        db1_options.data_size_max = 0;
        db1_options.hash_buckets = 0;
        db1_options.items_max = 0;
    }

    QUIB_ASSERT_STR_EQUALS(options.db_name, db1_options.db_name);
    QUIB_ASSERT_EQUALS(options.key_size_max, db1_options.key_size_max);
    QUIB_ASSERT_EQUALS(options.data_size_max, db1_options.data_size_max);
    QUIB_ASSERT_EQUALS(options.hash_buckets, db1_options.hash_buckets);
    QUIB_ASSERT_EQUALS(options.items_max, db1_options.items_max);
    QUIB_ASSERT_EQUALS(VESK_OK, reopen_status.code);

    vesk_read_status = reopen_status.code == VESK_OK
                           ? vesk_read(db1, "Lisp", buffer, READ_BUFFER_SIZE)
                           : no_database();
    QUIB_ASSERT_EQUALS(VESK_OK, vesk_read_status.code);
    QUIB_ASSERT_STR_EQUALS("LambdaExpression", buffer);

    if (reopen_status.code == VESK_OK) {
        vesk_close(db1);
    }
    QUIB_TEST_END("lambda re-open-test");
}

static void load_test2(void) {
    vesk_t db = NULL;
    char key[4];
    int i;
    vesk_status_t write_status;
    vesk_status_t read_status;

    QUIB_TEST_BEGIN("accelerator load test");
    if (vesk_create(&db, make_options("accelerator", 8)).code != VESK_OK) {
        db = NULL;
    }

    for (i = 0; i < THREE_DIGIT_KEYS; ++i) {
        make_three_digit_key(key, i);
        values[i] = choose_value();
        write_status = db ? vesk_write(db, key, values[i]) : no_database();
        QUIB_ASSERT_EQUALS(VESK_OK, write_status.code);
    }
    for (i = 0; i < THREE_DIGIT_KEYS; ++i) {
        make_three_digit_key(key, i);
        read_status = db ? vesk_read(db, key, buffer, READ_BUFFER_SIZE) : no_database();
        QUIB_ASSERT_EQUALS(VESK_OK, read_status.code);
        QUIB_ASSERT_STR_EQUALS(buffer, values[i]);
    }

    if (db) {
        vesk_close(db);
    }
    QUIB_TEST_END("accelerator load test");
}

static void load_test3(void) {
    vesk_t db = NULL;
    char key[4];
    int i;
    unsigned deleted_entries_cnt = 0;
    vesk_status_t write_status;
    vesk_status_t read_status;
    vesk_status_t delete_status;

    QUIB_TEST_BEGIN("hestrin load test");
    if (vesk_create(&db, make_options("hestrin", 8)).code != VESK_OK) {
        db = NULL;
    }

    for (i = 0; i < THREE_DIGIT_KEYS; ++i) {
        make_three_digit_key(key, i);
        values[i] = choose_value();
        if (db) {
            vesk_write(db, key, values[i]);
        }
    }

    /* At most 128 deletions, each key with a chance of one in ten. */
    for (i = 0; i < THREE_DIGIT_KEYS; ++i) {
        if (deleted_entries_cnt > 127) {
            break;
        }
        if (rand() % 10 == 0) {
            make_three_digit_key(key, i);
            delete_status = db ? vesk_delete(db, key) : no_database();
            QUIB_ASSERT_EQUALS(VESK_OK, delete_status.code);
            values[i] = NULL;
            ++deleted_entries_cnt;
        }
    }

    for (i = 0; i < TWO_CHARACTER_KEYS; ++i) {
        make_two_character_key(key, i);
        new_values[i] = choose_value();
        write_status = db ? vesk_write(db, key, new_values[i]) : no_database();
        QUIB_ASSERT_EQUALS(VESK_OK, write_status.code);
    }

    for (i = 0; i < THREE_DIGIT_KEYS; ++i) {
        make_three_digit_key(key, i);
        read_status = db ? vesk_read(db, key, buffer, READ_BUFFER_SIZE) : no_database();
        if (values[i] != NULL) {
            QUIB_ASSERT_EQUALS(VESK_OK, read_status.code);
            QUIB_ASSERT_STR_EQUALS(values[i], buffer);
        } else {
            QUIB_ASSERT_EQUALS(VESK_NO_KEY, read_status.code);
        }
    }
    for (i = 0; i < TWO_CHARACTER_KEYS; ++i) {
        make_two_character_key(key, i);
        read_status = db ? vesk_read(db, key, buffer, READ_BUFFER_SIZE) : no_database();
        QUIB_ASSERT_EQUALS(VESK_OK, read_status.code);
        QUIB_ASSERT_STR_EQUALS(new_values[i], buffer);
    }

    if (db) {
        vesk_close(db);
    }
    QUIB_TEST_END("hestrin load test");
}

int main(void) {
    QUIB_TESTS_BEGIN;
    happy_test0();
    reopen_test1();
    load_test2();
    load_test3();
    QUIB_TESTS_END;
    return 0;
}
