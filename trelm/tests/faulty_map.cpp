// Faults put around the real map, linked into copies of trelmcheck to show
// that its checks catch a map that keeps nothing (TRELM_FAULT_FORGETFUL), a
// listing in the wrong order (TRELM_FAULT_REVERSED) and a map that tells no
// two keys apart, so that a lookup finds the value stored last under any key
// (TRELM_FAULT_KEY_BLIND).
//
// The linker sends the check program's calls of the map operations here
// (--wrap); each wrapper distorts the call and reaches the library's own
// operation through its __real_ name, so the faults need no copy of the map.
#include <trelm/lib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The mangled names of the wrapped operations, as trelm/CMakeLists.txt lists them.
#define ADD_ENTRY "_ZN5trelm5BTree9add_entryESt6vectorIhSaIhEEmS3_m"
#define FIND_ENTRY "_ZNK5trelm5BTree10find_entryESt4spanIKhLm18446744073709551615EEm"
#define REMOVE_ENTRY "_ZN5trelm5BTree12remove_entryESt4spanIKhLm18446744073709551615EEm"
#define LIST_ENTRIES "_ZNK5trelm5BTree12list_entriesEv"

using Bytes = std::vector<std::uint8_t>;
using Key = std::span<const std::uint8_t>;

// A member function called as a free one: the map comes first.
void real_add_entry(trelm::BTree* map, Bytes key, std::uint64_t key_len, Bytes value,
                    std::uint64_t value_len) asm("__real_" ADD_ENTRY);
std::optional<trelm::Value> real_find_entry(const trelm::BTree* map, Key key,
                                            std::uint64_t key_len) asm("__real_" FIND_ENTRY);
void real_remove_entry(trelm::BTree* map, Key key,
                       std::uint64_t key_len) asm("__real_" REMOVE_ENTRY);
trelm::EntryList real_list_entries(const trelm::BTree* map) asm("__real_" LIST_ENTRIES);

void wrap_add_entry(trelm::BTree* map, Bytes key, std::uint64_t key_len, Bytes value,
                    std::uint64_t value_len) asm("__wrap_" ADD_ENTRY);
std::optional<trelm::Value> wrap_find_entry(const trelm::BTree* map, Key key,
                                            std::uint64_t key_len) asm("__wrap_" FIND_ENTRY);
void wrap_remove_entry(trelm::BTree* map, Key key,
                       std::uint64_t key_len) asm("__wrap_" REMOVE_ENTRY);
trelm::EntryList wrap_list_entries(const trelm::BTree* map) asm("__wrap_" LIST_ENTRIES);

void wrap_add_entry(trelm::BTree* map, Bytes key, std::uint64_t key_len, Bytes value,
                    std::uint64_t value_len) {
#if defined(TRELM_FAULT_FORGETFUL)
    (void)map, (void)key, (void)key_len, (void)value, (void)value_len;
#elif defined(TRELM_FAULT_KEY_BLIND)
    // Every key lands on the one entry there is, which keeps its first key.
    trelm::EntryList list = real_list_entries(map);
    if (!list.entries.empty()) {
        key = list.entries.front().key.key;
        key_len = list.entries.front().key.len;
    }
    real_add_entry(map, std::move(key), key_len, std::move(value), value_len);
#else
    real_add_entry(map, std::move(key), key_len, std::move(value), value_len);
#endif
}

std::optional<trelm::Value> wrap_find_entry(const trelm::BTree* map, Key key,
                                            std::uint64_t key_len) {
#if defined(TRELM_FAULT_KEY_BLIND)
    (void)key, (void)key_len;
    trelm::EntryList list = real_list_entries(map);
    if (list.entries.empty()) return std::nullopt;
    return list.entries.front().value;
#else
    return real_find_entry(map, key, key_len);
#endif
}

void wrap_remove_entry(trelm::BTree* map, Key key, std::uint64_t key_len) {
#if defined(TRELM_FAULT_KEY_BLIND)
    (void)key, (void)key_len;
    map->free_tree();
#else
    real_remove_entry(map, key, key_len);
#endif
}

trelm::EntryList wrap_list_entries(const trelm::BTree* map) {
    trelm::EntryList list = real_list_entries(map);
#if defined(TRELM_FAULT_REVERSED)
    std::reverse(list.entries.begin(), list.entries.end());
#endif
    return list;
}
