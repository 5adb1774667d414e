// database.h: how the tool opens a database and reads its files.
//
// Writing commands go through the store's public operations only. Reading
// commands that must see the files' structure (list, dump, stats) walk the
// bucket chains with the store's internal record primitives and read the
// files directly; they never write.
#ifndef VESK_TOOLS_DATABASE_H
#define VESK_TOOLS_DATABASE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vesk.h"
#include "vesk_int.h"

namespace vesk_tool {

/// What a command does with the database.
enum class Access {
    READ,        ///< reads only: a database whose files cannot be written still opens
    READ_WRITE,  ///< writes: the store's own open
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
    /// only. Returns the store's status.
    vesk_status_t open(const std::string& name, Access access);

    /// close: closes the database, if open.
    void close();

    vesk_t handle() const { return db_; }
    vesk_int_t* internal() const { return db_; }
    const vesk_options_t& options() const { return db_->options; }

private:
    vesk_int_t* db_ = nullptr;
};

/// ChainWalker: visits every live record in bucket order, then in chain
/// order within a bucket (the order in which the bucket's keys were added).
///
/// A chain that loops or points outside the index records ends the walk
/// with VESK_ERR_CRITICAL, as the store's own lookups report it.
class ChainWalker {
public:
    explicit ChainWalker(vesk_int_t* db);

    /// next: moves to the next live record; false at the end or on a failure
    /// (then status() says which).
    bool next();

    vesk_status_t status() const { return status_; }
    uint32_t bucket() const { return bucket_; }
    vesk_ptr_t record_offset() const { return ptr_; }
    const vesk_index_t& record() const { return *record_; }
    /// How many index records the file has room for (live, free or lost).
    uint64_t record_count() const { return record_count_; }

private:
    bool fail(uint8_t code, const char* message);
    bool load_slots();

    vesk_int_t* db_;
    std::vector<uint32_t> record_storage_;
    vesk_index_t* record_;
    std::vector<unsigned char> slots_;
    uint64_t slots_first_ = 0;  // bucket of slots_[0]
    uint64_t slots_count_ = 0;
    uint64_t next_bucket_ = 0;
    uint64_t record_count_ = 0;
    uint64_t chain_steps_ = 0;
    uint32_t bucket_ = 0;
    vesk_ptr_t ptr_ = 0;
    bool in_chain_ = false;
    vesk_status_t status_{VESK_OK, nullptr};
};

/// read_value: the value of `record` into `*value`.
vesk_status_t read_value(vesk_int_t* db, const vesk_index_t& record, std::string* value);

/// file_bytes: the size of the file behind `fp`, or false.
bool file_bytes(FILE* fp, uint64_t* size);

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

/// collect_statistics: walks every chain, the free list and the data file.
vesk_status_t collect_statistics(vesk_int_t* db, Statistics* stats);

}  // namespace vesk_tool

#endif  // VESK_TOOLS_DATABASE_H
