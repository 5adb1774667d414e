// Batches of records into a database that holds no key yet; see fresh_load.h.
#include "fresh_load.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "vesk_format.h"

namespace vesk::tool {

namespace {

using vesk::internal::WriteOutcome;

}  // namespace

FreshLoad::FreshLoad(vesk_int_t* db, uint64_t file_end_max)
    : db_(db),
      file_end_max_(file_end_max),
      record_size_(db->index_record_size),
      status_(vesk::internal::ok()) {}

// index_is_zero: every byte of the index file's first `index_size` bytes is zero.
bool FreshLoad::index_is_zero(uint64_t index_size) const {
    std::vector<unsigned char> block(vesk::internal::SCAN_BLOCK_SIZE);
    for (uint64_t at = 0; at < index_size;) {
        size_t length = static_cast<size_t>(std::min<uint64_t>(block.size(), index_size - at));
        vesk::internal::ReadOutcome read =
            vesk::internal::read_at(db_->fp_index, at, block.data(), length);
        if (!read.positioned || read.got != length) return false;
        if (vesk::internal::first_nonzero_byte(block.data(), 0, length) != length) return false;
        at += length;
    }
    return true;
}

// learn_files: where the files end and where each chain ends, for files
// that pwrite and ftruncate serve: an empty database (an index file of B
// zero bucket slots, B at least 1, and an empty data file), or one whose
// chains read_chains finds sound.
bool FreshLoad::learn_files() {
    if (db_->options.hash_buckets == 0) return false;
    if (vesk::internal::direct_descriptor(db_->fp_index) < 0 ||
        vesk::internal::direct_descriptor(db_->fp_data) < 0) {
        return false;
    }
    uint64_t index_size = 0;
    uint64_t data_size = 0;
    if (!vesk::internal::file_size(db_->fp_index, &index_size) ||
        !vesk::internal::file_size(db_->fp_data, &data_size)) {
        return false;
    }
    const uint64_t start = vesk::internal::records_start(db_);
    index_end_ = index_size;
    data_end_ = data_size;
    data_size_read_ = data_size;
    if (index_size == start && data_size == 0) return index_is_zero(index_size);
    return read_chains(index_size);
}

// note_live: a key of the database, by its hash and record; false when
// another key has its hash (or the key is there twice).
bool FreshLoad::note_live(uint64_t hash, vesk_ptr_t record) {
    const size_t mask = live_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        if (live_[at].record == 0) {
            live_[at] = {hash, record};
            return true;
        }
        if (live_[at].hash == hash) return false;
    }
}

