// Batches of records into a database that holds no key yet; see fresh_load.h.
#include "fresh_load.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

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

// database_is_empty: the files are as create leaves them: an index file of
// B bucket slots (B at least 1), every one of them and the free-list head
// zero, and an empty data file; and both are files that pwrite and
// ftruncate serve.
bool FreshLoad::database_is_empty() const {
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
    if (index_size != vesk::internal::records_start(db_) || data_size != 0) return false;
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

size_t FreshLoad::wanted() const {
    const size_t by_bytes = std::max<size_t>(1, BATCH_BYTES / record_size_);
    return std::min(std::clamp(done_, FIRST_BATCH, BATCH_MAX), by_bytes);
}

// plan_batch: how many of `count` records from `first` fit within the file
// end allowed, and their values' bytes.
size_t FreshLoad::plan_batch(const ParsedDump& dump, size_t first, size_t count,
                             uint64_t* value_bytes) const {
    *value_bytes = 0;
    size_t fits = 0;
    for (; fits < count; ++fits) {
        const DumpRecord& record = dump.records[first + fits];
        uint64_t length = std::strlen(dump.value(record));
        if (data_end_ + *value_bytes + length > file_end_max_ ||
            index_end_ + uint64_t{record_size_} * (fits + 1) > file_end_max_) {
            break;
        }
        *value_bytes += length;
    }
    return fits;
}

// build_batch: the batch's values, its records and its link cells, in memory.
void FreshLoad::build_batch(const ParsedDump& dump, size_t first, size_t count,
                            uint64_t value_bytes) {
    values_.resize(value_bytes);
    records_.assign(count * record_size_, 0);
    touched_.clear();
    links_.clear();
    const uint32_t key_size_max = db_->options.key_size_max;
    uint64_t value_at = 0;
    for (size_t i = 0; i < count; ++i) {
        const DumpRecord& record = dump.records[first + i];
        const char* key = dump.key(record);
        const char* value = dump.value(record);
        const size_t value_size = std::strlen(value);
        std::memcpy(values_.data() + value_at, value, value_size);

        const auto ptr = static_cast<vesk_ptr_t>(index_end_ + uint64_t{record_size_} * i);
        unsigned char* bytes = records_.data() + size_t{record_size_} * i;
        std::memcpy(bytes + VESK_PTR_SIZE, key, dump.key_length(record));
        vesk::internal::store_u32(bytes + VESK_PTR_SIZE + key_size_max,
                                  static_cast<vesk_ptr_t>(data_end_ + value_at));
        vesk::internal::store_u32(bytes + 2 * VESK_PTR_SIZE + key_size_max,
                                  static_cast<vesk_size_t>(value_size));
        value_at += value_size;

        const uint32_t bucket = vesk_hash(key) % db_->options.hash_buckets;
        ChainEnds& ends = chains_[bucket];
        if (ends.batch_first == 0) {
            ends.batch_first = ptr;
            touched_.push_back(bucket);
        } else {
            // Within the batch the chain is linked already.
            vesk::internal::store_u32(records_.data() + (ends.batch_last - index_end_), ptr);
        }
        ends.batch_last = ptr;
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
}

// write_batch: values, then records, then the link cells that make the
// records reachable. On a failure the batch is taken back.
bool FreshLoad::write_batch() {
    WriteOutcome outcome =
        vesk::internal::write_at(db_->fp_data, data_end_, values_.data(), values_.size(), 0);
    if (outcome != WriteOutcome::written) {
        status_ = vesk::internal::outcome_status(outcome, vesk::internal::MSG_SEEK_DATA_HEAD,
                                                 vesk::internal::MSG_STRETCH_DATA);
        take_back(0);
        return false;
    }
    outcome =
        vesk::internal::write_at(db_->fp_index, index_end_, records_.data(), records_.size(), 0);
    if (outcome != WriteOutcome::written) {
        status_ = vesk::internal::outcome_status(outcome, vesk::internal::MSG_SEEK_INDEX_END,
                                                 vesk::internal::MSG_STRETCH_INDEX);
        take_back(0);
        return false;
    }
    for (size_t i = 0; i < links_.size(); ++i) {
        unsigned char bytes[VESK_PTR_SIZE];
        vesk::internal::store_u32(bytes, links_[i].first);
        outcome = vesk::internal::write_at(db_->fp_index, links_[i].cell, bytes, sizeof bytes, 0);
        if (outcome != WriteOutcome::written) {
            status_ = vesk::internal::outcome_status(outcome, vesk::internal::MSG_SEEK_HEAD,
                                                     vesk::internal::MSG_WRITE_HEAD);
            take_back(i + 1);
            return false;
        }
    }
    return true;
}

// take_back: the files as they were before the batch: the first
// `links_written` link cells cleared again (each ended its chain), then
// both files cut back. The status stays the failure's unless all of it
// worked.
void FreshLoad::take_back(size_t links_written) {
    const unsigned char zero[VESK_PTR_SIZE] = {};
    bool undone = true;
    for (size_t i = 0; i < links_written; ++i) {
        undone = vesk::internal::write_at(db_->fp_index, links_[i].cell, zero, sizeof zero, 0) ==
                     WriteOutcome::written &&
                 undone;
    }
    // Until its link cells are cleared no record may go: a chain would lead
    // past the end of the file.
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

size_t FreshLoad::write(const ParsedDump& dump, size_t first, size_t count) {
    if (!checked_) {
        checked_ = true;
        usable_ = database_is_empty();
        index_end_ = vesk::internal::records_start(db_);
        data_end_ = 0;
    }
    if (!usable_ || count == 0) return 0;
    uint64_t value_bytes = 0;
    const size_t fits = plan_batch(dump, first, count, &value_bytes);
    if (fits < count) usable_ = false;
    if (fits == 0) return 0;
    build_batch(dump, first, fits, value_bytes);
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
    index_end_ += uint64_t{record_size_} * fits;
    data_end_ += value_bytes;
    return fits;
}

}  // namespace vesk::tool
