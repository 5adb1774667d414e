// Opening a database for the tool, walking its chains and measuring its
// files. Everything here reads; only the store's own operations write.
#include "database.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "vesk_format.h"

namespace vesk_tool {

vesk_status_t Database::open(const std::string& name, Access access) {
    close();
    vesk_t handle = nullptr;
    vesk_status_t status = vesk_open(&handle, name.c_str());
    if (status.code == VESK_OK) {
        db_ = static_cast<vesk_int_t*>(handle);
        return status;
    }
    // The store opens the index and data files for writing too; a reader
    // makes do with less when that is what failed.
    if (access == Access::READ && status.code == VESK_ERR_OPEN_FILE &&
        vesk_store::open_database(&handle, name.c_str(), vesk_store::FileAccess::read_only).code ==
            VESK_OK) {
        db_ = static_cast<vesk_int_t*>(handle);
        return vesk_store::ok();
    }
    return status;
}

void Database::close() {
    if (db_ != nullptr) vesk_close(db_);
    db_ = nullptr;
}

std::string damage_message(const std::string& name, const std::string& problem) {
    return "the database is damaged: " + problem + "; \"vesk-tool check " + name +
           "\" lists every problem";
}

ChainWalker::ChainWalker(vesk_int_t* db, FreeList free_list)
    : free_list_(free_list), record_(db->options.key_size_max) {
    if (record_.get() == nullptr) {
        status_ = vesk_status(VESK_ERR_ALLOC, vesk_store::MSG_NO_MEMORY_DATABASE);
        return;
    }
    uint64_t index_bytes = 0;
    if (!vesk_store::file_size(db->fp_index, &index_bytes) ||
        !vesk_store::file_size(db->fp_data, &data_bytes_)) {
        status_ = vesk_status(VESK_ERR_READ, vesk_store::MSG_READ_NEXT_PTR);
        return;
    }
    const vesk_store::IndexLayout layout(db);
    if (index_bytes > layout.records_start) {
        record_count_ = (index_bytes - layout.records_start) / layout.record_size;
    }
    const uint64_t slots = layout.slots_in(index_bytes);
    if (slots < db->options.hash_buckets || index_bytes < VESK_PTR_SIZE) {
        damaged("the index file ends after " + std::to_string(slots) + " of its " +
                std::to_string(db->options.hash_buckets) + " bucket slots");
        return;
    }
    walk_.emplace(
        db->fp_index, layout, index_bytes, slots,
        vesk_store::ReadMessages{vesk_store::MSG_SEEK_PTR, vesk_store::MSG_READ_NEXT_PTR});
}

bool ChainWalker::damaged(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

std::string ChainWalker::failure(const std::string& name) const {
    if (!problem_.empty()) return damage_message(name, problem_);
    if (status_.code != VESK_OK) return status_.desc;
    return std::string();
}

bool ChainWalker::next() {
    if (failed() || !walk_) return false;
    vesk_store::WalkStep step;
    while (walk_->next(&step)) {
        if (step.kind != vesk_store::WalkStep::RECORD || step.same_key_record != 0) {
            return damaged(walk_->problem_text(step));
        }
        if (step.chain == vesk_store::FREE_LIST_CHAIN) {
            if (free_list_ == FreeList::SKIP) return false;
            ++free_records_;
            continue;
        }
        const vesk_store::RecordBytes& bytes = step.record;
        const std::string_view key = bytes.key();
        if (uint64_t{bytes.value_ptr()} + bytes.value_size() > data_bytes_) {
            return damaged("the value of key " + vesk_store::key_text(key) + " (offset " +
                           std::to_string(bytes.value_ptr()) + ", length " +
                           std::to_string(bytes.value_size()) +
                           ") reaches past the data file's end at " + std::to_string(data_bytes_));
        }
        vesk_index_t* record = record_.get();
        record->next_ptr = bytes.next_ptr();
        record->value_ptr = bytes.value_ptr();
        record->value_size = bytes.value_size();
        std::memcpy(record->key, key.data(), key.size());
        record->key[key.size()] = '\0';
        bucket_ = step.chain;
        ptr_ = step.ptr;
        return true;
    }
    status_ = walk_->status();
    return false;
}

std::string read_dump_value(vesk_int_t* db, const std::string& name, const vesk_index_t& record,
                            std::string* value) {
    const std::string key = vesk_store::key_text(record.key);
    // Load refuses a value longer than the database allows, so a dump that
    // held one could not be loaded back.
    if (record.value_size > db->options.data_size_max) {
        return "the value of key " + key + " has " + std::to_string(record.value_size) +
               " bytes, more than the database allows (" +
               std::to_string(db->options.data_size_max) + "): load would refuse the dump";
    }
    uint64_t data_bytes = 0;
    if (!vesk_store::file_size(db->fp_data, &data_bytes)) return vesk_store::MSG_READ_DATA_FILE;
    if (uint64_t{record.value_ptr} + record.value_size > data_bytes) {
        return damage_message(name,
                              "the value of key " + key + " reaches past the data file's end");
    }
    value->resize(size_t{record.value_size} + 1);
    vesk_status_t status = vesk_read_data(db, record.value_ptr, record.value_size, value->data(),
                                          record.value_size + 1);
    if (status.code != VESK_OK) {
        value->clear();
        return status.desc;
    }
    value->resize(record.value_size);
    if (value->find('\0') != std::string::npos) {
        return damage_message(name, "the value of key " + key + " holds zero bytes");
    }
    return std::string();
}

namespace {

// scan_free_space: the zero runs of the data file, which are its free
// space. A run followed by a value fits a value two bytes shorter than the
// run, a run that ends the file one three bytes shorter.
vesk_status_t scan_free_space(vesk_int_t* db, Statistics* stats) {
    if (!vesk_store::file_size(db->fp_data, &stats->data_bytes)) {
        return vesk_status(VESK_ERR_SEEK, vesk_store::MSG_SEEK_DATA_HEAD);
    }
    const uint64_t size = stats->data_bytes;
    std::vector<unsigned char> block(vesk_store::SCAN_BLOCK_SIZE);
    return vesk_store::scan_zero_runs(
        db->fp_data, size, {vesk_store::MSG_SEEK_DATA_HEAD, vesk_store::MSG_READ_DATA_FILE},
        block.data(), block.size(), [stats, size](uint64_t start, uint64_t end) {
            const uint64_t run = end - start;
            const uint64_t slack = end == size ? 3 : 2;
            ++stats->zero_runs;
            stats->zero_bytes += run;
            stats->longest_zero_run = std::max(stats->longest_zero_run, run);
            if (run >= slack) {
                stats->largest_fit = std::max(stats->largest_fit, run - slack);
                stats->any_fit = true;
            }
            return true;
        });
}

}  // namespace

std::string collect_statistics(vesk_int_t* db, const std::string& name, Statistics* stats) {
    try {
        *stats = Statistics{};
        if (!vesk_store::file_size(db->fp_index, &stats->index_bytes))
            return vesk_store::MSG_READ_NEXT_PTR;
        ChainWalker walker(db, FreeList::COUNT);
        std::unordered_set<uint32_t> hashes;
        uint64_t chain_length = 0;
        uint32_t chain_bucket = 0;
        while (walker.next()) {
            if (chain_length > 0 && walker.bucket() != chain_bucket) {
                ++stats->chain_lengths[chain_length];
                chain_length = 0;
            }
            chain_bucket = walker.bucket();
            ++chain_length;
            ++stats->keys;
            stats->records_read_for_all_keys += chain_length;
            stats->value_bytes += walker.record().value_size;
            hashes.insert(vesk_hash(walker.record().key));
        }
        if (walker.failed()) return walker.failure(name);
        if (chain_length > 0) ++stats->chain_lengths[chain_length];
        for (const auto& [length, buckets] : stats->chain_lengths) stats->buckets_used += buckets;
        if (db->options.hash_buckets > stats->buckets_used) {
            stats->chain_lengths[0] = db->options.hash_buckets - stats->buckets_used;
        }
        stats->distinct_hashes = hashes.size();
        stats->record_count = walker.record_count();
        stats->free_records = walker.free_records();
        vesk_status_t status = scan_free_space(db, stats);
        return status.code == VESK_OK ? std::string() : status.desc;
    } catch (const std::bad_alloc&) {
        return vesk_store::MSG_NO_MEMORY_DATABASE;
    }
}

}  // namespace vesk_tool
