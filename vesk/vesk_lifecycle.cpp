// Creating, opening, describing and closing a database.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "vesk_int.h"

using namespace vesk_store;

namespace {

constexpr const char* SUFFIX_SUPERBLOCK = ".db.super";
constexpr const char* SUFFIX_INDEX = ".db.index";
constexpr const char* SUFFIX_DATA = ".db.data";
// The longest suffix decides how long a name the path buffer can take.
constexpr size_t SUFFIX_MAX = 9;

// More buckets than this would put the end of the slots past a 32-bit offset.
constexpr uint64_t HASH_BUCKETS_MAX = (VESK_OFFSET_MAX - VESK_PTR_SIZE) / VESK_PTR_SIZE;

constexpr const char* MSG_NAME_TOO_LONG = "database name too long";
constexpr const char* MSG_NAME_INVALID = "invalid database name";
constexpr const char* MSG_NO_HANDLE = "no handle to deliver the database into";
constexpr const char* MSG_BUCKETS_TOO_MANY = "index file would grow beyond 32-bit offsets";
constexpr const char* MSG_SUPERBLOCK_PARSE = "read error when parsing superblock";
constexpr const char* MSG_SUPERBLOCK_RANGE = "superblock options out of range";

// The one path buffer of the store, shared by every handle: creates and
// opens must not run at the same time.
char path_buffer[VESK_PATH_BUFFER_SIZE];

// compose_path: name + suffix in the path buffer; the caller has checked
// that the name fits (name_fits_path_buffer).
const char* compose_path(const char* name, const char* suffix) {
    size_t name_length = strlen(name);
    memcpy(path_buffer, name, name_length);
    memcpy(path_buffer + name_length, suffix, strlen(suffix) + 1);
    return path_buffer;
}

bool name_fits_path_buffer(const char* name) {
    return strlen(name) + SUFFIX_MAX + 1 <= VESK_PATH_BUFFER_SIZE;
}

vesk_status_t fail(vesk_int_t* db, uint8_t code, const char* desc) {
    vesk_free(db);
    return vesk_status(code, desc);
}

// flush_streams: flushes the handle's own streams, which decide the outcome,
// then every other output stream of the process, whose outcome is not ours.
bool flush_streams(vesk_int_t* db) {
    FILE* streams[] = {db->fp_superblock, db->fp_index, db->fp_data};
    bool flushed = true;
    for (FILE* fp : streams) {
        if (fp != nullptr && fflush(fp) != 0) flushed = false;
    }
    fflush(nullptr);
    return flushed;
}

// read_name_line: the superblock's first line, whole, into the name buffer.
// False if it does not end in a line feed or does not fit the buffer.
bool read_name_line(FILE* fp, char* name) {
    size_t length = 0;
    for (;;) {
        int c = getc(fp);
        if (c == EOF) return false;
        if (c == '\n') break;
        if (length + 1 >= VESK_NAME_BUFFER_SIZE) return false;
        name[length++] = static_cast<char>(c);
    }
    name[length] = '\0';
    return true;
}

enum class NumberRead { ok, malformed, too_large };

// read_number: skips white space, then reads one unsigned decimal no larger
// than `max`. Signs and anything else but digits are malformed.
NumberRead read_number(FILE* fp, uint64_t max, uint64_t* value) {
    int c = getc(fp);
    while (c != EOF && isspace(c)) c = getc(fp);
    if (c == EOF || !isdigit(c)) return NumberRead::malformed;
    uint64_t number = 0;
    bool too_large = false;
    while (c != EOF && isdigit(c)) {
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > max) {
            too_large = true;
            number = max;  // keeps the accumulator bounded while the digits run on
        }
        c = getc(fp);
    }
    if (c != EOF) ungetc(c, fp);
    *value = number;
    return too_large ? NumberRead::too_large : NumberRead::ok;
}

// read_superblock: name line and four numbers into db; null on success, else
// the message to fail with.
const char* read_superblock(vesk_int_t* db) {
    FILE* fp = db->fp_superblock;
    if (!read_name_line(fp, db->db_name)) return MSG_SUPERBLOCK_PARSE;
    const uint64_t limits[] = {UINT16_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    uint64_t numbers[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        switch (read_number(fp, limits[i], &numbers[i])) {
            case NumberRead::ok:
                break;
            case NumberRead::malformed:
                return MSG_SUPERBLOCK_PARSE;
            case NumberRead::too_large:
                return MSG_SUPERBLOCK_RANGE;
        }
    }
    if (ferror(fp)) return MSG_SUPERBLOCK_PARSE;
    if (numbers[2] > HASH_BUCKETS_MAX) return MSG_SUPERBLOCK_RANGE;
    db->options.key_size_max = static_cast<uint16_t>(numbers[0]);
    db->options.data_size_max = static_cast<uint32_t>(numbers[1]);
    db->options.hash_buckets = static_cast<uint32_t>(numbers[2]);
    db->options.items_max = static_cast<uint32_t>(numbers[3]);
    db->index_record_size = uint32_t{db->options.key_size_max} + VESK_INDEX_FIXED_SIZE;
    return nullptr;
}

}  // namespace

vesk_int_t* vesk_alloc(void) {
    auto* db = static_cast<vesk_int_t*>(calloc(1, sizeof(vesk_int_t)));
    if (db == nullptr) return nullptr;
    db->db_name = static_cast<char*>(calloc(1, VESK_NAME_BUFFER_SIZE));
    if (db->db_name == nullptr) {
        free(db);
        return nullptr;
    }
    db->options.db_name = db->db_name;
    return db;
}

