// Opening a database for the tool, walking its chains and measuring its
// files. Everything here reads; only the store's own operations write.
#include "database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include <console/tool.h>

#include "lock.h"
#include "vesk_format.h"

namespace vesk::tool {

std::string Database::open(const std::string& name, Access access, bool wait) {
    close();
    if (std::string odd = irregular_file(name); !odd.empty()) return odd;
    vesk_t handle = nullptr;
    vesk_status_t status{VESK_OK, nullptr};
    if (access == Access::EXCLUSIVE) {
        // Tried once without waiting, so that a person at a terminal learns
        // what the tool waits for.
        errno = 0;
        status = vesk_open_exclusive(&handle, name.c_str(), 0);
        if (status.code == VESK_ERR_LOCKED && wait) {
            tell_waiting(name);
            errno = 0;
            status = vesk_open_exclusive(&handle, name.c_str(), VESK_EXCLUSIVE_WAIT);
        }
        const int error = errno;
        if (status.code == VESK_ERR_LOCKED) return IN_USE_MESSAGE;
        if (status.code == VESK_ERR_OPEN_FILE && status.desc != nullptr &&
            std::string_view(status.desc) == vesk::internal::MSG_LOCK_FAILED) {
            return "cannot lock " + name + vesk::internal::SUFFIX_SUPERBLOCK + ": " +
                   (error != 0 ? console::reason(error) : std::string(status.desc));
        }
    } else {
        status = vesk_open(&handle, name.c_str());
    }
    bool writing = true;
    // The store opens the index and data files for writing too; a reader
    // makes do with less when that is what failed.
    if (access == Access::READ && status.code == VESK_ERR_OPEN_FILE) {
        status = vesk::internal::open_database(&handle, name.c_str(),
                                               vesk::internal::FileAccess::read_only);
        writing = false;
    }
    if (status.code != VESK_OK) return open_failure(name, status, writing);
    db_ = static_cast<vesk_int_t*>(handle);
    return std::string();
}

void Database::close() {
    if (db_ != nullptr) vesk_close(db_);
    db_ = nullptr;
}

namespace {

// file_kind: what a file that is no regular file is, in words.
const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "no regular file";
}

// open_reason: why `path` does not open with `flags`, in the system's
// words; empty when it opens now. The open is repeated here because the
// store's status carries no error number. Opening without waiting keeps a
// FIFO from holding the tool up; a file made to learn the reason is removed.
std::string open_reason(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return console::reason();
    ::close(fd);
    if ((flags & O_EXCL) != 0) unlink(path.c_str());
    return std::string();
}

// which_file: the file of the database that a status of the store says did
// not open, and how it was opened; null for any other status.
const char* which_file(const vesk_status_t& status, bool creating) {
    if (status.code != VESK_ERR_OPEN_FILE || status.desc == nullptr) return nullptr;
    const std::string_view message = status.desc;
    if (message == vesk::internal::MSG_OPEN_SUPERBLOCK_READ ||
        (creating && message == vesk::internal::MSG_OPEN_SUPERBLOCK_WRITE)) {
        return vesk::internal::SUFFIX_SUPERBLOCK;
    }
    if (message == vesk::internal::MSG_OPEN_INDEX) return vesk::internal::SUFFIX_INDEX;
    if (message == vesk::internal::MSG_OPEN_DATA) return vesk::internal::SUFFIX_DATA;
    return nullptr;
}

// cannot_open: "cannot open PATH: REASON" for the file `path` that did not
// open with `flags` for `reason`.
std::string cannot_open(const std::string& path, int flags, const std::string& reason) {
    if ((flags & O_CREAT) != 0) return "cannot create " + path + ": " + reason;
    const char* purpose = (flags & O_ACCMODE) == O_RDONLY ? "" : " for writing";
    return "cannot open " + path + purpose + ": " + reason;
}

// file_failure: cannot_open for the file `path` opened with `flags`; the
// store's own message when the file opens now.
std::string file_failure(const std::string& path, int flags, const char* store_message) {
    const std::string reason = open_reason(path, flags);
    return reason.empty() ? std::string(store_message) : cannot_open(path, flags, reason);
}

}  // namespace

std::string irregular_file(const std::string& name, Links links) {
    for (const char* suffix : DATABASE_SUFFIXES) {
        const std::string path = name + suffix;
        struct stat info;
        const int found =
            links == Links::FOLLOW ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
        if (found != 0 || S_ISREG(info.st_mode)) continue;
        return path + " is " + file_kind(info.st_mode) + ", not a regular file";
    }
    return std::string();
}

std::string open_failure(const std::string& name, const vesk_status_t& status, bool writing) {
    const char* suffix = which_file(status, false);
    if (suffix == nullptr) return status.desc;
    const bool superblock = std::string_view(suffix) == vesk::internal::SUFFIX_SUPERBLOCK;
    return file_failure(name + suffix, writing && !superblock ? O_RDWR : O_RDONLY, status.desc);
}

std::string check_open_failure(const std::string& name, const vesk_status_t& status) {
    if (status.code != VESK_ERR_OPEN_FILE ||
        std::string_view(status.desc) != vesk::internal::MSG_CHECK_OPEN) {
        return status.desc;
    }
    for (const char* suffix : DATABASE_SUFFIXES) {
        const std::string path = name + suffix;
        if (std::string reason = open_reason(path, O_RDONLY); !reason.empty()) {
            return cannot_open(path, O_RDONLY, reason);
        }
    }
    return status.desc;
}

