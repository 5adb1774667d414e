/* vesk: a key-value store of text keys and text values kept in three files.
 *
 * A database named N lives in N.db.super (a five-line text superblock with
 * the options), N.db.index (free-list head, bucket slots, fixed-size index
 * records) and N.db.data (value bytes; every zero byte is free space).
 * Nothing is cached between calls: each operation reads and writes the files
 * through buffered streams and flushes what it wrote before it returns.
 *
 * Every operation but vesk_close and vesk_get_options returns a status by
 * value. The caller owns keys, values and read buffers; the store owns the
 * handle from a successful create or open until vesk_close releases it.
 *
 * Threads: one handle serves one thread at a time, and no two creates or
 * opens may run at the same time (they share one path buffer). Nothing guards
 * a database against a second handle or another process: they may read and
 * write it between two operations of a handle, which then answers as a
 * store that caches nothing would; operations that overlap in time are not
 * protected from one another.
 *
 * This header compiles as C and as C++.
 */
#ifndef VESK_VESK_H
#define VESK_VESK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// vesk_options_t: the options of one database, fixed at create.
typedef struct vesk_options_t {
    /// Database name and path prefix of its three files; may hold directories.
    const char* db_name;
    /// Longest key, in bytes, that vesk_write accepts; also the key field width on disk.
    uint16_t key_size_max;
    /// Longest value, in bytes, that vesk_write accepts.
    uint32_t data_size_max;
    /// Number of bucket slots in the index file; record operations need at least one.
    uint32_t hash_buckets;
    /// Kept in the superblock and handed back by vesk_get_options; nothing enforces it.
    uint32_t items_max;
} vesk_options_t;

/// Status codes carried in vesk_status_t.code.
enum {
    VESK_OK = 0,               ///< success
    VESK_NO_KEY = 1,           ///< the key is not in the database
    VESK_ERR_CRITICAL = 2,     ///< the index file is corrupt (a chain loops or leaves the records)
    VESK_ERR_LOGIC = 3,        ///< the call cannot be served (no buckets, a missing argument)
    VESK_ERR_FLUSH = 4,        ///< flushing a stream failed
    VESK_ERR_OPEN_FILE = 5,    ///< one of the three files cannot be opened
    VESK_ERR_READ = 6,         ///< a read failed or came back short
    VESK_ERR_WRITE = 7,        ///< a write failed or came back short
    VESK_ERR_ALLOC = 8,        ///< memory cannot be allocated
    VESK_ERR_SEEK = 9,         ///< positioning a file failed
    VESK_ERR_BUFSIZ = 10,      ///< the caller's value buffer is too small
    VESK_ERR_KEY_SIZE = 11,    ///< key longer than key_size_max
    VESK_ERR_VALUE_SIZE = 12,  ///< value longer than data_size_max
    VESK_ERR_LOCKED = 13,      ///< an exclusive handle holds the database (vesk_open_exclusive)
    VESK_ERR_UNIMPLEMENTED = 100  ///< declared for callers; never issued
};

/// vesk_status_t: the outcome of an operation.
///
/// `desc` is null on success and when vesk_delete finds no key; otherwise it
/// points to a static message that the caller never frees.
typedef struct vesk_status_t {
    uint8_t code;
    const char* desc;
} vesk_status_t;

/// vesk_t: the opaque handle of an open database.
typedef void* vesk_t;

/// vesk_open: opens the existing database whose files start with `path`.
///
/// The options come from the superblock; the handle's name is the superblock's
/// first line. On success stores the handle in `*handle` and returns VESK_OK;
/// on failure leaves `*handle` untouched and leaves nothing open.
vesk_status_t vesk_open(vesk_t* handle, const char* path);

/// Flags of vesk_open_exclusive.
enum {
    VESK_EXCLUSIVE_WAIT = 1  ///< wait while another exclusive handle holds the database
};

/// vesk_open_exclusive: vesk_open for a handle that has the database to itself.
///
/// Takes an advisory lock on the database for the handle's life (an
/// exclusive flock on PATH.db.super, the lock vesk-tool takes, and a lock
/// that vesk_create honours); vesk_close releases it. While it is held, a
/// second exclusive open fails with VESK_ERR_LOCKED ("database is locked by
/// an exclusive handle"), or waits for it with VESK_EXCLUSIVE_WAIT, and
/// vesk_create of the database fails with VESK_ERR_LOCKED, changing no file.
///
/// The handle keeps its caches of the files without looking for other
/// writers, so while it is open nothing else may write, truncate or replace
/// the index or the data file: no handle of vesk_open (those take no lock
/// and are not kept out), no other process or program, and no child that
/// inherited this handle through fork. Reading the files meanwhile is fine;
/// a reader sees each operation of this handle either done or not begun
/// only if it takes turns with it. Other failures are vesk_open's, and
/// VESK_ERR_OPEN_FILE ("cannot lock database") when the lock cannot be had
/// for another reason than its being held.
vesk_status_t vesk_open_exclusive(vesk_t* handle, const char* path, unsigned flags);

/// vesk_create: creates (or empties) the database named `options.db_name`.
///
/// Writes the superblock, an index file of empty bucket slots and an empty
/// data file. The name is copied; the caller keeps its own text. On failure
/// `*handle` is untouched; files already created stay on disk. A database
/// held by an exclusive handle (vesk_open_exclusive) is refused with
/// VESK_ERR_LOCKED before any file is touched.
vesk_status_t vesk_create(vesk_t* handle, vesk_options_t options);

/// vesk_close: closes the three files and frees the handle. A null handle is ignored.
void vesk_close(vesk_t handle);

/// vesk_read: copies the value of `key` and a terminating zero byte into `buf`.
///
/// Returns VESK_NO_KEY ("Key not found") when the key is absent and
/// VESK_ERR_BUFSIZ, with `buf` untouched, when `bufsiz` cannot hold the value
/// and its terminator.
vesk_status_t vesk_read(vesk_t handle, const char* key, void* buf, uint64_t bufsiz);

/// vesk_write: stores `value` under `key`, inserting or replacing.
///
/// A key longer than key_size_max (VESK_ERR_KEY_SIZE) or a value longer than
/// data_size_max (VESK_ERR_VALUE_SIZE) is refused before any file is touched.
/// If an I/O step fails, the key still reads back its old or its new value.
vesk_status_t vesk_write(vesk_t handle, const char* key, const char* value);

/// vesk_delete: removes `key` and its value.
///
/// Returns VESK_NO_KEY with a null `desc` when the key is absent.
vesk_status_t vesk_delete(vesk_t handle, const char* key);

/// vesk_get_options: a copy of the handle's options.
///
/// Its db_name points into the handle and stays valid until vesk_close.
vesk_options_t vesk_get_options(vesk_t handle);

#ifdef __cplusplus
}
#endif

#endif /* VESK_VESK_H */
