// vesk_key_index.h: a handle's in-memory index of its database's keys.
//
// The index maps a key to the index record that holds it, without walking
// the key's bucket chain. It is a hint that the files never see, never a
// copy of them:
//
//  (K1) Every answer is checked against the file before it is used: a key
//       found is read back from the record the index names, and the link
//       cell a write will change is read back too. A stale or wrong entry
//       costs a read, never a wrong result; on any disagreement the index
//       is dropped and the chain is walked.
//  (K2) An answer that the key is absent, and every link the index names,
//       rest on the index file being exactly as the index last knew it: as
//       built, with the handle's own writes applied. The handle's change
//       watch (vesk_change_watch.h, (W1) to (W4)) is looked at once at the
//       start of every operation; when it reports that anyone else may
//       have changed the index file, or cannot vouch for it, the index is
//       rebuilt from the file (or, without a watch, not used at all: every
//       key is found by walking its chain). No file stamp or clock enters
//       into it, so coarse change times on a file system or kernel make no
//       difference. A found record is read back and must hold the key
//       (K1); with the file as the index knows it, that record is live in
//       its key's chain, never a freed record that still holds the key
//       bytes (a freed record's key field is cleared before it joins the
//       free list, and a record unlinked by a write that failed drops the
//       index, K4).
//  (K3) The index is built by walking every bucket chain and the free list
//       as a chain walk would. A bucket whose chain loops, leaves the record
//       area, runs past the end of the file, shares a record with another
//       chain, holds a key twice or holds a key that belongs to another
//       bucket is not indexed: its keys are found by walking its chain, so
//       a damaged file gets exactly the statuses a walk gives it. A free
//       list that is damaged in any of these ways switches the index off
//       until the file changes.
//  (K4) The handle's own writes update the index as they update the file.
//       A write that fails part way drops the index, to be rebuilt by the
//       next operation. So does one that links or unlinks a record in a
//       chain the index does not serve: such a chain may run on into a
//       served one (a link past the end of the file comes to point at the
//       next record appended), and the link it changes may be theirs.
//
// Memory, per index record of the file: 4 bytes of hash tag and 4 bytes
// naming the link cell that points at the record, plus a table of 4-byte
// slots at most 75% full (5.3 to 10.7 bytes per key); per bucket, 4 bytes
// naming its chain's last link cell and one bit.
#ifndef VESK_INTERNAL_VESK_KEY_INDEX_H
#define VESK_INTERNAL_VESK_KEY_INDEX_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesk_int.h"

namespace vesk::internal {

/// key_field_holds: whether a record's key field (`key_size` bytes: the key,
/// then zero bytes, or the whole field) holds the text `key` of
/// `key_length` bytes, as strcmp on the field read into a terminated buffer
/// would tell.
bool key_field_holds(const unsigned char* field, size_t key_size, const char* key,
                     size_t key_length);

/// What the index says about a key.
enum class IndexAnswer {
    not_served,  // the index cannot answer: walk the chain
    found,       // the record, its pointer and its link cell are filled in
    absent,      // the key is absent; the chain's last link cell is filled in
};

/// Which link cell an operation will change, and so must be read back: a
/// read changes none, a write links a record in only when the key is
/// absent (a replace rewrites the record's value fields alone), a delete
/// unlinks only a key that is found.
enum class LinkCheck { none, if_absent, if_found };

/// Where a key is, or where it would be linked in.
struct IndexPosition {
    vesk_ptr_t ptr = 0;       // the record that holds the key, 0 if absent
    vesk_ptr_t save_ptr = 0;  // the link cell that points at ptr, or the chain's last one
};

class KeyIndex {
public:
    KeyIndex();
    KeyIndex(const KeyIndex&) = delete;
    KeyIndex& operator=(const KeyIndex&) = delete;

    /// begin: called once at the start of each record operation, after the
    /// change watch was looked at: `watched` tells that it vouches for the
    /// files, `changed` that someone else may have changed the index file
    /// since the index last knew it. Rebuilds the index when needed. False
    /// when the index cannot serve this operation.
    bool begin(vesk_int_t* db, bool watched, bool changed) noexcept;

    /// find: the key's record (read back from the file into `record`, with
    /// room for key_size_max + 1 key bytes) or its absence. The link cell
    /// that the operation will change in the case `check` names is read
    /// back as well.
    IndexAnswer find(vesk_int_t* db, const char* key, vesk_index_t* record, IndexPosition* position,
                     LinkCheck check) noexcept;

    /// linked: this handle linked a new record at `ptr` for `key` into the
    /// link cell `save_ptr`, at the tail of the key's chain.
    void linked(vesk_int_t* db, const char* key, vesk_ptr_t ptr, vesk_ptr_t save_ptr) noexcept;