// read_chains: reads the index file once, front to back, then follows every
// chain in memory: each record must be reached at most once, from the
// chain of its key's bucket, and the keys reached must differ in their
// 64-bit hashes. The free list is not read: the batches take no free record.
bool FreshLoad::read_chains(uint64_t index_size) {
    const uint64_t start = vesk::internal::records_start(db_);
    const uint64_t buckets = db_->options.hash_buckets;
    const uint32_t key_size_max = db_->options.key_size_max;
    if (index_size < start || (index_size - start) % record_size_ != 0) return false;
    const uint64_t count = (index_size - start) / record_size_;
    if (count > RECORDS_MAX || buckets > BUCKETS_MAX) return false;

    std::vector<unsigned char> heads(static_cast<size_t>(start - VESK_PTR_SIZE));
    vesk::internal::ReadOutcome read =
        vesk::internal::read_at(db_->fp_index, VESK_PTR_SIZE, heads.data(), heads.size());
    if (!read.positioned || read.got != heads.size()) return false;

    // Per record: its link, its key's hash and its key's bucket.
    std::vector<vesk_ptr_t> next(count);
    std::vector<uint64_t> hashes(count);
    std::vector<uint32_t> bucket_of(count);
    const size_t per_block = std::max<size_t>(1, (size_t{1} << 20) / record_size_);
    std::vector<unsigned char> block(per_block * record_size_);
    std::string key;
    for (uint64_t first = 0; first < count;) {
        const size_t records = static_cast<size_t>(std::min<uint64_t>(per_block, count - first));
        const size_t length = records * record_size_;
        read = vesk::internal::read_at(db_->fp_index, start + first * record_size_, block.data(),
                                       length);
        if (!read.positioned || read.got != length) return false;
        for (size_t i = 0; i < records; ++i) {
            const unsigned char* record = block.data() + i * record_size_;
            const auto* field = reinterpret_cast<const char*>(record + VESK_PTR_SIZE);
            key.assign(field, strnlen(field, key_size_max));
            next[first + i] = vesk::internal::load_u32(record);
            hashes[first + i] = std::hash<std::string_view>{}(key);
            bucket_of[first + i] = static_cast<uint32_t>(vesk_hash(key.c_str()) % buckets);
        }
        first += records;
    }

    live_.assign(std::bit_ceil(std::max<uint64_t>(16, count + count / 3 + 1)), LiveKey{0, 0});
    std::vector<bool> reached(count);
    for (uint32_t bucket = 0; bucket < buckets; ++bucket) {
        vesk_ptr_t last = 0;
        for (vesk_ptr_t ptr = vesk::internal::load_u32(heads.data() + size_t{4} * bucket);
             ptr != 0;) {
            if (!vesk::internal::is_record_offset(db_, ptr) || ptr >= index_size) return false;
            const uint64_t number = (ptr - start) / record_size_;
            if (reached[number] || bucket_of[number] != bucket) return false;
            reached[number] = true;
            if (!note_live(hashes[number], ptr)) return false;
            last = ptr;
            ptr = next[number];
        }
        if (last != 0) chains_[bucket].last = last;
    }
    return true;
}

// find_live: for records [first, first + count) of `dump`, whether the
// database held their keys: lookups_ and found_ say, per record. A record
// whose 64-bit hash matches a key of the database has that key's record
// read back to tell; the records read back are read in spans of up to 1 MiB
// in file order, so that a batch that replaces many keys reads the index
// file much as read_chains did. A read that fails, or an old value that
// reaches past the data file, is `failed`: vesk_write is to meet it.
void FreshLoad::find_live(const ParsedDump& dump, size_t first, size_t count) {
    lookups_.assign(count, Lookup::absent);
    found_.resize(count);
    saved_.clear();
    if (live_.empty()) return;
    candidates_.clear();
    const size_t mask = live_.size() - 1;
    for (size_t i = 0; i < count; ++i) {
        const DumpRecord& record = dump.records[first + i];
        const uint64_t hash = std::hash<std::string_view>{}(
            std::string_view(dump.key(record), dump.key_length(record)));
        for (size_t at = hash & mask; live_[at].record != 0; at = (at + 1) & mask) {
            if (live_[at].hash == hash) candidates_.emplace_back(live_[at].record, i);
        }
    }
    std::sort(candidates_.begin(), candidates_.end());
    constexpr uint64_t SPAN_MAX = uint64_t{1} << 20;
    const uint32_t key_size_max = db_->options.key_size_max;
    for (size_t begin = 0; begin < candidates_.size();) {
        const uint64_t start = candidates_[begin].first;
        size_t end = begin + 1;
        while (end < candidates_.size() &&
               candidates_[end].first + uint64_t{record_size_} - start <= SPAN_MAX) {
            ++end;
        }
        const size_t length =
            static_cast<size_t>(candidates_[end - 1].first + record_size_ - start);
        span_.resize(length);
        vesk::internal::ReadOutcome read =
            vesk::internal::read_at(db_->fp_index, start, span_.data(), length);
        const bool whole = read.positioned && read.got == length;
        for (size_t c = begin; c < end; ++c) {
            const auto [ptr, i] = candidates_[c];
            if (!whole) {
                lookups_[i] = Lookup::failed;
                continue;
            }
            const DumpRecord& record = dump.records[first + i];
            const size_t key_length = dump.key_length(record);
            const unsigned char* field = span_.data() + (ptr - start) + VESK_PTR_SIZE;
            if (std::memcmp(field, dump.key(record), key_length) != 0 ||
                (key_length < key_size_max && field[key_length] != 0)) {
                continue;
            }
            Replace& found = found_[i];
            found.record = ptr;
            found.saved = saved_.size();
            saved_.insert(saved_.end(), field - VESK_PTR_SIZE, field + key_size_max);
            found.old_value = vesk::internal::load_u32(field + key_size_max);
            found.old_size = vesk::internal::load_u32(field + key_size_max + VESK_PTR_SIZE);
            lookups_[i] = uint64_t{found.old_value} + found.old_size > data_size_read_
                              ? Lookup::failed
                              : Lookup::found;
        }
        begin = end;
    }
}

