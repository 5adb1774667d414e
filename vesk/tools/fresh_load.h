// fresh_load.h: storing a dump into a database that holds no key yet, many
// records to a write.
#ifndef VESK_TOOLS_FRESH_LOAD_H
#define VESK_TOOLS_FRESH_LOAD_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "escape.h"
#include "vesk_int.h"

namespace vesk::tool {

/// FreshLoad: stores the records of a dump, in their order and in batches
/// of many records, into a database that holds no record yet (an index file
/// of zero bucket slots alone and an empty data file, as create leaves
/// them).
///
/// Into such a database, vesk_write of distinct keys one after another
/// appends each value to the data file and each record to the index file
/// and links it at the tail of its bucket's chain. A batch writes exactly
/// those bytes with three kinds of write: the batch's values in one, its
/// records in one (already linked to each other), then the link cell of each
/// chain the batch reaches (a bucket slot or the next_ptr of the chain's
/// last record). So after every batch the three files are byte for byte
/// those that vesk_write leaves after the same keys, and a record becomes
/// reachable only once it and its value are in the files, as in vesk_write.
///
/// A write that fails takes the batch back (the files are cut back and the
/// link cells written are cleared again), so that the caller can go on with
/// vesk_write from done(), which meets the failure itself and reports it as
/// it would have without batches.
///
/// Besides the records it is given, a batch holds their values and index
/// records as written: at most BATCH_BYTES of records (or one record) and
/// the values of those records; across batches, each chain's last record
/// (12 bytes or so a bucket reached, in a hash map).
class FreshLoad {
public:
    /// The file end a batch stays within: beyond it the records go through
    /// vesk_write, which decides where the 32-bit offsets of the files stop.
    static constexpr uint64_t FILE_END_MAX = VESK_OFFSET_MAX / 2;
    /// The first batch's records; later batches hold as many records as are
    /// done, up to BATCH_MAX, so that the link cells written per record
    /// shrink as the work grows while Ctrl-C is still heard between batches.
    static constexpr size_t FIRST_BATCH = 4096;
    static constexpr size_t BATCH_MAX = size_t{1} << 18;
    /// The bytes of index records a batch builds at most (keys of up to
    /// 65535 bytes make records that large), and the bytes of keys and
    /// values a caller is asked to gather for one.
    static constexpr size_t BATCH_BYTES = size_t{1} << 25;

    /// A load into the open database `db`, which must stay open while this
    /// lives; nothing is read or written before write().
    explicit FreshLoad(vesk_int_t* db, uint64_t file_end_max = FILE_END_MAX);

    /// wanted: how many records the next batch should hold.
    size_t wanted() const;

    /// write: writes records [first, first + count) of `dump` as one batch,
    /// or as many of them as the file end allowed takes, and returns how
    /// many went in. Fewer than `count` (0 included) closes this path:
    /// the rest are for vesk_write. So does the database held records (or
    /// its files are no plain files) when the first batch was due, or a
    /// failed write (the batch was taken back, unless status() says
    /// otherwise).
    size_t write(const ParsedDump& dump, size_t first, size_t count);

    /// done: the records in so far; the files are those that vesk_write of
    /// the first done() records leaves.
    size_t done() const { return done_; }

    /// status: VESK_OK unless a failed batch could not be taken back; the
    /// status of the failed write, and the files then hold the records
    /// before the batch and perhaps some of the batch.
    vesk_status_t status() const { return status_; }

private:
    // Where a chain ends in the files and within the batch being built.
    struct ChainEnds {
        vesk_ptr_t last = 0;         // the chain's last record in the files, 0 if none
        vesk_ptr_t batch_first = 0;  // the batch's first record in the chain, 0 if none
        vesk_ptr_t batch_last = 0;   // the batch's last record in the chain
    };
    // A link cell to write: it holds 0 (it ends its chain) until then.
    struct LinkWrite {
        uint64_t cell;
        vesk_ptr_t first;  // the batch's first record in the chain
    };

    bool database_is_empty() const;
    size_t plan_batch(const ParsedDump& dump, size_t first, size_t count,
                      uint64_t* value_bytes) const;
    void build_batch(const ParsedDump& dump, size_t first, size_t count, uint64_t value_bytes);
    bool write_batch();
    void take_back(size_t links_written);

    vesk_int_t* db_;
    uint64_t file_end_max_;
    uint32_t record_size_;
    bool checked_ = false;
    bool usable_ = false;
    size_t done_ = 0;
    uint64_t index_end_ = 0;
    uint64_t data_end_ = 0;
    vesk_status_t status_;

    std::unordered_map<uint32_t, ChainEnds> chains_;  // bucket -> its chain's ends
    std::vector<uint32_t> touched_;                   // buckets the batch reaches
    std::vector<unsigned char> values_;               // the batch's values
    std::vector<unsigned char> records_;              // the batch's index records
    std::vector<LinkWrite> links_;                    // the batch's link cells
};

}  // namespace vesk::tool

#endif  // VESK_TOOLS_FRESH_LOAD_H
