// Creating, opening, describing and closing a database.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vesk_format.h"
#include "vesk_int.h"

using namespace vesk::internal;

namespace {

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

// read_superblock: the name line and four numbers into db; null on
// success, else the message to fail with.
const char* read_superblock(vesk_int_t* db) {
    SuperblockText text;
    read_superblock_text(db->fp_superblock, &text);
    switch (superblock_verdict(text)) {
        case SuperblockVerdict::usable:
            break;
        case SuperblockVerdict::unreadable:
            return MSG_SUPERBLOCK_PARSE;
        case SuperblockVerdict::out_of_range:
            return MSG_SUPERBLOCK_RANGE;
    }
    take_superblock_options(text, db);
    return nullptr;
}

// The byte of the superblock on which an exclusive handle holds a read
// lock of its own (an open file description lock, which flock never
// meets, so that vesk-tool's flock of the same file does not stop a
// create it makes itself), for creates to find.
struct flock exclusive_marker(short type) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

// held_exclusively: whether an exclusive handle holds the database whose
// superblock is at `path`.
bool held_exclusively(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct flock query = exclusive_marker(F_WRLCK);
    const bool held = fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    close(fd);
    return held;
}

// close_on_exec: marks the stream's descriptor to be closed in a program
// the process starts, so that the program neither keeps the handle's lock
// after the handle is closed nor holds the files open.
bool close_on_exec(FILE* fp) {
    const int fd = fileno(fp);
    if (fd < 0) return false;
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// lock_exclusively: the locks of an exclusive handle, on its superblock
// stream's descriptor; null on success, else the message to fail with.
const char* lock_exclusively(vesk_int_t* db, unsigned flags) {
    if (!close_on_exec(db->fp_superblock) || !close_on_exec(db->fp_index) ||
        !close_on_exec(db->fp_data)) {
        return MSG_LOCK_FAILED;
    }
    const int fd = fileno(db->fp_superblock);
    const int operation = LOCK_EX | ((flags & VESK_EXCLUSIVE_WAIT) != 0 ? 0 : LOCK_NB);
    while (flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? MSG_LOCKED : MSG_LOCK_FAILED;
    }
    struct flock marker = exclusive_marker(F_RDLCK);
    while (fcntl(fd, (flags & VESK_EXCLUSIVE_WAIT) != 0 ? F_OFD_SETLKW : F_OFD_SETLK, &marker) !=
           0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? MSG_LOCKED : MSG_LOCK_FAILED;
    }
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
        return vesk_status(VESK_ERR_WRITE, MSG_INDEX_TOO_LARGE);
    }
    if (name_fits_path_buffer(options.db_name) &&
        held_exclusively(compose_path(options.db_name, SUFFIX_SUPERBLOCK))) {
        return vesk_status(VESK_ERR_LOCKED, MSG_LOCKED);
    }

    vesk_int_t* db = vesk_alloc();
    if (db == nullptr) {
        return vesk_status(VESK_ERR_ALLOC, MSG_NO_MEMORY_DATABASE);
    }
    strcpy(db->db_name, options.db_name);
    db->options.items_max = options.items_max;
    db->options.hash_buckets = options.hash_buckets;
    db->options.key_size_max = options.key_size_max;
    db->options.data_size_max = options.data_size_max;
    db->index_record_size = uint32_t{options.key_size_max} + VESK_INDEX_FIXED_SIZE;

    db->fp_superblock = fopen(compose_path(db->db_name, SUFFIX_SUPERBLOCK), "w");
    if (db->fp_superblock == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, MSG_OPEN_SUPERBLOCK_WRITE);
    }
    if (!write_superblock(db->fp_superblock, db->db_name, db->options)) {
        return fail(db, VESK_ERR_WRITE, MSG_WRITE_SUPERBLOCK);
    }

    db->fp_index = fopen(compose_path(db->db_name, SUFFIX_INDEX), "wb+");
    if (db->fp_index == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, MSG_OPEN_INDEX);
    }
    if (!write_zeros(db->fp_index, VESK_PTR_SIZE)) {
        return fail(db, VESK_ERR_WRITE, MSG_WRITE_FREE_PTR);
    }
    if (!write_zeros(db->fp_index, uint64_t{VESK_PTR_SIZE} * db->options.hash_buckets)) {
        return fail(db, VESK_ERR_WRITE, MSG_WRITE_BUCKETS);
    }

    db->fp_data = fopen(compose_path(db->db_name, SUFFIX_DATA), "wb+");
    if (db->fp_data == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, MSG_OPEN_DATA);
    }
    if (!flush_streams(db)) return fail(db, VESK_ERR_FLUSH, MSG_FLUSH);

    // Without memory for it, the handle is served by its streams alone.
    db->fast_path = fast_path_create();
    *handle = db;
    return ok();
}

vesk_status_t vesk::internal::open_database(vesk_t* handle, const char* path, FileAccess access) {
    if (handle == nullptr) return vesk_status(VESK_ERR_LOGIC, MSG_NO_HANDLE);
    if (path == nullptr) return vesk_status(VESK_ERR_OPEN_FILE, MSG_NAME_INVALID);
    if (!name_fits_path_buffer(path)) return vesk_status(VESK_ERR_OPEN_FILE, MSG_NAME_TOO_LONG);

    vesk_int_t* db = vesk_alloc();
    if (db == nullptr) {
        return vesk_status(VESK_ERR_ALLOC, MSG_NO_MEMORY_DATABASE);
    }
    db->fp_superblock = fopen(compose_path(path, SUFFIX_SUPERBLOCK), "r");
    if (db->fp_superblock == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, MSG_OPEN_SUPERBLOCK_READ);
    }
    if (const char* message = read_superblock(db); message != nullptr) {
        return fail(db, VESK_ERR_READ, message);
    }
    // The failures keep the read-write wording whatever the access: a
    // read-only open is the second try of a reader that could not write.
    const char* mode = access == FileAccess::read_write ? "rb+" : "rb";
    db->fp_index = fopen(compose_path(path, SUFFIX_INDEX), mode);
    if (db->fp_index == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, MSG_OPEN_INDEX);
    }
    db->fp_data = fopen(compose_path(path, SUFFIX_DATA), mode);
    if (db->fp_data == nullptr) {
        return fail(db, VESK_ERR_OPEN_FILE, MSG_OPEN_DATA);
    }
    if (!flush_streams(db)) return fail(db, VESK_ERR_FLUSH, MSG_FLUSH);

    // Without memory for it, the handle is served by its streams alone.
    db->fast_path = fast_path_create();
    *handle = db;
    return ok();
}

vesk_status_t vesk_open(vesk_t* handle, const char* path) {
    return open_database(handle, path, FileAccess::read_write);
}

vesk_status_t vesk_open_exclusive(vesk_t* handle, const char* path, unsigned flags) {
    vesk_t opened = nullptr;
    const vesk_status_t status = open_database(&opened, path, FileAccess::read_write);
    if (status.code != VESK_OK) return status;
    auto* db = static_cast<vesk_int_t*>(opened);
    if (const char* message = lock_exclusively(db, flags); message != nullptr) {
        vesk_free(db);
        return vesk_status(message == MSG_LOCKED ? VESK_ERR_LOCKED : VESK_ERR_OPEN_FILE, message);
    }
    fast_path_trust_alone(db->fast_path);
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