size_t FreshLoad::wanted() const {
    const size_t by_bytes = std::max<size_t>(1, BATCH_BYTES / record_size_);
    return std::min(std::clamp(done_, FIRST_BATCH, BATCH_MAX), by_bytes);
}

// build_batch: the values, records, link cells and replaces of as many of
// `count` records from `first` as fit within the file end allowed (and
// before one that find_live cannot tell), in memory; returns how many.
size_t FreshLoad::build_batch(const ParsedDump& dump, size_t first, size_t count) {
    values_.clear();
    records_.clear();
    touched_.clear();
    links_.clear();
    replaces_.clear();
    const uint32_t key_size_max = db_->options.key_size_max;
    find_live(dump, first, count);
    size_t taken = 0;
    for (; taken < count; ++taken) {
        const DumpRecord& record = dump.records[first + taken];
        const char* key = dump.key(record);
        const size_t length = dump.key_length(record);
        const char* value = dump.value(record);
        const size_t value_size = std::strlen(value);
        const uint64_t value_ptr = data_end_ + values_.size();
        if (value_ptr + value_size > file_end_max_) break;
        const Lookup lookup = lookups_[taken];
        if (lookup == Lookup::failed) break;
        const uint64_t ptr = index_end_ + records_.size();
        if (lookup == Lookup::absent && ptr + record_size_ > file_end_max_) break;
        values_.insert(values_.end(), value, value + value_size);
        if (lookup == Lookup::found) {
            Replace& found = found_[taken];
            found.new_value = static_cast<vesk_ptr_t>(value_ptr);
            found.new_size = static_cast<vesk_size_t>(value_size);
            replaces_.push_back(found);
            continue;
        }
        records_.resize(records_.size() + record_size_);
        unsigned char* bytes = records_.data() + (ptr - index_end_);
        std::memcpy(bytes + VESK_PTR_SIZE, key, length);
        vesk::internal::store_u32(bytes + VESK_PTR_SIZE + key_size_max,
                                  static_cast<vesk_ptr_t>(value_ptr));
        vesk::internal::store_u32(bytes + 2 * VESK_PTR_SIZE + key_size_max,
                                  static_cast<vesk_size_t>(value_size));

        const uint32_t bucket = vesk_hash(key) % db_->options.hash_buckets;
        ChainEnds& ends = chains_[bucket];
        if (ends.batch_first == 0) {
            ends.batch_first = static_cast<vesk_ptr_t>(ptr);
            touched_.push_back(bucket);
        } else {
            // Within the batch the chain is linked already.
            vesk::internal::store_u32(records_.data() + (ends.batch_last - index_end_),
                                      static_cast<vesk_ptr_t>(ptr));
        }
        ends.batch_last = static_cast<vesk_ptr_t>(ptr);
    }
    for (uint32_t bucket : touched_) {
        const ChainEnds& ends = chains_[bucket];
        uint64_t cell =
            ends.last != 0 ? ends.last : vesk::internal::IndexLayout::bucket_cell(bucket);
        links_.push_back({cell, ends.batch_first});
    }
    // In file order, for the page cache's sake.
    std::sort(links_.begin(), links_.end(),
              [](const LinkWrite& a, const LinkWrite& b) { return a.cell < b.cell; });
    std::sort(replaces_.begin(), replaces_.end(),
              [](const Replace& a, const Replace& b) { return a.record < b.record; });
    return taken;
}