std::string create_failure(const std::string& name, const vesk_status_t& status) {
    const char* suffix = which_file(status, true);
    if (suffix == nullptr) return status.desc;
    // A file that exists is opened as it is; one that does not is created.
    const std::string path = name + suffix;
    struct stat info;
    const int flags = stat(path.c_str(), &info) == 0 ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL;
    return file_failure(path, flags, status.desc);
}

std::string damage_message(const std::string& name, const std::string& problem) {
    return "the database is damaged: " + problem + "; \"vesk-tool check " + name +
           "\" lists every problem";
}

namespace {

// past_end: the damage of a value that the record places past the data
// file's end, as the walks name it.
std::string past_end(std::string_view key, vesk_ptr_t value_ptr, vesk_size_t value_size,
                     uint64_t data_bytes) {
    return "the value of key " + vesk::internal::key_text(key) + " (offset " +
           std::to_string(value_ptr) + ", length " + std::to_string(value_size) +
           ") reaches past the data file's end at " + std::to_string(data_bytes);
}

// too_long: a value that the record makes longer than the database allows.
std::string too_long(std::string_view key, vesk_size_t value_size, uint32_t data_size_max) {
    return "the value of key " + vesk::internal::key_text(key) + " has " +
           std::to_string(value_size) + " bytes, more than the database allows (" +
           std::to_string(data_size_max) + ")";
}

}  // namespace

std::string value_failure(vesk_int_t* db, const std::string& name, const std::string& key,
                          const vesk_status_t& status) {
    // The key's record, when its chain reads without fault.
    vesk::internal::ScratchRecord record(db->options.key_size_max);
    vesk::internal::ChainPlace place;
    uint64_t data_bytes = 0;
    if (record.get() == nullptr || !vesk::internal::file_size(db->fp_data, &data_bytes) ||
        vesk::internal::find_in_chain(db, key.c_str(), record.get(), &place).code != VESK_OK ||
        place.ptr == 0) {
        return status.desc;
    }
    const vesk_index_t& found = *record.get();
    if (uint64_t{found.value_ptr} + found.value_size > data_bytes) {
        return damage_message(name, past_end(key, found.value_ptr, found.value_size, data_bytes));
    }
    if (found.value_size > db->options.data_size_max) {
        return damage_message(name, too_long(key, found.value_size, db->options.data_size_max));
    }
    return status.desc;
}

ChainWalker::ChainWalker(vesk_int_t* db, FreeList free_list)
    : free_list_(free_list), record_(db->options.key_size_max) {
    if (record_.get() == nullptr) {
        status_ = vesk_status(VESK_ERR_ALLOC, vesk::internal::MSG_NO_MEMORY_DATABASE);
        return;
    }
    uint64_t index_bytes = 0;
    if (!vesk::internal::file_size(db->fp_index, &index_bytes) ||
        !vesk::internal::file_size(db->fp_data, &data_bytes_)) {
        status_ = vesk_status(VESK_ERR_READ, vesk::internal::MSG_READ_NEXT_PTR);
        return;
    }
    const vesk::internal::IndexLayout layout(db);
    if (index_bytes > layout.records_start) {
        record_count_ = (index_bytes - layout.records_start) / layout.record_size;
    }
    const uint64_t slots = layout.slots_in(index_bytes);
    if (slots < db->options.hash_buckets || index_bytes < VESK_PTR_SIZE) {
        damaged("the index file ends after " + std::to_string(slots) + " of its " +
                std::to_string(db->options.hash_buckets) + " bucket slots");
        return;
    }
    walk_.emplace(db->fp_index, layout, index_bytes, slots,
                  vesk::internal::ReadMessages{vesk::internal::MSG_SEEK_PTR,
                                               vesk::internal::MSG_READ_NEXT_PTR});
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
    vesk::internal::WalkStep step;
    while (walk_->next(&step)) {
        if (step.kind != vesk::internal::WalkStep::RECORD || step.same_key_record != 0) {
            return damaged(walk_->problem_text(step));
        }
        if (step.chain == vesk::internal::FREE_LIST_CHAIN) {
            if (free_list_ == FreeList::SKIP) return false;
            ++free_records_;
            continue;
        }
        const vesk::internal::RecordBytes& bytes = step.record;
        const std::string_view key = bytes.key();
        if (uint64_t{bytes.value_ptr()} + bytes.value_size() > data_bytes_) {
            return damaged(past_end(key, bytes.value_ptr(), bytes.value_size(), data_bytes_));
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
    const std::string key = vesk::internal::key_text(record.key);
    // Load refuses a value longer than the database allows, so a dump that
    // held one could not be loaded back.
    if (record.value_size > db->options.data_size_max) {
        return too_long(record.key, record.value_size, db->options.data_size_max) +
               ": load would refuse the dump";
    }
    uint64_t data_bytes = 0;
    if (!vesk::internal::file_size(db->fp_data, &data_bytes))
        return vesk::internal::MSG_READ_DATA_FILE;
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
    if (!vesk::internal::file_size(db->fp_data, &stats->data_bytes)) {
        return vesk_status(VESK_ERR_SEEK, vesk::internal::MSG_SEEK_DATA_HEAD);
    }
    const uint64_t size = stats->data_bytes;
    std::vector<unsigned char> block(vesk::internal::SCAN_BLOCK_SIZE);
    return vesk::internal::scan_zero_runs(
        db->fp_data, size, {vesk::internal::MSG_SEEK_DATA_HEAD, vesk::internal::MSG_READ_DATA_FILE},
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
        if (!vesk::internal::file_size(db->fp_index, &stats->index_bytes))
            return vesk::internal::MSG_READ_NEXT_PTR;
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
        return vesk::internal::MSG_NO_MEMORY_DATABASE;
    }
}

}  // namespace vesk::tool
