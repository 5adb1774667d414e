// The record operations: read, write (insert or replace) and delete.
//
// A key lives in one index record in the chain of bucket
// vesk_hash(key) % hash_buckets; chains are walked from the bucket slot
// through the records' next_ptr link cells.
#include <cstring>

#include "vesk_format.h"
#include "vesk_int.h"
#include "vesk_key_index.h"

using namespace vesk::internal;

namespace {

bool failed(const vesk_status_t& status) {
    return status.code != VESK_OK;
}

// check_handle: the common preconditions of the three operations.
vesk_status_t check_handle(const vesk_int_t* db, const char* key) {
    if (db == nullptr || key == nullptr) return vesk_status(VESK_ERR_LOGIC, MSG_NO_ARGUMENT);
    if (db->options.hash_buckets == 0) return vesk_status(VESK_ERR_LOGIC, MSG_NO_BUCKETS);
    return ok();
}

// find_key: the key's position (IndexPosition: the record holding it, 0 if
// absent, and the link cell that points there or that a new record would be
// linked into) from the handle's key index when it can answer, else by
// walking the chain. The index also checks the link cell that the operation
// will change, as `check` says.
vesk_status_t find_key(vesk_int_t* db, KeyIndex* keys, const char* key, vesk_index_t* record,
                       IndexPosition* position, LinkCheck check) {
    if (keys != nullptr &&
        keys->find(db, key, record, position, check) != IndexAnswer::not_served) {
        return ok();
    }
    ChainPlace place;
    const vesk_status_t status = find_in_chain(db, key, record, &place);
    if (failed(status)) return status;
    position->ptr = place.ptr;
    position->save_ptr = static_cast<vesk_ptr_t>(place.cell);
    return ok();
}

// Operation: a record operation from its look at the change watch to its
// end, whichever way it returns; the fast path learns of both, and of
// whether the operation may have written the files.
class Operation {
public:
    explicit Operation(vesk_int_t* db) : db_(db), keys_(operation_begun(db)) {}
    ~Operation() { operation_ended(db_, writing_); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    /// The handle's key index, checked for the whole operation; null for a
    /// handle without one.
    KeyIndex* keys() const { return keys_; }
    /// writing: the operation is about to write the files.
    void writing() { writing_ = true; }

private:
    vesk_int_t* db_;
    KeyIndex* keys_;
    bool writing_ = false;
};

// How take_record came by its record, which decides how the record is
// written: in one piece when its link and key field are known (an appended
// record is all zero; a record off the free list has a clear key field
// unless the file is damaged), else as vesk_write_index writes it.
enum class Taken { by_alloc, whole, popped };

// take_record: vesk_index_alloc, with what the key index knows: while it
// serves the operation, the file is as it knows it (K2), so the free
// list's head is taken from it when it knows it, and a record is appended
// at the file's size it knows, with no look at the file. A record taken
// off the free list keeps its link until the record is written.
vesk_status_t take_record(vesk_int_t* db, KeyIndex* keys, vesk_ptr_t* ptr, Taken* how) {
    *how = Taken::by_alloc;
    if (keys == nullptr || !keys->ready()) return vesk_index_alloc(db, ptr);
    vesk_ptr_t head = 0;
    if (!keys->free_head(&head)) {
        vesk_status_t status = vesk_read_nextptr(db, 0, &head);
        if (failed(status)) return status;
    }
    if (head == 0) {
        *how = Taken::whole;
        vesk_status_t status = stretch_index_at(db, keys->file_size(), ptr);
        if (!failed(status)) keys->appended(uint64_t{*ptr} + db->index_record_size);
        return status;
    }
    FreeRecord taken;
    vesk_status_t status = pop_free_record(db, head, &taken);
    if (failed(status)) return status;
    keys->took_free_record(taken.next_head);
    *ptr = head;
    *how = taken.key_clear ? Taken::whole : Taken::popped;
    return ok();
}

// write_record: the record's key and value fields, and its link cleared
// when it came off the free list.
vesk_status_t write_record(vesk_int_t* db, Taken how, vesk_ptr_t index_ptr, const char* key,
                           vesk_ptr_t value_ptr, vesk_size_t length) {
    if (how == Taken::whole) return write_clear_record(db, index_ptr, key, value_ptr, length);
    if (how == Taken::popped) {
        vesk_status_t status = vesk_write_nextptr(db, index_ptr, 0);
        if (failed(status)) return status;
    }
    return vesk_write_index(db, index_ptr, key, value_ptr, length);
}

// insert: a new record and value linked at the tail of the chain. Until the
// final link the key is absent; a failure releases what was taken.
vesk_status_t insert(vesk_int_t* db, const char* key, const char* value, vesk_size_t length,
                     const IndexPosition& position, KeyIndex* keys, vesk_ptr_t* linked_ptr) {
    vesk_ptr_t index_ptr = 0;
    Taken how = Taken::by_alloc;
    vesk_status_t status = take_record(db, keys, &index_ptr, &how);
    if (failed(status)) return status;

    // The summary finds the place; the value's write is then applied to
    // it. A value placed at the end of the file extends it by its own write.
    vesk_ptr_t value_ptr = 0;
    uint64_t data_end = 0;
    status = place_data(db, length, &value_ptr, &data_end);
    if (failed(status)) {
        vesk_index_free(db, index_ptr);
        return status;
    }
    status = write_data(db, value_ptr, value, length, WRITE_CHECKED);
    if (!failed(status)) status = write_record(db, how, index_ptr, key, value_ptr, length);
    if (!failed(status)) status = vesk_write_nextptr(db, position.save_ptr, index_ptr);
    if (failed(status)) {
        free_data(db, value_ptr, length, data_end, WRITE_ALONE);
        vesk_index_free(db, index_ptr);
        return status;
    }
    *linked_ptr = index_ptr;
    return ok();
}

// replace: the new value is placed and written, and the record switched to
// it in one write, before the old value is freed. At every step the key
// reads back either its old value or its new one. The record keeps its key,
// so only its value fields are rewritten: the key's bytes would be the same.
vesk_status_t replace(vesk_int_t* db, const char* value, vesk_size_t length, vesk_ptr_t record_ptr,
                      vesk_index_t* record) {
    const vesk_ptr_t old_ptr = record->value_ptr;
    const vesk_size_t old_size = record->value_size;

    // The summary finds the place; the last data write of the replace
    // applies both writes to it.
    vesk_ptr_t new_ptr = 0;
    uint64_t data_end = 0;
    vesk_status_t status = place_data(db, length, &new_ptr, &data_end);
    if (failed(status)) return status;
    status = write_data(db, new_ptr, value, length, WRITE_CHECKED_UNSTAMPED);
    if (failed(status)) {
        free_data(db, new_ptr, length, data_end, WRITE_CHECKED);
        return status;
    }
    status = write_value_fields(db, record_ptr, new_ptr, length);
    if (failed(status)) {
        // Free whichever value the record no longer points at; if the record
        // cannot be read back, free neither.
        if (!failed(vesk_read_index(db, record_ptr, record))) {
            if (record->value_ptr == new_ptr && record->value_size == length) {
                free_data(db, old_ptr, old_size, data_end, WRITE_CHECKED);
            } else if (record->value_ptr == old_ptr && record->value_size == old_size) {
                free_data(db, new_ptr, length, data_end, WRITE_CHECKED);
            }
        }
        return status;
    }
    return free_data(db, old_ptr, old_size, data_end, WRITE_CHECKED);
}

// unlink_and_free: delete's writes, for the key found at `position`.
// Unlinking first makes the key absent in one write; only then are the
// record and the value released, so no failure leaves a chain that runs
// through the free list or a record that points at zeroed bytes.
vesk_status_t unlink_and_free(vesk_int_t* db, KeyIndex* keys, const char* key,
                              const IndexPosition& position, const vesk_index_t* record) {
    vesk_status_t status = vesk_write_nextptr(db, position.save_ptr, record->next_ptr);
    if (failed(status)) return status;
    if (keys != nullptr) keys->unlinked(db, key, position.ptr, position.save_ptr, record->next_ptr);
    vesk_ptr_t head = 0;
    status = keys != nullptr && keys->free_head(&head) ? push_free_record(db, position.ptr, head)
                                                       : vesk_index_free(db, position.ptr);
    if (failed(status)) return status;
    if (keys != nullptr) keys->freed(position.ptr);
    return vesk_data_free(db, record->value_ptr, record->value_size);
}

}  // namespace

vesk_status_t vesk_read(vesk_t handle, const char* key, void* buf, uint64_t bufsiz) {
    auto* db = static_cast<vesk_int_t*>(handle);
    vesk_status_t status = check_handle(db, key);
    if (failed(status)) return status;
    if (buf == nullptr) return vesk_status(VESK_ERR_LOGIC, MSG_NO_ARGUMENT);
    ScratchRecord scratch(db->options.key_size_max);
    if (scratch.get() == nullptr) return vesk_status(VESK_ERR_ALLOC, MSG_NO_MEMORY_RECORD);

    Operation operation(db);
    IndexPosition position;
    status = find_key(db, operation.keys(), key, scratch.get(), &position, LinkCheck::none);
    if (failed(status)) return status;
    if (position.ptr == 0) return vesk_status(VESK_NO_KEY, MSG_KEY_NOT_FOUND);
    // A buffer of 4 GiB or more holds any value: its size is capped, not cut
    // to its low 32 bits.
    auto size = static_cast<vesk_size_t>(bufsiz > VESK_OFFSET_MAX ? VESK_OFFSET_MAX : bufsiz);
    return vesk_read_data(db, scratch.get()->value_ptr, scratch.get()->value_size, buf, size);
}

vesk_status_t vesk_write(vesk_t handle, const char* key, const char* value) {
    auto* db = static_cast<vesk_int_t*>(handle);
    vesk_status_t status = check_handle(db, key);
    if (failed(status)) return status;
    if (value == nullptr) return vesk_status(VESK_ERR_LOGIC, MSG_NO_ARGUMENT);
    if (strlen(key) > db->options.key_size_max) {
        return vesk_status(VESK_ERR_KEY_SIZE, MSG_KEY_SIZE);
    }
    const size_t length = strlen(value);
    if (length > db->options.data_size_max) {
        return vesk_status(VESK_ERR_VALUE_SIZE, MSG_VALUE_SIZE);
    }
    ScratchRecord scratch(db->options.key_size_max);
    if (scratch.get() == nullptr) return vesk_status(VESK_ERR_ALLOC, MSG_NO_MEMORY_RECORD);

    Operation operation(db);
    KeyIndex* keys = operation.keys();
    IndexPosition position;
    status = find_key(db, keys, key, scratch.get(), &position, LinkCheck::if_absent);
    if (failed(status)) return status;
    operation.writing();
    const auto value_size = static_cast<vesk_size_t>(length);
    if (position.ptr == 0) {
        vesk_ptr_t index_ptr = 0;
        status = insert(db, key, value, value_size, position, keys, &index_ptr);
        if (keys != nullptr && !failed(status)) keys->linked(db, key, index_ptr, position.save_ptr);
    } else {
        status = replace(db, value, value_size, position.ptr, scratch.get());
    }
    if (keys != nullptr) keys->finish(!failed(status));
    return status;
}

vesk_status_t vesk_delete(vesk_t handle, const char* key) {
    auto* db = static_cast<vesk_int_t*>(handle);
    vesk_status_t status = check_handle(db, key);
    if (failed(status)) return status;
    ScratchRecord scratch(db->options.key_size_max);
    if (scratch.get() == nullptr) return vesk_status(VESK_ERR_ALLOC, MSG_NO_MEMORY_RECORD);

    Operation operation(db);
    KeyIndex* keys = operation.keys();
    IndexPosition position;
    status = find_key(db, keys, key, scratch.get(), &position, LinkCheck::if_found);
    if (failed(status)) return status;
    if (position.ptr == 0) return vesk_status(VESK_NO_KEY, nullptr);
    operation.writing();
    status = unlink_and_free(db, keys, key, position, scratch.get());
    if (keys != nullptr) keys->finish(!failed(status));
    return status;
}
