// database.h: how the tool opens a database and reads its files.
//
// Writing commands go through the store's public operations only, on an
// exclusive handle that keeps other writers out while they run. Reading
// commands that must see the files' structure (list, dump, stats) walk the
// bucket chains with the store's internal record primitives and read the
// files directly; they never write.
#ifndef VESK_TOOLS_DATABASE_H
#define VESK_TOOLS_DATABASE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vesk.h"
#include "vesk_format.h"
#include "vesk_int.h"

namespace vesk::tool {

/// The three files of a database, by the suffixes that follow its name.
inline constexpr const char* DATABASE_SUFFIXES[] = {
    vesk::internal::SUFFIX_SUPERBLOCK, vesk::internal::SUFFIX_INDEX, vesk::internal::SUFFIX_DATA};

/// What a command does with the database.
enum class Access {
    READ,        ///< reads only: a database whose files cannot be written still opens
    READ_WRITE,  ///< writes: the store's own open, under a lock the caller holds
    EXCLUSIVE,   ///< writes: the store's exclusive open, which holds the lock itself
};

/// An open database; closes it when it goes.
class Database {
public:
    Database() = default;
    ~Database() { close(); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// open: opens the database `name`. With Access::READ a database whose
    /// index or data file cannot be opened for writing is opened for reading
    /// only. Returns the message to report when it does not open (a file
    /// that is missing or cannot be opened named with the system's reason,
    /// a file that is no regular file, the store's message otherwise); empty
    /// on success. With Access::EXCLUSIVE a database that another process
    /// holds is "in use by another process", or, with `wait`, waited for
    /// (on a terminal a line says so).
    std::string open(const std::string& name, Access access, bool wait = false);

    /// close: closes the database, if open.
    void close();

    vesk_t handle() const { return db_; }
    vesk_int_t* internal() const { return db_; }
    const vesk_options_t& options() const { return db_->options; }

private:
    vesk_int_t* db_ = nullptr;
};

/// Whether a ChainWalker goes on through the free list after the live records.
enum class FreeList {
    SKIP,   ///< the bucket chains only
    COUNT,  ///< then the free list, counted in free_records()
};

/// ChainWalker: visits every live record in bucket order, then in chain
/// order within a bucket (the order in which the bucket's keys were added),
/// through the store's one walk over the index file.
///
/// It stops at the first damage it meets, so that no listing, dump or count
/// is made from a damaged database as if it were sound: a chain that loops,
/// a link outside the index records or off a record boundary, a record
/// reached from two chains (cross-linked chains), a key met twice, a value
/// that reaches past the data file, an index file cut short in its bucket
/// slots. failure() then names the damage and points at the check command.
class ChainWalker {
public:
    explicit ChainWalker(vesk_int_t* db, FreeList free_list = FreeList::SKIP);

    /// next: moves to the next live record; false at the end, on damage or
    /// on a failed read (then failed() is true).
    bool next();

    bool failed() const { return !problem_.empty() || status_.code != VESK_OK; }
    /// failure: for a walk that failed on the database `name`, what went
    /// wrong, as the message to report; empty otherwise.
    std::string failure(const std::string& name) const;

    uint32_t bucket() const { return bucket_; }
    vesk_ptr_t record_offset() const { return ptr_; }
    const vesk_index_t& record() const { return *record_.get(); }
    /// How many index records the file has room for (live, free or lost).
    uint64_t record_count() const { return record_count_; }
    /// Records met on the free list (with FreeList::COUNT, once next() is false).
    uint64_t free_records() const { return free_records_; }

private:
    bool damaged(std::string problem);

    FreeList free_list_;
    vesk::internal::ScratchRecord record_;
    std::optional<vesk::internal::IndexWalk> walk_;
    uint64_t record_count_ = 0;
    uint64_t data_bytes_ = 0;
    uint64_t free_records_ = 0;
    uint32_t bucket_ = 0;
    vesk_ptr_t ptr_ = 0;
    vesk_status_t status_{VESK_OK, nullptr};
    std::string problem_;
};

/// Whether irregular_file looks at a symbolic link or at what it points to.
enum class Links {
    FOLLOW,  ///< the file a link leads to: reading and writing go through links
    REFUSE,  ///< the link itself, which is refused: create would empty its target
};

/// irregular_file: the first of the database `name`'s files that is there
/// but is no regular file (a directory, a FIFO, a device; with
/// Links::REFUSE a symbolic link too, dangling or not), named with what it
/// is; the store would read such a file as if it held the database, wait
/// on it for ever, or (create) empty the file a link leads to. Empty when
/// there is none.
std::string irregular_file(const std::string& name, Links links = Links::FOLLOW);

/// open_failure: the message for a status of the store that says one of the
/// database `name`'s files did not open: the file and the system's reason
/// ("cannot open db.db.super: No such file or directory"). `writing` says
/// whether the index and data files were opened for writing too. Other
/// statuses keep the store's message.
std::string open_failure(const std::string& name, const vesk_status_t& status, bool writing);

/// check_open_failure: as open_failure, for the integrity checker's failure
/// to open the database's files, which opens all three for reading.
std::string check_open_failure(const std::string& name, const vesk_status_t& status);

/// create_failure: as open_failure, for a status of the store's create.
std::string create_failure(const std::string& name, const vesk_status_t& status);

/// value_failure: for a read of the value of `key` that failed with
/// `status`, what is wrong: a value the record places past the data file's
/// end, or longer than the database allows, is damage, named with the
/// record's offset and length and pointing at the check command; other
/// failures keep the store's message.
std::string value_failure(vesk_int_t* db, const std::string& name, const std::string& key,
                          const vesk_status_t& status);

/// damage_message: the message for damage `problem` found in the database
/// `name`: what it is, and the command that lists every problem.
std::string damage_message(const std::string& name, const std::string& problem);

/// read_dump_value: the value of `record` into `*value`, as a dump may hold
/// it: one that load takes back into a database with the same options.
/// Returns the message to report when it is not, or cannot be read; empty
/// on success.
std::string read_dump_value(vesk_int_t* db, const std::string& name, const vesk_index_t& record,
                            std::string* value);

/// What the stats command reports.
struct Statistics {
    uint64_t keys = 0;
    uint64_t buckets_used = 0;
    std::map<uint64_t, uint64_t> chain_lengths;  ///< length -> buckets of that length
    uint64_t records_read_for_all_keys = 0;      ///< sum over keys of their place in the chain
    uint64_t distinct_hashes = 0;
    uint64_t index_bytes = 0;
    uint64_t record_count = 0;  ///< records the index file has room for
    uint64_t free_records = 0;
    uint64_t data_bytes = 0;
    uint64_t value_bytes = 0;  ///< bytes of live values
    uint64_t zero_bytes = 0;   ///< free bytes: zero bytes of the data file
    uint64_t zero_runs = 0;
    uint64_t longest_zero_run = 0;
    uint64_t largest_fit = 0;  ///< longest value placed without growing the file
    bool any_fit = false;
};

/// collect_statistics: walks every chain, the free list and the data file
/// of the database `name`. Returns the message to report on damage or a
/// failed read; empty on success.
std::string collect_statistics(vesk_int_t* db, const std::string& name, Statistics* stats);

}  // namespace vesk::tool

#endif  // VESK_TOOLS_DATABASE_H
