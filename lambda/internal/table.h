// Internal view of the definitions table, which is also the storage of the
///< trees and texts made for it. Allocation here throws std::bad_alloc; every
///< public entry point catches it and reports a value instead.
#ifndef LAMBDA_INTERNAL_TABLE_H
#define LAMBDA_INTERNAL_TABLE_H
#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lambda/hash_table.h"

/// DefinitionEntry: one binding in a bucket chain.
struct DefinitionEntry {
    const char* name;  ///< interned in the table
    AstNode* value;
    DefinitionEntry* next;
};

/// HashTable: the definitions table and the storage of its trees and texts.
struct HashTable {
    std::array<DefinitionEntry*, HASH_TABLE_BUCKETS> buckets{};
    std::deque<DefinitionEntry> entries;    ///< stable addresses, freed with the table
    std::deque<AstNode> nodes;              ///< every tree node made for this table
    std::unordered_set<std::string> names;  ///< interned names; node-based, so c_str() stays put
    std::deque<std::string> texts;          ///< texts handed out by ast_to_string
    size_t count = 0;
};

namespace lambda::internal {

/// intern: the name stored once in the table; the pointer lives as long as the table.
const char* intern(HashTable& table, std::string_view name);

/// make_node: a new node owned by the table.
AstNode* make_node(HashTable& table, ast_kind_t kind, const char* name, AstNode* left,
                   AstNode* right);

/// format_tree: the tree as text (see ast_to_string).
std::string format_tree(const AstNode* tree);

}  // namespace lambda::internal

#endif  // LAMBDA_INTERNAL_TABLE_H
