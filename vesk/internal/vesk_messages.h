// vesk_messages.h: every message a status of the store carries, named once.
// A status's desc points at one of these static texts; callers compare
// them by content, and so the texts never change. C++ only.
#ifndef VESK_INTERNAL_VESK_MESSAGES_H
#define VESK_INTERNAL_VESK_MESSAGES_H

namespace vesk::internal {

/* ---- Create and open -------------------------------------------------------- */

inline constexpr const char* MSG_NO_MEMORY_DATABASE =
    "failed allocating memory buffer for database";
// Create and open share these texts, and callers compare a status's desc by content, so changing
// any wording breaks those comparisons even when the status code stays the same.
inline constexpr const char* MSG_OPEN_SUPERBLOCK_READ = "cannot open superblock file as read";
// A superblock must parse as a name line followed by four unsigned decimal lines. Text that does
// not parse gets this message; numbers that parse but fall outside their types' ranges get
// MSG_SUPERBLOCK_RANGE instead.
inline constexpr const char* MSG_SUPERBLOCK_PARSE = "read error when parsing superblock";
inline constexpr const char* MSG_SUPERBLOCK_RANGE = "superblock options out of range";
inline constexpr const char* MSG_OPEN_SUPERBLOCK_WRITE = "cannot open superblock file as write";
inline constexpr const char* MSG_WRITE_SUPERBLOCK = "write error when writing superblock";
inline constexpr const char* MSG_OPEN_INDEX = "cannot open index file as readwrite";
// The index file holds the free-list head and every bucket slot, so a failure writing either one
// leaves it without the layout that every record operation reads.
inline constexpr const char* MSG_WRITE_FREE_PTR = "write error when writing freeptr";
inline constexpr const char* MSG_WRITE_BUCKETS = "write error when writing hash buckets";
inline constexpr const char* MSG_OPEN_DATA = "cannot open data file as readwrite";
inline constexpr const char* MSG_NAME_TOO_LONG = "database name too long";
inline constexpr const char* MSG_NAME_INVALID = "invalid database name";
inline constexpr const char* MSG_NO_HANDLE = "no handle to deliver the database into";
// Another handle holds the database exclusively; MSG_LOCK_FAILED is for the case where taking the
// lock itself failed.
inline constexpr const char* MSG_LOCKED = "database is locked by an exclusive handle";
inline constexpr const char* MSG_LOCK_FAILED = "cannot lock database";

/* ---- Every primitive that writes ---------------------------------------------- */

inline constexpr const char* MSG_FLUSH = "fflush failed";

/* ---- Record operations ---------------------------------------------------------- */

inline constexpr const char* MSG_KEY_NOT_FOUND = "Key not found";
// Keys and values are bounded by the key_size_max and data_size_max options that the superblock
// records.
inline constexpr const char* MSG_KEY_SIZE = "key size too large";
inline constexpr const char* MSG_VALUE_SIZE = "value size too large";
inline constexpr const char* MSG_NO_ARGUMENT = "handle or argument missing";
// A database with no hash buckets has no chain for any key to hash into.
inline constexpr const char* MSG_NO_BUCKETS = "database has no hash buckets";
inline constexpr const char* MSG_NO_MEMORY_RECORD =
    "failed allocating memory buffer for index record";
// Chain walks report damage with these two texts. Buckets the key index finds damaged are left to
// the walk (K3), so callers see these same statuses whether or not the index is on.
inline constexpr const char* MSG_CHAIN_OUTSIDE = "index chain points outside the index records";
inline constexpr const char* MSG_CHAIN_LOOPS = "index chain loops";

/* ---- Index file ------------------------------------------------------------------ */

inline constexpr const char* MSG_SEEK_BUCKET = "cannot seek to bucket";
inline constexpr const char* MSG_READ_BUCKET = "cannot read bucket";
inline constexpr const char* MSG_SEEK_PTR = "cannot seek to ptr";
inline constexpr const char* MSG_READ_NEXT_PTR = "cannot read next ptr";
inline constexpr const char* MSG_READ_KEY = "cannot read key";
inline constexpr const char* MSG_READ_VALUE_PTR = "cannot read value ptr";
inline constexpr const char* MSG_READ_VALUE_LENGTH = "cannot read value length";
inline constexpr const char* MSG_WRITE_KEY = "cannot write key part of index";
inline constexpr const char* MSG_SEEK_VALUE_FIELDS = "cannot seek to value part of index";
inline constexpr const char* MSG_WRITE_VALUE_FIELDS = "cannot write to value part of index";
/// Every link-cell write fails with these two, bucket slots and next_ptr included.
inline constexpr const char* MSG_SEEK_HEAD = "cannot seek to head of index file";
inline constexpr const char* MSG_WRITE_HEAD = "cannot write to head of index file";
inline constexpr const char* MSG_SEEK_INDEX_END = "cannot seek to end of index file";
inline constexpr const char* MSG_STRETCH_INDEX = "cannot stretch index file";
inline constexpr const char* MSG_READ_FREE_PTR = "cannot read free ptr";
inline constexpr const char* MSG_WRITE_PTR = "cannot write to ptr";
// A freed record's key field is cleared before the record joins the free list, and a free record
// must have an all-zero key field; this is that clearing write failing.
inline constexpr const char* MSG_CLEAN_KEY = "cannot clean key part of index";
// Slots and records must stay within 32-bit offsets, so growing the index file past that limit is
// refused rather than written.
inline constexpr const char* MSG_INDEX_TOO_LARGE = "index file would grow beyond 32-bit offsets";
// The file ends before the free-list head and all bucket slots, so no slot can be read.
inline constexpr const char* MSG_INDEX_SHORT = "index file shorter than its bucket slots";
// The free list is held to the same bounds as a bucket chain: it must stay inside the record area.
inline constexpr const char* MSG_FREE_LIST_OUTSIDE = "free list points outside the index records";
inline constexpr const char* MSG_NOT_A_RECORD = "not an index record";

/* ---- Data file ------------------------------------------------------------------- */

inline constexpr const char* MSG_BUFFER_TOO_SMALL = "value buffer size too small";
inline constexpr const char* MSG_SEEK_VALUE = "cannot seek to value";
inline constexpr const char* MSG_READ_DATA = "cannot read data";
inline constexpr const char* MSG_WRITE_DATA = "cannot write data";
inline constexpr const char* MSG_SEEK_DATA_HEAD = "cannot seek to head of data file";
inline constexpr const char* MSG_READ_DATA_FILE = "cannot read data file";
inline constexpr const char* MSG_STRETCH_DATA = "cannot stretch data file";
inline constexpr const char* MSG_SEEK_DATA_RECORD = "cannot seek to data record";
// Data bytes outside every live value must be zero, so this is the text for a failed write of zero
// bytes into the data file.
inline constexpr const char* MSG_WRITE_EMPTY_DATA = "cannot write empty data";
inline constexpr const char* MSG_DATA_TOO_LARGE = "data file would grow beyond 32-bit offsets";
// A live record's value must lie inside the data file.
inline constexpr const char* MSG_VALUE_OUTSIDE = "value lies outside the data file";

/* ---- Integrity checker ----------------------------------------------------------- */

inline constexpr const char* MSG_CHECK_INDEX_SEEK = "integrity check: cannot seek in index file";
// The checker never throws; failed reads, seeks and allocations come back as statuses, and these
// texts name the file and the step.
inline constexpr const char* MSG_CHECK_INDEX_READ = "integrity check: cannot read index file";
inline constexpr const char* MSG_CHECK_DATA_SEEK = "integrity check: cannot seek in data file";
inline constexpr const char* MSG_CHECK_DATA_READ = "integrity check: cannot read data file";
inline constexpr const char* MSG_CHECK_NO_MEMORY = "integrity check: out of memory";
inline constexpr const char* MSG_CHECK_OPEN = "integrity check: cannot open database file";

}  // namespace vesk::internal

#endif  // VESK_INTERNAL_VESK_MESSAGES_H
