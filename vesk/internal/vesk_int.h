/* vesk_int.h: the store's internal record and its file primitives.
 *
 * Included only by the store itself and by its internal checks, which build a
 * vesk_int_t by hand (three streams, options, record size) and call the index
 * and data primitives on it directly. Compiles as C and as C++.
 *
 * File invariants that every primitive maintains and the record operations
 * lean on:
 *
 *  (I1) Index file: offset 0 holds the free-list head, offsets 4 .. 4*B hold
 *       the B bucket slots, and index records of R = key_size_max + 12 bytes
 *       follow from 4 + 4*B in the order they were appended. The file never
 *       shrinks. Pointer 0 means "no record": offset 0 never starts one.
 *  (I2) Every index record is exactly one of: live (in the chain of its key's
 *       bucket), free (on the free list, key field all zero) or fresh (just
 *       appended, every byte zero).
 *  (I3) Data file: every byte that belongs to no live value is zero, and
 *       value bytes are never zero. Zero runs are therefore the free space,
 *       and no other bookkeeping exists.
 *  (I4) Both files stay addressable by 32-bit offsets.
 *
 * All integers on disk are unsigned 32-bit little-endian.
 *
 * The three FILE streams are plain fields so that a test may replace one
 * with a stream of its own (for instance one from fopencookie that fails on
 * demand). A stream without a file descriptor is served through the stream
 * itself; one with a descriptor may be read with pread, which sees the same
 * bytes because every writing primitive flushes before it returns.
 *
 * A handle made by create or open also has a fast path (vesk_fast.cpp): an
 * index of its keys, which finds a key's record without walking its chain,
 * and a summary of the data file's zero runs, which finds the first fit
 * without scanning from the start. Both are used only while the handle's
 * change watch vouches that nobody else has written the files (what that
 * assumes is stated once, in vesk_change_watch.h), and what they answer is
 * still read back from the files before it is used (see (K1) to (K4) in
 * vesk_key_index.h and (S1) to (S4) in vesk_fast.cpp). Both read the files
 * with pread, never through a mapping that another process could cut
 * short. A record built by hand has no fast path and is served by the
 * streams alone; so is a handle whose stream was replaced by one over
 * another descriptor (the watch no longer vouches for it).
 */
#ifndef VESK_INTERNAL_VESK_INT_H
#define VESK_INTERNAL_VESK_INT_H

#include <stdint.h>
#include <stdio.h>

#include "vesk.h"

