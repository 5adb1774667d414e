// The definitions table: chained buckets over interned names.
#include <cstring>
#include <new>

#include "table.h"

namespace {

// Runs FNV-1a over the name's bytes and reduces the result modulo HASH_TABLE_BUCKETS to an index
// from 0 to 1999. Equal names always land in the same chain.
size_t bucket_of(std::string_view name) {
    // FNV-1a: cheap, and spreads short similar names well.
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return static_cast<size_t>(hash % HASH_TABLE_BUCKETS);
}

// Walks the name's chain comparing whole names; gives NULL when the name is unbound.
DefinitionEntry* find_entry(const HashTable& table, std::string_view name) {
    for (DefinitionEntry* entry = table.buckets[bucket_of(name)]; entry != nullptr;
         entry = entry->next) {
        if (name == entry->name) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

namespace lambda::internal {

const char* intern(HashTable& table, std::string_view name) {
    // Gives the table's stored copy of the name. emplace returns the existing copy when the name
    // is already there, so equal names share one string.
    return table.names.emplace(name).first->c_str();
}

AstNode* make_node(HashTable& table, ast_kind_t kind, const char* name, AstNode* left,
                   AstNode* right) {
    // The node records its table as owner, which ast_to_string needs in order to store its text.
    return &table.nodes.emplace_back(AstNode{kind, name, left, right, &table});
}

}  // namespace lambda::internal

extern "C" {

HashTable* createHashTable(void) {
    // With nothrow, new gives NULL instead of throwing when memory runs out.
    return new (std::nothrow) HashTable();
}

void destroyHashTable(HashTable* table) {
    delete table;
}

bool hash_table_insert(HashTable* table, const char* name, AstNode* value) {
    if (table == nullptr || name == nullptr || value == nullptr) {
        return false;
    }
    try {
        // Rebinding an existing name only swaps its value, so count stays the same.
        if (DefinitionEntry* entry = find_entry(*table, name)) {
            entry->value = value;
            return true;
        }
        const char* stored = lambda::internal::intern(*table, name);
        // The new entry goes at the head of its chain. stored hashes to the same bucket as name.
        DefinitionEntry*& head = table->buckets[bucket_of(stored)];
        DefinitionEntry& entry = table->entries.emplace_back(DefinitionEntry{stored, value, head});
        head = &entry;
        ++table->count;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

AstNode* hash_table_lookup(const HashTable* table, const char* name) {
    if (table == nullptr || name == nullptr) {
        return nullptr;
    }
    DefinitionEntry* entry = find_entry(*table, name);
    return entry != nullptr ? entry->value : nullptr;
}

size_t hash_table_count(const HashTable* table) {
    return table != nullptr ? table->count : 0;
}

}  // extern "C"