namespace {

// value_fields: the bytes of a record's value pointer and size.
void value_fields(vesk_ptr_t value, vesk_size_t size, unsigned char out[2 * VESK_PTR_SIZE]) {
    vesk::internal::store_u32(out, value);
    vesk::internal::store_u32(out + VESK_PTR_SIZE, size);
}

}  // namespace

// write_batch: values, then records, then the value fields of the keys
// that exist, then the link cells that make the new records reachable, then
// the old values cleared. On a failure before the old values the batch is
// taken back; a failure while clearing them leaves the batch in, and its
// old values as lost space.
bool FreshLoad::write_batch() {
    WriteOutcome outcome =
        vesk::internal::write_at(db_->fp_data, data_end_, values_.data(), values_.size(), 0);
    if (outcome != WriteOutcome::written) {
        status_ = vesk::internal::outcome_status(outcome, vesk::internal::MSG_SEEK_DATA_HEAD,
                                                 vesk::internal::MSG_STRETCH_DATA);
        take_back(0, 0);
        return false;
    }
    outcome =
        vesk::internal::write_at(db_->fp_index, index_end_, records_.data(), records_.size(), 0);
    if (outcome != WriteOutcome::written) {
        status_ = vesk::internal::outcome_status(outcome, vesk::internal::MSG_SEEK_INDEX_END,
                                                 vesk::internal::MSG_STRETCH_INDEX);
        take_back(0, 0);
        return false;
    }
    // The value fields of the keys that exist, before the links: a link
    // cell may be the next_ptr of such a record, and the fields of records
    // that follow each other in the file go in one write, which carries the
    // bytes between them as they were read.
    const uint64_t fields_at = VESK_PTR_SIZE + uint64_t{db_->options.key_size_max};
    for (size_t i = 0; i < replaces_.size();) {
        const size_t run_first = i;
        const vesk_ptr_t run_start = replaces_[i].record;
        run_.clear();
        for (size_t k = run_first;; ++k) {
            if (k > run_first) {
                run_.insert(
                    run_.end(), saved_.begin() + static_cast<ptrdiff_t>(replaces_[k].saved),
                    saved_.begin() + static_cast<ptrdiff_t>(replaces_[k].saved + fields_at));
            }
            unsigned char bytes[2 * VESK_PTR_SIZE];
            value_fields(replaces_[k].new_value, replaces_[k].new_size, bytes);
            run_.insert(run_.end(), bytes, bytes + sizeof bytes);
            i = k + 1;
            if (i == replaces_.size() ||
                replaces_[i].record != replaces_[k].record + record_size_) {
                break;
            }
        }
        outcome = vesk::internal::write_at(db_->fp_index, run_start + fields_at, run_.data(),
                                           run_.size(), 0);
        if (outcome != WriteOutcome::written) {
            status_ = vesk::internal::outcome_status(outcome, vesk::internal::MSG_SEEK_VALUE_FIELDS,
                                                     vesk::internal::MSG_WRITE_VALUE_FIELDS);
            // Records not written yet are given their old fields again too.
            take_back(0, i);
            return false;
        }
    }
    for (size_t i = 0; i < links_.size(); ++i) {
        unsigned char bytes[VESK_PTR_SIZE];
        vesk::internal::store_u32(bytes, links_[i].first);
        outcome = vesk::internal::write_at(db_->fp_index, links_[i].cell, bytes, sizeof bytes, 0);
        if (outcome != WriteOutcome::written) {
            status_ = vesk::internal::outcome_status(outcome, vesk::internal::MSG_SEEK_HEAD,
                                                     vesk::internal::MSG_WRITE_HEAD);
            take_back(i + 1, replaces_.size());
            return false;
        }
    }
    // The old values in file order, those that follow each other cleared
    // in one write.
    std::sort(replaces_.begin(), replaces_.end(),
              [](const Replace& a, const Replace& b) { return a.old_value < b.old_value; });
    for (size_t i = 0; i < replaces_.size();) {
        const uint64_t start = replaces_[i].old_value;
        uint64_t end = start + replaces_[i].old_size;
        for (++i; i < replaces_.size() && replaces_[i].old_value == end; ++i) {
            end += replaces_[i].old_size;
        }
        if (end == start) continue;
        outcome = vesk::internal::write_at(db_->fp_data, start, nullptr, 0, end - start);
        if (outcome != WriteOutcome::written) {
            // The batch is in; vesk_write takes over and meets such failures itself.
            usable_ = false;
            break;
        }
    }
    return true;
}