#ifdef __cplusplus
extern "C" {
#endif

/// A value length in bytes.
typedef uint32_t vesk_size_t;
/// A byte offset into the index file or the data file.
typedef uint32_t vesk_ptr_t;

/// Widths on disk.
enum {
    VESK_PTR_SIZE = 4,     ///< bytes of a stored pointer
    VESK_DATALEN_SIZE = 4  ///< bytes of a stored value length
};

/// vesk_int_t: the record behind a vesk_t handle.
///
/// Owns its name buffer (VESK_NAME_BUFFER_SIZE bytes) and its three streams;
/// a stream field is null until its file is open.
typedef struct vesk_int_t {
    char* db_name;
    FILE* fp_superblock;
    FILE* fp_index;
    FILE* fp_data;
    vesk_options_t options;      ///< options.db_name points at db_name
    uint32_t index_record_size;  ///< key_size_max + 12
    /// Mappings and free-space summary; null (the stream path only) unless
    /// the record was made by create or open. Owned; released by vesk_free.
    struct vesk_fast_path_t* fast_path;
} vesk_int_t;

/* vesk_index_t ends in a flexible array; C++ accepts it as an extension. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
/// vesk_index_t: one index record in memory.
///
/// A buffer for it has room for the three fields and key_size_max + 1 key
/// bytes. On disk the order is next_ptr, key, value_ptr, value_size.
typedef struct vesk_index_t {
    vesk_ptr_t next_ptr;
    vesk_ptr_t value_ptr;
    vesk_size_t value_size;
    char key[];
} vesk_index_t;
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/// Size of the name buffer: 255 name bytes and a terminator.
#define VESK_NAME_BUFFER_SIZE 256
/// Size of the shared path buffer, suffix and terminator included.
#define VESK_PATH_BUFFER_SIZE 4096
/// Bytes of an index record besides its key: next_ptr, value_ptr, value_size.
#define VESK_INDEX_FIXED_SIZE 12
/// The largest offset either file may reach.
#define VESK_OFFSET_MAX UINT32_MAX

/// vesk_status: pairs a code with its static message.
vesk_status_t vesk_status(uint8_t code, const char* desc);

/// vesk_alloc: a new record with its name buffer and no streams, or null without memory.
vesk_int_t* vesk_alloc(void);
/// vesk_free: closes the streams that are open (superblock, index, data) and frees the record.
void vesk_free(vesk_int_t* db);

/* ---- Index file ------------------------------------------------------- */

/// vesk_hash: sum over the key's bytes of (signed byte value) * (its index), mod 2^32.
uint32_t vesk_hash(const char* key);

/// vesk_read_bucket: reads bucket slot `bucket` into `*ptr`.
vesk_status_t vesk_read_bucket(vesk_int_t* db, uint32_t bucket, vesk_ptr_t* ptr);

/// vesk_read_index: reads the whole record at `idxptr`; the key is terminated
/// at or before index key_size_max.
vesk_status_t vesk_read_index(vesk_int_t* db, vesk_ptr_t idxptr, vesk_index_t* index);

/// vesk_write_index: writes key, value pointer and value size of the record at
/// `idxptr`; its next_ptr and the key field past the key are left alone. The
/// key must not be longer than key_size_max.
vesk_status_t vesk_write_index(vesk_int_t* db, vesk_ptr_t idxptr, const char* keybuf,
                               vesk_ptr_t valptr, vesk_size_t valsize);

/// vesk_read_nextptr: reads the link cell at offset `idxptr`.
vesk_status_t vesk_read_nextptr(vesk_int_t* db, vesk_ptr_t idxptr, vesk_ptr_t* nextptr);

/// vesk_write_nextptr: writes `nextptr` into the link cell at offset `ptr`
/// (the free-list head, a bucket slot or a record's next_ptr).
vesk_status_t vesk_write_nextptr(vesk_int_t* db, vesk_ptr_t ptr, vesk_ptr_t nextptr);

/// vesk_stretch_index_file: appends one fresh (all-zero) record; `*ptr` is the
/// old end of the file, set before anything is written.
vesk_status_t vesk_stretch_index_file(vesk_int_t* db, vesk_ptr_t* ptr);

/// vesk_index_alloc: takes the most recently freed record, or appends one.
/// The record handed out has next_ptr 0 and an all-zero key field.
vesk_status_t vesk_index_alloc(vesk_int_t* db, vesk_ptr_t* ptr);

/// vesk_index_free: pushes the record at `ptr` on the free list and clears its
/// key; its value fields keep their last values.
vesk_status_t vesk_index_free(vesk_int_t* db, vesk_ptr_t ptr);

/// vesk_index_size: the index file's size; `handle` designates a vesk_int_t.
uint64_t vesk_index_size(vesk_t* handle);

/* ---- Data file -------------------------------------------------------- */

/// vesk_read_data: copies `valsize` bytes at `valptr` into `valbuf` and
/// terminates them; VESK_ERR_BUFSIZ (buffer untouched) if `bufsiz` < valsize + 1.
vesk_status_t vesk_read_data(vesk_int_t* db, vesk_ptr_t valptr, vesk_size_t valsize, void* valbuf,
                             vesk_size_t bufsiz);

/// vesk_write_data: writes the `valsize` bytes of `valbuf` at `valptr`.
vesk_status_t vesk_write_data(vesk_int_t* db, vesk_ptr_t valptr, const void* valbuf,
                              vesk_size_t valsize);

/// vesk_data_alloc: first fit over the zero runs of the data file.
///
/// A run followed by a value fits if it is at least valsize + 2 bytes long, a
/// run that ends the file if it is at least valsize + 3; the value then goes two
/// bytes into the run. Without a fitting run the file grows by valsize zero
/// bytes and `*ptr` is its old end. Nothing is marked: the caller claims the
/// space by writing the value before the next allocation.
vesk_status_t vesk_data_alloc(vesk_int_t* db, vesk_size_t valsize, vesk_ptr_t* ptr);

/// vesk_data_free: overwrites `valsize` bytes at `valptr` with zero bytes.
vesk_status_t vesk_data_free(vesk_int_t* db, vesk_ptr_t valptr, vesk_size_t valsize);

/// vesk_data_size: the data file's size; `handle` designates a vesk_int_t.
uint64_t vesk_data_size(vesk_t* handle);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "vesk_messages.h"

/* Helpers shared by the store's own source files. */
namespace vesk::internal {

/// The success status, as every primitive returns it.
inline vesk_status_t ok() {
    return vesk_status(VESK_OK, nullptr);
}

/// The first byte past the bucket slots: where index records begin.
inline uint64_t records_start(const vesk_int_t* db) {
    return VESK_PTR_SIZE + uint64_t{VESK_PTR_SIZE} * db->options.hash_buckets;
}

/// Whether `ptr` is where an index record can start (I1).
inline bool is_record_offset(const vesk_int_t* db, uint64_t ptr) {
    uint64_t start = records_start(db);
    return ptr >= start && db->index_record_size != 0 && (ptr - start) % db->index_record_size == 0;
}

inline void store_u32(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

inline uint32_t load_u32(const unsigned char* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

/// first_zero_byte: index of the first zero byte in bytes[from, size), or size.
inline size_t first_zero_byte(const unsigned char* bytes, size_t from, size_t size) {
    const void* zero = from < size ? memchr(bytes + from, 0, size - from) : nullptr;
    return zero == nullptr ? size
                           : static_cast<size_t>(static_cast<const unsigned char*>(zero) - bytes);
}

/// first_nonzero_byte: index of the first non-zero byte in bytes[from, size), or size.
inline size_t first_nonzero_byte(const unsigned char* bytes, size_t from, size_t size) {
    size_t i = from;
    for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, bytes + i, sizeof word);
        if (word != 0) break;
    }
    while (i < size && bytes[i] == 0) ++i;
    return i;
}

/// direct_descriptor: the descriptor behind `fp` if the file can be read and
/// written directly without going around bytes the stream still holds for
/// output (a real file, nothing pending); -1 otherwise.
int direct_descriptor(FILE* fp);

/// Result of read_at: whether the stream could be positioned and how many
/// bytes arrived (fewer than asked for at end of file or on an error).
struct ReadOutcome {
    bool positioned;
    size_t got;
};

/// read_at: reads up to `size` bytes at `offset` from the file behind `fp`.
///
/// A stream with a descriptor and no pending output is read with pread, which
/// leaves the stream alone; any other stream is positioned and read itself.
ReadOutcome read_at(FILE* fp, uint64_t offset, void* buf, size_t size);

/// Result of write_at: positioning failed, the bytes or the zeros after them
/// fell short, or all went out.
enum class WriteOutcome { seek_failed, short_write, short_zeros, written };

/// write_at: writes `size` bytes of `buf` and then `zeros` zero bytes at `offset`.
///
/// A stream with a descriptor and no pending output is written with pwrite,
/// straight to the file; any other stream is positioned and written through
/// its buffer (the caller's flush sends it on). Either way the bytes land in
/// the order given, and the stream's buffer never holds file contents that a
/// direct write could make stale, because the store never reads such a
/// stream through its buffer.
WriteOutcome write_at(FILE* fp, uint64_t offset, const void* buf, size_t size, uint64_t zeros);

/// outcome_status: the status for a write_at outcome, given the messages of
/// the two ways it can fail (a short write of the zeros counts as a short
/// write).
vesk_status_t outcome_status(WriteOutcome outcome, const char* seek_message,
                             const char* write_message);

/// file_size: the size of the file behind `fp`; false if it cannot be told.
/// Leaves a stream with a descriptor where it was.
bool file_size(FILE* fp, uint64_t* size);

/// seek_to: positions `fp` at `offset`; false on failure.
bool seek_to(FILE* fp, uint64_t offset);

/// seek_to_end: positions `fp` at its end and reports the position there.
bool seek_to_end(FILE* fp, uint64_t* size);

/// write_all: one buffered write of `size` bytes; false if any is not taken.
bool write_all(FILE* fp, const void* buf, size_t size);

/// write_zeros: `count` zero bytes, written in blocks.
bool write_zeros(FILE* fp, uint64_t count);

/// How a write to the data file keeps the summary current.
struct DataWriteMode {
    /// The write is not known to follow a check of the summary in the same
    /// operation. Either way, a write outside a record operation looks at
    /// the change watch first, and one inside relies on the look at the
    /// operation's start.
    bool check_before = true;
    /// Apply the write to the summary afterwards; a caller whose next step
    /// in the same operation writes the data file again may leave it to
    /// that step. Until it is applied, the summary is not used.
    bool stamp_after = true;
};

/// A write on its own: the summary is brought up to date after it.
inline constexpr DataWriteMode WRITE_ALONE{true, true};
/// A write after the operation has checked the summary (by allocating, for
/// instance); it brings the summary up to date.
inline constexpr DataWriteMode WRITE_CHECKED{false, true};
/// A write after the operation has checked the summary, followed by another
/// data write of the same operation, which brings the summary up to date.
inline constexpr DataWriteMode WRITE_CHECKED_UNSTAMPED{false, false};

/// alloc_data: vesk_data_alloc that also reports the file's size afterwards.
/// An extension of the file is written as `extension` says, except that it
/// is never checked first: the allocation has just checked the summary.
vesk_status_t alloc_data(vesk_int_t* db, vesk_size_t valsize, vesk_ptr_t* ptr, uint64_t* file_end,
                         DataWriteMode extension = WRITE_CHECKED);

/// place_data: where alloc_data would put a value of `valsize` bytes, and
/// the file's size once it is written there, without growing the file for
/// a value at its end (`*at_end`): the value's own write does that. The
/// bytes written then are those of the stretch and the value's write.
vesk_status_t place_data(vesk_int_t* db, vesk_size_t valsize, vesk_ptr_t* ptr,
                         uint64_t* file_end_after, bool* at_end = nullptr);

/// write_data: vesk_write_data with the summary kept as `mode` says.
vesk_status_t write_data(vesk_int_t* db, vesk_ptr_t valptr, const void* valbuf, vesk_size_t valsize,
                         const DataWriteMode& mode);

/// free_data: vesk_data_free for a caller that knows the file's size.
vesk_status_t free_data(vesk_int_t* db, vesk_ptr_t valptr, vesk_size_t valsize, uint64_t file_end,
                        const DataWriteMode& mode);

/* ---- Fast path (vesk_fast.cpp) ---------------------------------------- */

/// fast_path_create: the fast-path state of a new handle; null without memory
/// (the handle is then served by its streams alone).
vesk_fast_path_t* fast_path_create();
/// fast_path_destroy: frees the state; null is fine.
void fast_path_destroy(vesk_fast_path_t* fast);
/// fast_path_trust_alone: the handle holds the database exclusively, and
/// keeps its caches without looking for other writers; null is fine.
void fast_path_trust_alone(vesk_fast_path_t* fast);

/// Answer of find_data_run.
enum class RunSearch {
    not_served,  // the fast path cannot answer: scan the file
    found,       // *run_start is the first fitting zero run
    no_fit,      // no zero run fits: the value goes at *file_end
};

/// find_data_run: the first zero run that a value needing `need` bytes
/// (valsize + 2) fits, from the summary, checked against the file.
RunSearch find_data_run(vesk_int_t* db, uint64_t need, uint64_t* run_start, uint64_t* file_end);

/// data_write_starting: called before the handle writes the data file
/// (outside a record operation, it looks at the change watch first).
void data_write_starting(vesk_int_t* db, DataWriteMode mode);
/// data_write_done: called after the handle wrote bytes [offset, offset +
/// length) of the data file, successfully or not: `bytes`, or zero bytes
/// when `bytes` is null.
void data_write_done(vesk_int_t* db, uint64_t offset, uint64_t length, bool written,
                     DataWriteMode mode, const void* bytes = nullptr);

/// summary_bytes: heap memory the summary holds (for tests).
size_t summary_bytes(const vesk_int_t* db);

/// write_value_fields: the value pointer and size of the record at `idxptr`,
/// as vesk_write_index writes them, for a record that keeps its key.
vesk_status_t write_value_fields(vesk_int_t* db, vesk_ptr_t idxptr, vesk_ptr_t valptr,
                                 vesk_size_t valsize);

/// stretch_index_at: vesk_stretch_index_file for a caller that knows the
/// file's size `end` as of the current operation.
vesk_status_t stretch_index_at(vesk_int_t* db, uint64_t end, vesk_ptr_t* ptr);

/// write_clear_record: the whole record at `idxptr` in one write (a zero
/// next_ptr, the key, zeros after it, the value fields), for a record taken
/// in the current operation whose key field is known to be all zero: the
/// same bytes as clearing its link and vesk_write_index.
vesk_status_t write_clear_record(vesk_int_t* db, vesk_ptr_t idxptr, const char* keybuf,
                                 vesk_ptr_t valptr, vesk_size_t valsize);

/// What pop_free_record learnt of the record it took.
struct FreeRecord {
    vesk_ptr_t next_head = 0;  // the free list's head now
    bool key_clear = false;    // the record's key field is all zero
};

/// pop_free_record: vesk_index_alloc's taking of the free list's head
/// record `head` (known to the caller), except that the record's next_ptr
/// is left for the caller to clear.
vesk_status_t pop_free_record(vesk_int_t* db, vesk_ptr_t head, FreeRecord* taken);

/// push_free_record: vesk_index_free for a caller that knows the free
/// list's head `head`.
vesk_status_t push_free_record(vesk_int_t* db, vesk_ptr_t ptr, vesk_ptr_t head);

/// checked_data_size: through the fast path, the data file's size, with the
/// summary checked against the file at the same time (a following write may
/// skip its own check). False without a fast path.
bool checked_data_size(vesk_int_t* db, uint64_t* size);

/// ScratchRecord: a vesk_index_t buffer with room for key_size_max + 1 key
/// bytes; on the stack for ordinary key sizes, on the heap beyond them.
class ScratchRecord {
public:
    explicit ScratchRecord(uint32_t key_size_max);
    ~ScratchRecord();
    ScratchRecord(const ScratchRecord&) = delete;
    ScratchRecord& operator=(const ScratchRecord&) = delete;

    /// The record buffer, or null when the heap had no room for it.
    vesk_index_t* get() const { return record_; }

private:
    static constexpr size_t INLINE_KEY_BYTES = 512;
    alignas(vesk_index_t) unsigned char inline_[sizeof(vesk_index_t) + INLINE_KEY_BYTES];
    unsigned char* heap_ = nullptr;
    vesk_index_t* record_ = nullptr;
};

}  // namespace vesk::internal
#endif /* __cplusplus */

#endif /* VESK_INTERNAL_VESK_INT_H */
