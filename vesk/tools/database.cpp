// Opening a database for the tool, walking its chains and measuring its
// files. Everything here reads; only the store's own operations write.
#include "database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "vesk_format.h"

namespace vesk_tool {

namespace {

constexpr size_t SLOTS_PER_READ = 4096;
constexpr size_t DATA_BLOCK_SIZE = 1 << 20;

// The store's own texts for the same failures.
const char* const MSG_CHAIN_OUTSIDE = "index chain points outside the index records";
const char* const MSG_CHAIN_LOOPS = "index chain loops";
const char* const MSG_READ_BUCKET = "cannot read bucket";
const char* const MSG_VALUE_OUTSIDE = "value lies outside the data file";
const char* const MSG_NO_MEMORY = "failed allocating memory buffer for database";
const char* const MSG_READ_DATA = "cannot read data file";
const char* const MSG_SEEK_DATA = "cannot seek to head of data file";

vesk_status_t ok() {
    return vesk_status(VESK_OK, nullptr);
}

// read_exact: `size` bytes at `offset` of the file behind `fp`. The store
// flushes every stream before an operation returns, so the file holds what
// the streams would show.
bool read_exact(FILE* fp, uint64_t offset, void* buf, size_t size) {
    auto* out = static_cast<unsigned char*>(buf);
    while (size > 0) {
        ssize_t got = pread(fileno(fp), out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

uint64_t records_start(const vesk_int_t* db) {
    return VESK_PTR_SIZE + uint64_t{VESK_PTR_SIZE} * db->options.hash_buckets;
}

}  // namespace

bool file_bytes(FILE* fp, uint64_t* size) {
    struct stat info;
    if (fstat(fileno(fp), &info) != 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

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
        return ok();
    }
    return status;
}

void Database::close() {
    if (db_ != nullptr) vesk_close(db_);
    db_ = nullptr;
}

ChainWalker::ChainWalker(vesk_int_t* db) : db_(db) {
    // A record buffer: the three fields and key_size_max + 1 key bytes.
    size_t bytes = sizeof(vesk_index_t) + db->options.key_size_max + 1;
    record_storage_.resize((bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t));
    record_ = reinterpret_cast<vesk_index_t*>(record_storage_.data());
    uint64_t index_bytes = 0;
    if (!file_bytes(db->fp_index, &index_bytes)) {
        fail(VESK_ERR_READ, MSG_READ_BUCKET);
        return;
    }
    uint64_t start = records_start(db);
    if (index_bytes > start) record_count_ = (index_bytes - start) / db->index_record_size;
}

bool ChainWalker::fail(uint8_t code, const char* message) {
    status_ = vesk_status(code, message);
    return false;
}

bool ChainWalker::load_slots() {
    slots_first_ = next_bucket_;
    slots_count_ = std::min<uint64_t>(SLOTS_PER_READ, db_->options.hash_buckets - next_bucket_);
    slots_.resize(slots_count_ * VESK_PTR_SIZE);
    if (!read_exact(db_->fp_index, VESK_PTR_SIZE * (1 + slots_first_), slots_.data(),
                    slots_.size())) {
        return fail(VESK_ERR_READ, MSG_READ_BUCKET);
    }
    return true;
}

bool ChainWalker::next() {
    if (status_.code != VESK_OK) return false;
    for (;;) {
        if (in_chain_) {
            ptr_ = record_->next_ptr;
        } else {
            ptr_ = 0;
            while (ptr_ == 0 && next_bucket_ < db_->options.hash_buckets) {
                if (next_bucket_ >= slots_first_ + slots_count_ && !load_slots()) return false;
                const unsigned char* slot = &slots_[(next_bucket_ - slots_first_) * VESK_PTR_SIZE];
                ptr_ = uint32_t{slot[0]} | uint32_t{slot[1]} << 8 | uint32_t{slot[2]} << 16 |
                       uint32_t{slot[3]} << 24;
                bucket_ = static_cast<uint32_t>(next_bucket_++);
            }
            if (ptr_ == 0) return false;
            in_chain_ = true;
            chain_steps_ = 0;
        }
        if (ptr_ == 0) {
            in_chain_ = false;
            continue;
        }
        const uint64_t start = records_start(db_);
        if (ptr_ < start || (ptr_ - start) % db_->index_record_size != 0 ||
            (ptr_ - start) / db_->index_record_size >= record_count_) {
            return fail(VESK_ERR_CRITICAL, MSG_CHAIN_OUTSIDE);
        }
        // A chain without a loop visits each record at most once.
        if (++chain_steps_ > record_count_) return fail(VESK_ERR_CRITICAL, MSG_CHAIN_LOOPS);
        status_ = vesk_read_index(db_, ptr_, record_);
        return status_.code == VESK_OK;
    }
}

vesk_status_t read_value(vesk_int_t* db, const vesk_index_t& record, std::string* value) {
    uint64_t data_bytes = 0;
    if (!file_bytes(db->fp_data, &data_bytes)) return vesk_status(VESK_ERR_READ, MSG_READ_DATA);
    if (uint64_t{record.value_ptr} + record.value_size > data_bytes) {
        return vesk_status(VESK_ERR_CRITICAL, MSG_VALUE_OUTSIDE);
    }
    value->resize(size_t{record.value_size} + 1);
    vesk_status_t status = vesk_read_data(db, record.value_ptr, record.value_size, value->data(),
                                          record.value_size + 1);
    value->resize(status.code == VESK_OK ? record.value_size : 0);
    return status;
}

namespace {

// count_free_records: the length of the free list, which starts at offset 0.
vesk_status_t count_free_records(vesk_int_t* db, uint64_t record_count, uint64_t* count) {
    vesk_ptr_t ptr = 0;
    vesk_status_t status = vesk_read_nextptr(db, 0, &ptr);
    const uint64_t start = records_start(db);
    *count = 0;
    while (status.code == VESK_OK && ptr != 0) {
        if (ptr < start || (ptr - start) % db->index_record_size != 0 ||
            (ptr - start) / db->index_record_size >= record_count) {
            return vesk_status(VESK_ERR_CRITICAL, MSG_CHAIN_OUTSIDE);
        }
        if (++*count > record_count) return vesk_status(VESK_ERR_CRITICAL, MSG_CHAIN_LOOPS);
        status = vesk_read_nextptr(db, ptr, &ptr);
    }
    return status;
}

// scan_free_space: the zero runs of the data file, which are its free
// space. A run followed by a value fits a value two bytes shorter than the
// run, a run that ends the file one three bytes shorter.
vesk_status_t scan_free_space(vesk_int_t* db, Statistics* stats) {
    if (!file_bytes(db->fp_data, &stats->data_bytes)) {
        return vesk_status(VESK_ERR_SEEK, MSG_SEEK_DATA);
    }
    std::vector<unsigned char> block(DATA_BLOCK_SIZE);
    uint64_t run = 0;
    auto end_run = [stats, &run](uint64_t slack) {
        if (run == 0) return;
        ++stats->zero_runs;
        stats->longest_zero_run = std::max(stats->longest_zero_run, run);
        if (run >= slack) {
            stats->largest_fit = std::max(stats->largest_fit, run - slack);
            stats->any_fit = true;
        }
        run = 0;
    };
    for (uint64_t at = 0; at < stats->data_bytes;) {
        size_t length =
            static_cast<size_t>(std::min<uint64_t>(block.size(), stats->data_bytes - at));
        if (!read_exact(db->fp_data, at, block.data(), length)) {
            return vesk_status(VESK_ERR_READ, MSG_READ_DATA);
        }
        for (size_t i = 0; i < length; ++i) {
            if (block[i] == 0) {
                ++run;
                ++stats->zero_bytes;
            } else {
                end_run(2);
            }
        }
        at += length;
    }
    end_run(3);
    return ok();
}

}  // namespace

vesk_status_t collect_statistics(vesk_int_t* db, Statistics* stats) {
    try {
        *stats = Statistics{};
        if (!file_bytes(db->fp_index, &stats->index_bytes)) {
            return vesk_status(VESK_ERR_READ, MSG_READ_BUCKET);
        }
        ChainWalker walker(db);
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
        if (walker.status().code != VESK_OK) return walker.status();
        if (chain_length > 0) ++stats->chain_lengths[chain_length];
        for (const auto& [length, buckets] : stats->chain_lengths) stats->buckets_used += buckets;
        if (db->options.hash_buckets > stats->buckets_used) {
            stats->chain_lengths[0] = db->options.hash_buckets - stats->buckets_used;
        }
        stats->distinct_hashes = hashes.size();
        stats->record_count = walker.record_count();
        vesk_status_t status = count_free_records(db, stats->record_count, &stats->free_records);
        if (status.code != VESK_OK) return status;
        return scan_free_space(db, stats);
    } catch (const std::bad_alloc&) {
        return vesk_status(VESK_ERR_ALLOC, MSG_NO_MEMORY);
    }
}

}  // namespace vesk_tool
