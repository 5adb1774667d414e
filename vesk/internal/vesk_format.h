// vesk_format.h: the store's file format in one place, for the record
// operations, the integrity checker and the command-line tool alike: the
// file names, the superblock's text, the walk along a chain of index
// records and the scan over the data file's zero runs. C++ only.
//
// The layouts themselves and the invariants (I1) to (I4) are stated in
// vesk_int.h; what is here reads and writes them.
#ifndef VESK_INTERNAL_VESK_FORMAT_H
#define VESK_INTERNAL_VESK_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk_int.h"

namespace vesk::internal {

/* ---- File names --------------------------------------------------------- */

/// The suffixes that make the three file names from a database name.
inline constexpr const char* SUFFIX_SUPERBLOCK = ".db.super";
inline constexpr const char* SUFFIX_INDEX = ".db.index";
inline constexpr const char* SUFFIX_DATA = ".db.data";
/// The longest of them, which decides how long a name the path buffer takes.
inline constexpr size_t SUFFIX_MAX = 9;

/// How open takes the index and data files.
enum class FileAccess {
    read_write,  ///< as vesk_open does
    read_only,   ///< for a reader that must not, or cannot, write
};

/// open_database: vesk_open with the index and data files opened as
/// `access` says; the superblock is always opened for reading only. The
/// statuses are vesk_open's.
vesk_status_t open_database(vesk_t* handle, const char* path, FileAccess access);

/* ---- Superblock ----------------------------------------------------------- */

/// More buckets than this would put the end of the slots past a 32-bit offset.
inline constexpr uint64_t HASH_BUCKETS_MAX = (VESK_OFFSET_MAX - VESK_PTR_SIZE) / VESK_PTR_SIZE;

/// The numbers of a superblock, in the order of its lines after the name.
enum SuperblockNumber : size_t {
    SUPERBLOCK_KEY_SIZE_MAX,
    SUPERBLOCK_DATA_SIZE_MAX,
    SUPERBLOCK_HASH_BUCKETS,
    SUPERBLOCK_ITEMS_MAX,
    SUPERBLOCK_NUMBERS,
};

/// What reading a superblock found, from which each reader draws its own
/// verdict: open reads the numbers as white-space separated words, the
/// integrity checker wants each alone on its line (superblock_lines_valid).
struct SuperblockText {
    /// The first line's bytes, up to NAME_BUFFER_SIZE - 1 of them, terminated.
    char name[VESK_NAME_BUFFER_SIZE] = {};
    size_t name_length = 0;      ///< bytes of the whole first line
    bool name_ended = false;     ///< the first line ends in a line feed
    bool name_has_zero = false;  ///< a zero byte within the first line
    /// Numbers read in full (digits present, within the type's range); the
    /// reading stops at the first that is not.
    size_t numbers_read = 0;
    /// Whether the number that stopped the reading had digits, too many of them.
    bool number_too_large = false;
    uint64_t numbers[SUPERBLOCK_NUMBERS] = {};
    /// Per number: it starts right after a line feed and ends at one.
    bool number_alone_on_line[SUPERBLOCK_NUMBERS] = {};
    bool read_error = false;  ///< the stream's error indicator afterwards
    uint64_t bytes_seen = 0;  ///< bytes read, up to the reader's limit
};

/// read_superblock_text: reads the name line and the four numbers of the
/// superblock behind `fp` into `*text`, and goes on reading (without
/// keeping anything) until `bytes_seen` reaches `size_limit` or the end.
void read_superblock_text(FILE* fp, SuperblockText* text, uint64_t size_limit = 0);

/// How open judges a superblock.
enum class SuperblockVerdict {
    usable,        ///< the options can be taken
    unreadable,    ///< a line is missing, malformed or could not be read
    out_of_range,  ///< a number too large for its option, or too many buckets
};

/// superblock_verdict: open's verdict on what read_superblock_text found.
SuperblockVerdict superblock_verdict(const SuperblockText& text);

/// superblock_lines_valid: whether numbers [0, count) each stand alone on
/// their line, within their types' ranges, as create writes them.
bool superblock_lines_valid(const SuperblockText& text, size_t count);

/// superblock_number_name: the option a superblock number holds ("key_size_max", ...).
const char* superblock_number_name(size_t number);

/// take_superblock_options: the name and options of a usable superblock
/// into `db`, with index_record_size computed from them.
void take_superblock_options(const SuperblockText& text, vesk_int_t* db);

/// write_superblock: the five lines of a new database's superblock; false
/// if the stream's error indicator is set afterwards.
bool write_superblock(FILE* fp, const char* name, const vesk_options_t& options);

/* ---- Chains of index records --------------------------------------------- */

/// Where index records lie in one index file (I1).
struct IndexLayout {
    uint64_t records_start = VESK_PTR_SIZE;  ///< first byte past the bucket slots
    uint32_t record_size = VESK_INDEX_FIXED_SIZE;
    uint32_t key_size_max = 0;
    uint32_t hash_buckets = 0;

