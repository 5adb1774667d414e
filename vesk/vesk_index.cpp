// The index file: key hash, bucket slots, index records, link cells and the
// free list of records. Layout and record states: see vesk_int.h (I1, I2).
#include <cassert>
#include <cstring>

#include "vesk_int.h"

using namespace vesk::internal;

namespace {

// The free-list head lives in the link cell at offset 0.
constexpr vesk_ptr_t FREE_LIST_HEAD = 0;

vesk_status_t flush_index(vesk_int_t* db) {
    if (fflush(db->fp_index) != 0) return vesk_status(VESK_ERR_FLUSH, MSG_FLUSH);
    return ok();
}

// Writes a link cell (the free-list head, a bucket slot or a record's
// next_ptr) without flushing; every link-cell write reports its failures
// with the head-of-index-file messages.
vesk_status_t write_link_cell(vesk_int_t* db, vesk_ptr_t cell_offset, vesk_ptr_t value) {
    unsigned char cell[VESK_PTR_SIZE];
    store_u32(cell, value);
    return outcome_status(write_at(db->fp_index, cell_offset, cell, sizeof cell, 0), MSG_SEEK_HEAD,
                          MSG_WRITE_HEAD);
}

}  // namespace

uint32_t vesk_hash(const char* key) {
    // Each byte counts as a signed value times its position, so the first
    // byte never counts; the sum wraps modulo 2^32.
    uint32_t hash = 0;
    for (uint32_t i = 0; key[i] != '\0'; ++i) {
        auto byte = static_cast<int32_t>(static_cast<signed char>(key[i]));
        hash += static_cast<uint32_t>(byte) * i;
    }
    return hash;
}

vesk_status_t vesk_read_bucket(vesk_int_t* db, uint32_t bucket, vesk_ptr_t* ptr) {
    unsigned char cell[VESK_PTR_SIZE];
    uint64_t offset = VESK_PTR_SIZE * (uint64_t{bucket} + 1);
    ReadOutcome read = read_at(db->fp_index, offset, cell, sizeof cell);
    if (!read.positioned) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_BUCKET);
    if (read.got != sizeof cell) return vesk_status(VESK_ERR_READ, MSG_READ_BUCKET);
    *ptr = load_u32(cell);
    return ok();
}

vesk_status_t vesk_read_index(vesk_int_t* db, vesk_ptr_t idxptr, vesk_index_t* index) {
    // The on-disk record (next, key, value pointer, value size) is read in one
    // piece into the caller's buffer, which has a byte to spare, and then
    // rearranged into the in-memory order (next, value pointer, value size, key).
    const size_t key_size = db->options.key_size_max;
    const size_t record_size = key_size + VESK_INDEX_FIXED_SIZE;
    auto* raw = reinterpret_cast<unsigned char*>(index);
    ReadOutcome read = read_at(db->fp_index, idxptr, raw, record_size);
    if (!read.positioned) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_PTR);
    if (read.got < VESK_PTR_SIZE) return vesk_status(VESK_ERR_READ, MSG_READ_NEXT_PTR);
    if (read.got < VESK_PTR_SIZE + key_size) return vesk_status(VESK_ERR_READ, MSG_READ_KEY);
    if (read.got < 2 * VESK_PTR_SIZE + key_size) {
        return vesk_status(VESK_ERR_READ, MSG_READ_VALUE_PTR);
    }
    if (read.got < record_size) return vesk_status(VESK_ERR_READ, MSG_READ_VALUE_LENGTH);

    uint32_t next_ptr = load_u32(raw);
    uint32_t value_ptr = load_u32(raw + VESK_PTR_SIZE + key_size);
    uint32_t value_size = load_u32(raw + 2 * VESK_PTR_SIZE + key_size);
    memmove(index->key, raw + VESK_PTR_SIZE, key_size);
    index->key[key_size] = '\0';
    index->next_ptr = next_ptr;
    index->value_ptr = value_ptr;
    index->value_size = value_size;
    return ok();
}

vesk_status_t vesk_write_index(vesk_int_t* db, vesk_ptr_t idxptr, const char* keybuf,
                               vesk_ptr_t valptr, vesk_size_t valsize) {
    const uint64_t key_size = db->options.key_size_max;
    const size_t key_length = strlen(keybuf);
    // A longer key would run over the value fields of the record.
    if (key_length > key_size) return vesk_status(VESK_ERR_WRITE, MSG_WRITE_KEY);
    // Only the key's own bytes: the rest of the key field is already zero in
    // a fresh or freed record, and unchanged when a live record keeps its key.
    const vesk_status_t written = outcome_status(
        write_at(db->fp_index, uint64_t{idxptr} + VESK_PTR_SIZE, keybuf, key_length, 0),
        MSG_SEEK_PTR, MSG_WRITE_KEY);
    if (written.code != VESK_OK) return written;
    return write_value_fields(db, idxptr, valptr, valsize);
}

