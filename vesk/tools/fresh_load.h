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
/// of many records, into a database: one that holds no record yet (an index
/// file of zero bucket slots alone and an empty data file, as create leaves
/// them), or one whose chains it reads once, in full, before the first batch.
///
/// Into an empty database, vesk_write of distinct keys one after another
/// appends each value to the data file and each record to the index file
/// and links it at the tail of its bucket's chain. A batch writes exactly
/// those bytes with three kinds of write: the batch's values in one, its
/// records in one (already linked to each other), then the link cell of each
/// chain the batch reaches (a bucket slot or the next_ptr of the chain's
/// last record). So after every batch the three files are byte for byte
/// those that vesk_write leaves after the same keys, and a record becomes
/// reachable only once it and its value are in the files, as in vesk_write.
///
/// Into a database that holds keys, a batch does the same for the keys it
/// lacks, and for each key it holds writes the record's value fields
/// (pointing at the new value, written with the others; before the links,
/// one write for records that follow each other in the file, carrying the
/// bytes between their fields as they were read back) and, last, zeros the
/// old value: the order of vesk_write's replace. The files
/// then differ from vesk_write's in where things go (values and records are
/// appended, never put in free space or free records) but not in what the
/// keys read. The chains are read first and every one must be sound: a
/// chain that loops, leaves the records, crosses another, holds a key of
/// another bucket or two keys of one 64-bit hash (found in the index file's
/// keys, a key twice among them), or an index file cut within a record,
/// leaves the whole load to vesk_write, whose statuses then tell what is
/// wrong. So does a key whose old value reaches past the data file, from
/// that key on.
///
/// A write that fails takes the batch back (the value fields written are
/// restored, the link cells written cleared again and the files cut back),
/// so that the caller can go on with vesk_write from done(), which meets
/// the failure itself and reports it as it would have without batches.
///
/// Besides the records it is given, a batch holds their values and index
/// records as written: at most BATCH_BYTES of records (or one record) and
/// the values of those records; across batches, each chain's last record
/// (12 bytes or so a bucket reached, in a hash map), and for a database
/// that held keys, a table of their 64-bit hashes and records (16 bytes a
/// key, 21 to 43 with the table's room). Reading the chains holds 16 bytes
/// a record and 4 a bucket besides, while it runs.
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
    /// Databases of more index records or buckets than this are left to
    /// vesk_write, so that reading their chains stays within memory.
    static constexpr uint64_t RECORDS_MAX = uint64_t{1} << 24;
    static constexpr uint64_t BUCKETS_MAX = uint64_t{1} << 24;

    /// A load into the open database `db`, which must stay open while this
    /// lives; nothing is read or written before write().
    explicit FreshLoad(vesk_int_t* db, uint64_t file_end_max = FILE_END_MAX);

    /// prepare: reads what the batches need to know of the files (for a
    /// database with keys, every chain), as the first write() does
    /// otherwise; false when no batch can go in.
    bool prepare();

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

    // A key the database holds, to be given a new value.
    struct Replace {
        vesk_ptr_t record;
        vesk_ptr_t old_value;
        vesk_size_t old_size;
        vesk_ptr_t new_value;
        vesk_size_t new_size;
        size_t saved;  // where saved_ holds its next_ptr and key field, as read
    };
    // A slot of the table of the keys the database held: record 0 is empty.
    struct LiveKey {
        uint64_t hash;
        vesk_ptr_t record;
    };
    enum class Lookup { absent, found, failed };

    bool learn_files();
    bool index_is_zero(uint64_t index_size) const;
    bool read_chains(uint64_t index_size);
    bool note_live(uint64_t hash, vesk_ptr_t record);
    void find_live(const ParsedDump& dump, size_t first, size_t count);
    size_t build_batch(const ParsedDump& dump, size_t first, size_t count);
    bool write_batch();
    void take_back(size_t links_written, size_t fields_written);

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
    std::vector<Replace> replaces_;                   // the batch's keys that exist
    std::vector<LiveKey> live_;                       // the keys the database held
    uint64_t data_size_read_ = 0;  // the data file's size when the chains were read
    // Per record of the batch being built: what find_live learnt.
    std::vector<Lookup> lookups_;
    std::vector<Replace> found_;
    // Records of the database whose key a record of the batch may hold:
    // (record, the batch's record number), and the bytes read back.
    std::vector<std::pair<vesk_ptr_t, size_t>> candidates_;
    std::vector<unsigned char> span_;
    std::vector<unsigned char> saved_;  // the bytes of found_ records before their value fields
    std::vector<unsigned char> run_;    // the value fields of records that follow each other
};

}  // namespace vesk::tool

#endif  // VESK_TOOLS_FRESH_LOAD_H