    IndexLayout() = default;
    IndexLayout(uint32_t key_size_max, uint32_t hash_buckets);
    explicit IndexLayout(const vesk_int_t* db);

    /// bucket_cell: the offset of bucket slot `bucket`, a link cell.
    static uint64_t bucket_cell(uint64_t bucket) { return VESK_PTR_SIZE * (bucket + 1); }

    /// slots_in: how many bucket slots an index file of `index_size` bytes
    /// holds in full (all of them unless it was cut short).
    uint64_t slots_in(uint64_t index_size) const;
};

/// RecordBytes: one index record as it lies in the file (next_ptr, key
/// field, value pointer, value size), read in place.
struct RecordBytes {
    const unsigned char* bytes;
    uint32_t key_size_max;

    vesk_ptr_t next_ptr() const { return load_u32(bytes); }
    const unsigned char* key_field() const { return bytes + VESK_PTR_SIZE; }
    /// key: the key field up to its first zero byte, or all of it.
    std::string_view key() const;
    vesk_ptr_t value_ptr() const { return load_u32(bytes + VESK_PTR_SIZE + key_size_max); }
    vesk_size_t value_size() const { return load_u32(bytes + 2 * VESK_PTR_SIZE + key_size_max); }
};

/// The link cell at offset 0 starts the free list.
inline constexpr uint64_t FREE_LIST_CELL = 0;

/// What a link of a chain points at, when it is no record of the chain.
enum class ChainFault {
    none,
    outside,     ///< before the record area, or past the end of the file
    misaligned,  ///< inside the record area, off a record boundary
    loops,       ///< a record the chain has already passed
};

/// A size bound that no file reaches: the walk leaves reads past the end of
/// the file to whoever reads the records.
inline constexpr uint64_t NO_SIZE_BOUND = UINT64_MAX;

/// ChainCursor: the walk along one chain (a bucket chain or the free list),
/// one link at a time. It keeps the record it is at and the link cell that
/// points there, and checks every record it is moved to before anything is
/// read there: on a record boundary inside the record area (and, given the
/// file's size, wholly inside the file), and not met before on this chain.
///
/// The loop guard costs no memory and no reads: the record is compared with
/// one saved at steps 1, 2, 4, 8, ...; once the saved record lies on a loop
/// and the stride exceeds the loop's length, the walk meets it again. A
/// chain is therefore walked to its end or to its fault in at most about
/// three times as many steps as it has distinct records.
class ChainCursor {
public:
    /// An ended chain.
    ChainCursor() = default;
    /// A chain whose first link cell, at `cell`, holds `first`.
    ChainCursor(const IndexLayout& layout, uint64_t cell, vesk_ptr_t first,
                uint64_t index_size = NO_SIZE_BOUND);

    /// follow: moves on to `next`, the next_ptr of the current record.
    void follow(vesk_ptr_t next);

    /// ended: the chain has no more records (the current link is 0).
    bool ended() const { return ptr_ == 0; }
    /// The current record (0 at the end) and the link cell that holds it.
    vesk_ptr_t ptr() const { return ptr_; }
    uint64_t cell() const { return cell_; }
    /// fault: what is wrong with the current record, if anything; nothing
    /// may be read there unless it is ChainFault::none.
    ChainFault fault() const { return fault_; }

private:
    void check();

    IndexLayout layout_;
    uint64_t index_size_ = NO_SIZE_BOUND;
    uint64_t cell_ = 0;
    vesk_ptr_t ptr_ = 0;
    ChainFault fault_ = ChainFault::none;
    vesk_ptr_t saved_ = 0;
    uint64_t stride_ = 1;
    uint64_t steps_ = 0;
};

/// chain_fault_status: the status a record operation returns for a fault.
vesk_status_t chain_fault_status(ChainFault fault);

/// Where a lookup along a key's chain ended.
struct ChainPlace {
    vesk_ptr_t ptr = 0;  ///< the record that holds the key, 0 when the key is absent
    /// The link cell that points at `ptr`; for an absent key, the chain's
    /// last link cell (where a new record would be linked).
    uint64_t cell = 0;
};

/// find_in_chain: looks `key` up in the chain of its bucket, a ChainCursor
/// step at a time, reading each record into `*record`, which holds the
/// key's record when it is found. A chain fault or a failed read is the
/// status (chain_fault_status, the record primitives' messages).
vesk_status_t find_in_chain(vesk_int_t* db, const char* key, vesk_index_t* record,
                            ChainPlace* place);

/* ---- Walking the whole index file --------------------------------------- */

/// The chain id of the free list; bucket chains are numbered by their bucket.
inline constexpr uint32_t FREE_LIST_CHAIN = UINT32_MAX;

/// One step of an IndexWalk: a record reached, or the fault that ended a chain.
struct WalkStep {
    enum Kind {
        RECORD,      ///< a record, read: `record` holds its bytes
        OUTSIDE,     ///< the link points before the record area or past the file
        MISALIGNED,  ///< the link points off a record boundary
        LOOPS,       ///< the link leads back to a record of the same chain
        SHARED,      ///< the link leads to a record another chain reached first
    };
    Kind kind = RECORD;
    uint32_t chain = 0;        ///< a bucket, or FREE_LIST_CHAIN
    uint64_t cell = 0;         ///< the link cell that led here
    vesk_ptr_t ptr = 0;        ///< the record
    uint32_t first_chain = 0;  ///< SHARED: the chain that reached the record first
    /// RECORD in a bucket chain: the record that holds the same key and was
    /// reached earlier, or 0 when the key is met for the first time.
    vesk_ptr_t same_key_record = 0;
    RecordBytes record{nullptr, 0};
};

/// The messages of the statuses a walk or a scan fails with.
struct ReadMessages {
    const char* seek;  ///< the file cannot be positioned
    const char* read;  ///< it cannot be read where the walk or scan needs it
};

/// IndexWalk: every chain of an index file, bucket 0 first, the free list
/// last, each walked by a ChainCursor bounded by the file's size. A fault
/// ends its chain and the walk goes on with the next. Besides each chain's
/// own guard, the walk notes which chain reached each record, so that a
/// record reached from two chains (cross-linked chains) is met once as
/// RECORD and then as SHARED; and in the bucket chains it notes each key, so
/// that a key met twice is told. It reads through `read_at` and writes
/// nothing; its memory grows with the records and keys it meets (it throws
/// std::bad_alloc when there is none, which its users catch).
class IndexWalk {
public:
    /// A walk over the file behind `index`, `index_size` bytes long, whose
    /// first `slots` bucket slots are read (IndexLayout::slots_in).
    IndexWalk(FILE* index, const IndexLayout& layout, uint64_t index_size, uint64_t slots,
              ReadMessages messages);