vesk_status_t vesk::internal::write_clear_record(vesk_int_t* db, vesk_ptr_t idxptr,
                                                 const char* keybuf, vesk_ptr_t valptr,
                                                 vesk_size_t valsize) {
    // A zero next_ptr, the key, the zeros after it and the value fields in
    // one write: the zeros fall on zeros, so the file ends up exactly as
    // after the link write, the key's write and the value fields' write
    // that taking the record and vesk_write_index make.
    const size_t key_size = db->options.key_size_max;
    const size_t key_length = strlen(keybuf);
    if (key_length > key_size) return vesk_status(VESK_ERR_WRITE, MSG_WRITE_KEY);
    ScratchRecord scratch(db->options.key_size_max);
    if (scratch.get() == nullptr) {
        const vesk_status_t linked = vesk_write_nextptr(db, idxptr, 0);
        if (linked.code != VESK_OK) return linked;
        return vesk_write_index(db, idxptr, keybuf, valptr, valsize);
    }
    auto* bytes = reinterpret_cast<unsigned char*>(scratch.get());
    store_u32(bytes, 0);
    memcpy(bytes + VESK_PTR_SIZE, keybuf, key_length);
    memset(bytes + VESK_PTR_SIZE + key_length, 0, key_size - key_length);
    store_u32(bytes + VESK_PTR_SIZE + key_size, valptr);
    store_u32(bytes + 2 * VESK_PTR_SIZE + key_size, valsize);
    // The record's first field is its link cell: a failure that writes
    // nothing leaves the file as a failed write of that cell would, and
    // reports itself as one.
    const size_t length = key_size + VESK_INDEX_FIXED_SIZE;
    const vesk_status_t written = outcome_status(write_at(db->fp_index, idxptr, bytes, length, 0),
                                                 MSG_SEEK_HEAD, MSG_WRITE_HEAD);
    if (written.code != VESK_OK) return written;
    return flush_index(db);
}

vesk_status_t vesk::internal::write_value_fields(vesk_int_t* db, vesk_ptr_t idxptr,
                                                 vesk_ptr_t valptr, vesk_size_t valsize) {
    // Value pointer and size go out in one write, so a failure leaves the
    // record pointing at its old value or at the new one, never at a mix.
    unsigned char fields[VESK_PTR_SIZE + VESK_DATALEN_SIZE];
    store_u32(fields, valptr);
    store_u32(fields + VESK_PTR_SIZE, valsize);
    const uint64_t offset = uint64_t{idxptr} + VESK_PTR_SIZE + db->options.key_size_max;
    const vesk_status_t written =
        outcome_status(write_at(db->fp_index, offset, fields, sizeof fields, 0),
                       MSG_SEEK_VALUE_FIELDS, MSG_WRITE_VALUE_FIELDS);
    if (written.code != VESK_OK) return written;
    return flush_index(db);
}

vesk_status_t vesk_read_nextptr(vesk_int_t* db, vesk_ptr_t idxptr, vesk_ptr_t* nextptr) {
    unsigned char cell[VESK_PTR_SIZE];
    ReadOutcome read = read_at(db->fp_index, idxptr, cell, sizeof cell);
    if (!read.positioned) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_PTR);
    if (read.got != sizeof cell) return vesk_status(VESK_ERR_READ, MSG_READ_NEXT_PTR);
    *nextptr = load_u32(cell);
    return ok();
}

vesk_status_t vesk_write_nextptr(vesk_int_t* db, vesk_ptr_t ptr, vesk_ptr_t nextptr) {
    vesk_status_t status = write_link_cell(db, ptr, nextptr);
    if (status.code != VESK_OK) return status;
    return flush_index(db);
}

vesk_status_t vesk_stretch_index_file(vesk_int_t* db, vesk_ptr_t* ptr) {
    uint64_t end = 0;
    if (!file_size(db->fp_index, &end)) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_INDEX_END);
    return stretch_index_at(db, end, ptr);
}

vesk_status_t vesk::internal::stretch_index_at(vesk_int_t* db, uint64_t end, vesk_ptr_t* ptr) {
    // A file that ends inside its bucket slots has lost some of them;
    // padding it could mean gigabytes of zeros for a damaged file.
    const uint64_t start = records_start(db);
    if (end < start) return vesk_status(VESK_ERR_CRITICAL, MSG_INDEX_SHORT);
    // The new record starts at the old end. Should the file not end on a
    // record boundary (an earlier append cut short), the record starts at
    // the next boundary and the gap is zero-filled, so that every record
    // stays where the layout puts it (I1).
    const uint64_t record_size = db->index_record_size;
    const uint64_t record = start + (end - start + record_size - 1) / record_size * record_size;
    if (record + record_size > VESK_OFFSET_MAX)
        return vesk_status(VESK_ERR_WRITE, MSG_INDEX_TOO_LARGE);
    assert(is_record_offset(db, record) && record >= end && record - end < record_size);
    *ptr = static_cast<vesk_ptr_t>(record);
    const vesk_status_t written =
        outcome_status(write_at(db->fp_index, end, nullptr, 0, record - end + record_size),
                       MSG_SEEK_INDEX_END, MSG_STRETCH_INDEX);
    if (written.code != VESK_OK) return written;
    return flush_index(db);
}

