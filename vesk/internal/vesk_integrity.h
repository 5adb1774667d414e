// vesk_integrity.h: verifies a database's three files against the store's
// file invariants and reports every violation it finds as a list of
// problems. Part of the store's internal layer (C++ only): the crash and
// fault tests use it after every interrupted operation, and a command-line
// tool can run it on a database at rest.
//
// What is verified:
//  - the superblock parses: a name line and four unsigned decimal lines
//    within their types' ranges (path form only);
//  - the index file holds the free-list head and every bucket slot, and the
//    slots and records stay within 32-bit offsets;
//  - every bucket chain and the free list stay inside the record area, start
//    on record boundaries and never loop; no record is reached twice (from
//    two chains, or twice from one);
//  - every live record sits in the chain of its key's bucket, its key is
//    unique, its key field is zero after the key, and its value lies inside
//    the data file; every free record has an all-zero key field;
//  - live values are non-zero bytes of their recorded length and never
//    overlap; every byte of the data file outside them is zero.
//
// Problems come in two kinds. A corruption breaks an invariant that later
// operations rely on: a loop, a shared record, a value that holds zero bytes
// and could be handed out again. A leak is space that belongs to nothing (an
// index record in no chain, non-zero bytes that no record points at): an
// operation interrupted by a crash or a failed write can leave it, and later
// operations never hand it out and never read it.
//
// The checker reads through the streams it is given and writes nothing. It
// allocates memory in proportion to the number of records and never throws:
// a failed read or allocation comes back as a status.
#ifndef VESK_INTERNAL_VESK_INTEGRITY_H
#define VESK_INTERNAL_VESK_INTEGRITY_H

#include <cstdint>
#include <string>
#include <vector>

#include "vesk_int.h"

/// What a problem found by the checker means for later operations.
enum vesk_problem_kind_t {
    /// Lost space: never handed out again, never read. Harmless but wasted.
    VESK_PROBLEM_LEAK,
    /// A broken invariant: later reads, writes or deletes may go wrong.
    VESK_PROBLEM_CORRUPT,
};

/// One problem: its kind and a sentence that names the offsets involved.
struct vesk_problem_t {
    vesk_problem_kind_t kind;
    std::string text;
};

/// One live record found in a bucket chain.
struct vesk_live_record_t {
    std::string key;
    vesk_ptr_t record;       ///< offset of the record in the index file
    vesk_ptr_t value_ptr;    ///< offset of the value in the data file
    vesk_size_t value_size;  ///< the value's recorded length
};

/// The checker's findings.
struct vesk_integrity_report_t {
    std::vector<vesk_problem_t> problems;
    std::vector<vesk_live_record_t> live;  ///< in bucket order, then chain order
    uint64_t free_records = 0;             ///< records reached through the free list
    uint64_t leaked_index_bytes = 0;       ///< record-area bytes in no chain
    uint64_t leaked_data_bytes = 0;        ///< non-zero data bytes outside every live value

    /// corrupt: whether any problem is a corruption.
    bool corrupt() const;
    /// summary: every problem, one per line, each prefixed by its kind.
    std::string summary() const;
};

/// vesk_check_integrity: verifies the index and data files of an open
/// database against the options in `db` (the superblock is not re-read).
///
/// Returns VESK_OK when the files could be read to the end, whatever was
/// found; the findings are in `*report`, which is cleared first. Returns
/// VESK_ERR_READ or VESK_ERR_SEEK when a file cannot be read, VESK_ERR_ALLOC
/// when memory runs out; `*report` then holds what was found so far.
vesk_status_t vesk_check_integrity(vesk_int_t* db, vesk_integrity_report_t* report) noexcept;

/// vesk_check_integrity_path: verifies the database whose files start with
/// `path`: parses its superblock, then checks the index and data files as
/// vesk_check_integrity does. The files are opened read-only and closed
/// again. A superblock that does not parse is a corruption in `*report`
/// (the other files are then not checked); a file that cannot be opened is
/// VESK_ERR_OPEN_FILE.
vesk_status_t vesk_check_integrity_path(const char* path, vesk_integrity_report_t* report) noexcept;

#endif  // VESK_INTERNAL_VESK_INTEGRITY_H