    /// next: the next step into `*step`; false at the end of the free list
    /// or when the file cannot be read (then status() says so).
    bool next(WalkStep* step);

    vesk_status_t status() const { return status_; }
    /// How many distinct records the walk has reached so far.
    uint64_t records_reached() const { return owner_.size(); }

    /// problem_text: a fault step, or a RECORD step with a key met before,
    /// in words that name the chains, links and records involved.
    std::string problem_text(const WalkStep& step) const;

private:
    bool fail(uint8_t code, const char* message);
    bool start_next_chain();
    bool read_slots(uint64_t first);

    FILE* index_;
    IndexLayout layout_;
    uint64_t index_size_;
    uint64_t slots_;
    ReadMessages messages_;
    vesk_status_t status_;

    std::vector<unsigned char> slot_block_;
    uint64_t slot_block_first_ = 0;
    uint64_t slot_block_count_ = 0;
    uint64_t next_bucket_ = 0;
    bool free_list_started_ = false;

    uint32_t chain_ = 0;
    bool in_chain_ = false;
    bool follow_pending_ = false;
    ChainCursor cursor_;
    std::vector<unsigned char> record_;
    std::unordered_map<vesk_ptr_t, uint32_t> owner_;    // record -> chain that reached it first
    std::unordered_map<std::string, vesk_ptr_t> keys_;  // key -> its first record
};

/* ---- Free space of the data file ---------------------------------------- */

/// scan_zero_runs: calls `visit(start, end)` for each zero run (maximal run
/// of zero bytes, the data file's free space by (I3)) of the first `size`
/// bytes of the file behind `fp`, in file order, until `visit` returns
/// false. Reads the file through the caller's `block` of `block_size`
/// bytes; a failed or short read is a status.
template <typename Visit>
vesk_status_t scan_zero_runs(FILE* fp, uint64_t size, ReadMessages messages, unsigned char* block,
                             size_t block_size, Visit&& visit) {
    bool in_run = false;
    uint64_t run_start = 0;
    for (uint64_t base = 0; base < size;) {
        const size_t length =
            size - base < block_size ? static_cast<size_t>(size - base) : block_size;
        ReadOutcome read = read_at(fp, base, block, length);
        if (!read.positioned) return vesk_status(VESK_ERR_SEEK, messages.seek);
        if (read.got != length) return vesk_status(VESK_ERR_READ, messages.read);
        // Loop invariant: every run that ended before base + i has been
        // visited; in_run says whether base + i lies inside a run that
        // began at run_start.
        for (size_t i = 0; i < length;) {
            if (!in_run) {
                i = first_zero_byte(block, i, length);
                if (i == length) break;
                in_run = true;
                run_start = base + i;
            }
            i = first_nonzero_byte(block, i, length);
            if (i == length) break;
            in_run = false;
            if (!visit(run_start, base + i)) return ok();
        }
        base += length;
    }
    if (in_run) visit(run_start, size);
    return ok();
}

/// The block size that the store's own scans of the data file read in.
inline constexpr size_t SCAN_BLOCK_SIZE = 64 * 1024;

/// chain_name: "bucket N" or "the free list", as problem texts name a chain.
std::string chain_name(uint32_t chain);

/// key_text: a key as problem texts quote it: control and high bytes as
/// \xNN, in double quotes.
std::string key_text(std::string_view key);

}  // namespace vesk::internal

#endif  // VESK_INTERNAL_VESK_FORMAT_H