    /// unlinked: this handle unlinked the record at `ptr` holding `key`, whose
    /// successor was `next_ptr`, from the link cell `save_ptr`.
    void unlinked(vesk_int_t* db, const char* key, vesk_ptr_t ptr, vesk_ptr_t save_ptr,
                  vesk_ptr_t next_ptr) noexcept;

    /// free_head: the free list's head as the index knows the file, when it
    /// knows it (it is ready, and built or told every change of the head
    /// since).
    bool free_head(vesk_ptr_t* head) const {
        if (state_ != State::ready || !free_head_known_) return false;
        *head = free_head_;
        return true;
    }
    /// freed: this handle pushed the record at `ptr` on the free list.
    void freed(vesk_ptr_t ptr) noexcept {
        free_head_ = ptr;
        free_head_known_ = true;
    }
    /// took_free_record: this handle took the free list's head record,
    /// leaving `next_head` at the head.
    void took_free_record(vesk_ptr_t next_head) noexcept {
        free_head_ = next_head;
        free_head_known_ = true;
    }

    /// finish: called at the end of a record operation that wrote the index
    /// file, with whether it succeeded: if not, the index is dropped (K4).
    void finish(bool succeeded) noexcept;

    /// appended: this handle appended a record, and the index file now
    /// ends at `end`.
    void appended(uint64_t end) noexcept {
        if (state_ == State::ready && end > file_size_) file_size_ = end;
    }

    /// drop: forget everything; the next operation rebuilds.
    void drop() noexcept;

    /// ready: whether the index describes the file as the handle knows it.
    bool ready() const { return state_ == State::ready; }
    /// file_size: the index file's size as the handle knows it; meaningful
    /// when ready.
    uint64_t file_size() const { return file_size_; }
    /// heap_bytes: heap memory the index holds.
    size_t heap_bytes() const;
    /// rebuilds: how many times the index was built from the file.
    uint64_t rebuilds() const { return rebuilds_; }

private:
    enum class State { empty, ready, switched_off };

    bool build(vesk_int_t* db);
    bool rebuild_allowed();
    bool same_keys(vesk_int_t* db, uint32_t a, uint32_t b) const;
    bool link_holds(vesk_int_t* db, vesk_ptr_t cell, vesk_ptr_t ptr);
    uint64_t key_hash(const char* key, size_t length) const;
    bool bucket_served(uint32_t bucket) const;
    uint32_t record_number(const vesk_int_t* db, vesk_ptr_t ptr) const;
    bool grow_records(uint64_t count);
    bool table_insert(uint32_t record, uint64_t hash);
    void table_remove(uint32_t record, uint64_t hash);
    bool table_grow();

    State state_ = State::empty;
    uint64_t file_size_ = 0;
    uint64_t seed_;
    // Per record number: the high half of its key's hash, and the link cell
    // that points at it (meaningful for records of served buckets only).
    std::vector<uint32_t> tags_;
    std::vector<vesk_ptr_t> links_;
    // Per bucket: the chain's last link cell, and whether the chain is damaged.
    std::vector<vesk_ptr_t> tails_;
    std::vector<uint64_t> damaged_;
    // Open addressing, linear probing: record number + 1, 0 for an empty slot.
    std::vector<uint32_t> slots_;
    size_t keys_ = 0;
    uint64_t records_start_ = 0;
    uint32_t record_size_ = 0;
    uint32_t buckets_ = 0;
    // The free list's head as the index knows the file, when known.
    vesk_ptr_t free_head_ = 0;
    bool free_head_known_ = false;
    // Rebuild pacing: operations since the last build, builds in quick
    // succession, and operations to serve by walking before trying again.
    uint64_t rebuilds_ = 0;
    uint64_t since_build_ = 0;
    unsigned quick_rebuilds_ = 0;
    uint64_t walk_for_ = 0;
    uint64_t backoff_ = 0;
};

/// key_index_of: the handle's key index, or null (a record built by hand, or
/// no memory for one).
KeyIndex* key_index_of(vesk_int_t* db);

/// operation_begun: called when a record operation starts: looks at the
/// change watch and begins the key index with what it reports. The
/// handle's key index (null without a fast path); ready() tells whether it
/// serves the operation.
KeyIndex* operation_begun(vesk_int_t* db);
/// operation_ended: called when a record operation begun ends, whichever
/// way; `wrote` tells that it may have written the files, so that what its
/// writes caused is taken as the handle's own (W3).
void operation_ended(vesk_int_t* db, bool wrote);

}  // namespace vesk::internal

#endif /* VESK_INTERNAL_VESK_KEY_INDEX_H */