vesk_status_t vesk_index_alloc(vesk_int_t* db, vesk_ptr_t* ptr) {
    vesk_ptr_t freeptr = 0;
    vesk_status_t status = vesk_read_nextptr(db, FREE_LIST_HEAD, &freeptr);
    if (status.code != VESK_OK) return status;
    if (freeptr == 0) return vesk_stretch_index_file(db, ptr);
    FreeRecord taken;
    status = pop_free_record(db, freeptr, &taken);
    if (status.code != VESK_OK) return status;
    status = vesk_write_nextptr(db, freeptr, 0);
    if (status.code != VESK_OK) return status;
    *ptr = freeptr;
    return ok();
}

vesk_status_t vesk::internal::pop_free_record(vesk_int_t* db, vesk_ptr_t head, FreeRecord* taken) {
    // A head that is no record offset would hand out bucket slots or bytes
    // inside another record.
    if (!is_record_offset(db, head)) {
        return vesk_status(VESK_ERR_CRITICAL, MSG_FREE_LIST_OUTSIDE);
    }
    // The whole record in one read: its link is the new head, and its key
    // field tells whether the record can be written in one piece.
    const size_t key_size = db->options.key_size_max;
    ScratchRecord scratch(db->options.key_size_max);
    unsigned char cell[VESK_PTR_SIZE];
    auto* raw = scratch.get() != nullptr ? reinterpret_cast<unsigned char*>(scratch.get()) : cell;
    const size_t want = scratch.get() != nullptr ? key_size + VESK_INDEX_FIXED_SIZE : sizeof cell;
    const ReadOutcome read = read_at(db->fp_index, head, raw, want);
    if (!read.positioned) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_PTR);
    if (read.got < VESK_PTR_SIZE) return vesk_status(VESK_ERR_READ, MSG_READ_NEXT_PTR);
    taken->next_head = load_u32(raw);
    taken->key_clear = read.got == want && want > sizeof cell &&
                       first_nonzero_byte(raw, VESK_PTR_SIZE, VESK_PTR_SIZE + key_size) ==
                           VESK_PTR_SIZE + key_size;
    // Off the list first: a failure from here on loses the record, never
    // hands it out twice. Its link still names the next free record until
    // the caller writes it.
    return vesk_write_nextptr(db, FREE_LIST_HEAD, taken->next_head);
}

vesk_status_t vesk_index_free(vesk_int_t* db, vesk_ptr_t ptr) {
    // Offset 0 or a bucket slot would be overwritten by a key-sized run of zeros.
    if (!is_record_offset(db, ptr)) return vesk_status(VESK_ERR_LOGIC, MSG_NOT_A_RECORD);
    unsigned char cell[VESK_PTR_SIZE];
    ReadOutcome read = read_at(db->fp_index, FREE_LIST_HEAD, cell, sizeof cell);
    if (!read.positioned) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_HEAD);
    if (read.got != sizeof cell) return vesk_status(VESK_ERR_READ, MSG_READ_FREE_PTR);
    return push_free_record(db, ptr, load_u32(cell));
}

vesk_status_t vesk::internal::push_free_record(vesk_int_t* db, vesk_ptr_t ptr, vesk_ptr_t head) {
    if (!is_record_offset(db, ptr)) return vesk_status(VESK_ERR_LOGIC, MSG_NOT_A_RECORD);
    unsigned char cell[VESK_PTR_SIZE];
    store_u32(cell, head);
    // The record is made a proper free record (link to the old head, key
    // cleared) before the head points at it: if anything fails in between,
    // the free list never holds a record whose key is still set.
    switch (write_at(db->fp_index, ptr, cell, sizeof cell, db->options.key_size_max)) {
        case WriteOutcome::seek_failed:
            return vesk_status(VESK_ERR_SEEK, MSG_SEEK_PTR);
        case WriteOutcome::short_write:
            return vesk_status(VESK_ERR_WRITE, MSG_WRITE_PTR);
        case WriteOutcome::short_zeros:
            return vesk_status(VESK_ERR_WRITE, MSG_CLEAN_KEY);
        case WriteOutcome::written:
            break;
    }
    // Through a buffered stream, positioning for the head pushes the record's
    // bytes to the file first, so the order holds there too.
    vesk_status_t status = write_link_cell(db, FREE_LIST_HEAD, ptr);
    if (status.code != VESK_OK) return status;
    return flush_index(db);
}

uint64_t vesk_index_size(vesk_t* handle) {
    auto* db = reinterpret_cast<vesk_int_t*>(handle);
    uint64_t size = 0;
    if (!seek_to_end(db->fp_index, &size)) return 0;
    return size;
}