void vesk_free(vesk_int_t* db) {
    if (db == nullptr) return;
    fast_path_destroy(db->fast_path);
    if (db->fp_superblock != nullptr) fclose(db->fp_superblock);
    if (db->fp_index != nullptr) fclose(db->fp_index);
    if (db->fp_data != nullptr) fclose(db->fp_data);
    free(db->db_name);
    free(db);
}

vesk_status_t vesk_create(vesk_t* handle, vesk_options_t options) {
    // Everything that could refuse the database is checked before any file
    // is created or truncated.
    if (handle == nullptr) return vesk_status(VESK_ERR_LOGIC, MSG_NO_HANDLE);
    if (options.db_name == nullptr || strchr(options.db_name, '\n') != nullptr) {
        // A line feed would end the superblock's name line early.
        return vesk_status(VESK_ERR_OPEN_FILE, MSG_NAME_INVALID);
    }
    if (strlen(options.db_name) >= VESK_NAME_BUFFER_SIZE) {
        return vesk_status(VESK_ERR_OPEN_FILE, MSG_NAME_TOO_LONG);
    }
    if (options.hash_buckets > HASH_BUCKETS_MAX) {
        return vesk_status(VESK_ERR_WRITE, MSG_BUCKETS_TOO_MANY);
    }

    vesk_int_t* db = vesk_alloc();
    if (db == nullptr) {
        return vesk_status(VESK_ERR_ALLOC, "failed allocating memory buffer for database");
    }
    strcpy(db->db_name, options.db_name);
    db->options.items_max = options.items_max;
    db->options.hash_buckets = options.hash_buckets;
    db->options.key_size_max = options.key_size_max;
    db->options.data_size_max = options.data_size_max;
    db->index_record_size = uint32_t{options.key_size_max} + VESK_INDEX_FIXED_SIZE;

    db->fp_superblock = fopen(compose_path(db->db_name, SUFFIX_SUPERBLOCK), "w");
    if (db->fp_superblock == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, "cannot open superblock file as write");
    }
    fprintf(db->fp_superblock, "%s\n%hu\n%u\n%u\n%u\n", db->db_name, db->options.key_size_max,
            static_cast<unsigned>(db->options.data_size_max),
            static_cast<unsigned>(db->options.hash_buckets),
            static_cast<unsigned>(db->options.items_max));
    if (ferror(db->fp_superblock)) {
        return fail(db, VESK_ERR_WRITE, "write error when writing superblock");
    }

    db->fp_index = fopen(compose_path(db->db_name, SUFFIX_INDEX), "wb+");
    if (db->fp_index == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, "cannot open index file as readwrite");
    }
    if (!write_zeros(db->fp_index, VESK_PTR_SIZE)) {
        return fail(db, VESK_ERR_WRITE, "write error when writing freeptr");
    }
    if (!write_zeros(db->fp_index, uint64_t{VESK_PTR_SIZE} * db->options.hash_buckets)) {
        return fail(db, VESK_ERR_WRITE, "write error when writing hash buckets");
    }

    db->fp_data = fopen(compose_path(db->db_name, SUFFIX_DATA), "wb+");
    if (db->fp_data == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, "cannot open data file as readwrite");
    }
    if (!flush_streams(db)) return fail(db, VESK_ERR_FLUSH, MSG_FLUSH);

    // Without memory for it, the handle is served by its streams alone.
    db->fast_path = fast_path_create();
    *handle = db;
    return ok();
}

vesk_status_t vesk_open(vesk_t* handle, const char* path) {
    if (handle == nullptr) return vesk_status(VESK_ERR_LOGIC, MSG_NO_HANDLE);
    if (path == nullptr) return vesk_status(VESK_ERR_OPEN_FILE, MSG_NAME_INVALID);
    if (!name_fits_path_buffer(path)) return vesk_status(VESK_ERR_OPEN_FILE, MSG_NAME_TOO_LONG);

    vesk_int_t* db = vesk_alloc();
    if (db == nullptr) {
        return vesk_status(VESK_ERR_ALLOC, "failed allocating memory buffer for database");
    }
    db->fp_superblock = fopen(compose_path(path, SUFFIX_SUPERBLOCK), "r");
    if (db->fp_superblock == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, "cannot open superblock file as read");
    }
    if (const char* message = read_superblock(db); message != nullptr) {
        return fail(db, VESK_ERR_READ, message);
    }
    db->fp_index = fopen(compose_path(path, SUFFIX_INDEX), "rb+");
    if (db->fp_index == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, "cannot open index file as readwrite");
    }
    db->fp_data = fopen(compose_path(path, SUFFIX_DATA), "rb+");
    if (db->fp_data == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, "cannot open data file as readwrite");
    }
    if (!flush_streams(db)) return fail(db, VESK_ERR_FLUSH, MSG_FLUSH);

    // Without memory for it, the handle is served by its streams alone.
    db->fast_path = fast_path_create();
    *handle = db;
    return ok();
}

void vesk_close(vesk_t handle) {
    vesk_free(static_cast<vesk_int_t*>(handle));
}

vesk_options_t vesk_get_options(vesk_t handle) {
    if (handle == nullptr) return vesk_options_t{};
    return static_cast<const vesk_int_t*>(handle)->options;
}