// take_back: the files as they were before the batch: the first
// `fields_written` replaced records' value fields restored (the bytes
// between them in a run were written as they were), the first
// `links_written` link cells cleared again (each ended its chain), then
// both files cut back. The status stays the failure's unless all of it
// worked.
void FreshLoad::take_back(size_t links_written, size_t fields_written) {
    const uint64_t fields_at = VESK_PTR_SIZE + uint64_t{db_->options.key_size_max};
    bool undone = true;
    for (size_t i = 0; i < fields_written; ++i) {
        unsigned char bytes[2 * VESK_PTR_SIZE];
        value_fields(replaces_[i].old_value, replaces_[i].old_size, bytes);
        undone = vesk::internal::write_at(db_->fp_index, replaces_[i].record + fields_at, bytes,
                                          sizeof bytes, 0) == WriteOutcome::written &&
                 undone;
    }
    const unsigned char zero[VESK_PTR_SIZE] = {};
    for (size_t i = 0; i < links_written; ++i) {
        undone = vesk::internal::write_at(db_->fp_index, links_[i].cell, zero, sizeof zero, 0) ==
                     WriteOutcome::written &&
                 undone;
    }
    // Until its link cells are cleared and the old values are pointed at
    // again, no record or value may go: a chain or a key would lead past
    // the end of a file.
    if (!undone) return;
    if (ftruncate(vesk::internal::direct_descriptor(db_->fp_index),
                  static_cast<off_t>(index_end_)) != 0 ||
        ftruncate(vesk::internal::direct_descriptor(db_->fp_data), static_cast<off_t>(data_end_)) !=
            0) {
        return;
    }
    status_ = vesk::internal::ok();
    for (uint32_t bucket : touched_) {
        ChainEnds& ends = chains_[bucket];
        ends.batch_first = 0;
        ends.batch_last = 0;
    }
}

bool FreshLoad::prepare() {
    if (!checked_) {
        checked_ = true;
        usable_ = learn_files();
    }
    return usable_;
}

size_t FreshLoad::write(const ParsedDump& dump, size_t first, size_t count) {
    if (!prepare() || count == 0) return 0;
    const size_t fits = build_batch(dump, first, count);
    if (fits < count) usable_ = false;
    if (fits == 0) return 0;
    if (!write_batch()) {
        // Whatever happened, this path is closed: what follows goes record
        // by record.
        usable_ = false;
        return 0;
    }
    for (uint32_t bucket : touched_) {
        ChainEnds& ends = chains_[bucket];
        ends.last = ends.batch_last;
        ends.batch_first = 0;
        ends.batch_last = 0;
    }
    done_ += fits;
    index_end_ += records_.size();
    data_end_ += values_.size();
    // A failure while clearing old values closed the path after this batch.
    return fits;
}

}  // namespace vesk::tool
