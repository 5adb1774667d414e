// The definitions table: named terms, kept in HASH_TABLE_BUCKETS chained
// buckets. The table is also the storage of every tree made for it by the
// parser and the reducer; destroying it releases them all.
#ifndef LAMBDA_EVALUATOR_INCLUDE_LAMBDA_HASH_TABLE_H
#define LAMBDA_EVALUATOR_INCLUDE_LAMBDA_HASH_TABLE_H

#include "lambda/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Number of bucket chains of every definitions table.
#define HASH_TABLE_BUCKETS 2000

/// createHashTable: a new, empty table, or NULL when memory runs out.
HashTable* createHashTable(void);

/// destroyHashTable: releases the table, its definitions and every tree and
/// text made for it. NULL is ignored.
void destroyHashTable(HashTable* table);

/// hash_table_insert: binds name to value, replacing an earlier binding of the
/// same name. The table copies the name; the value stays in the storage of
/// its own table, which must outlive this binding. false when memory runs out
/// or when an argument is NULL.
bool hash_table_insert(HashTable* table, const char* name, AstNode* value);

/// hash_table_lookup: the term bound to name, or NULL.
AstNode* hash_table_lookup(const HashTable* table, const char* name);

/// hash_table_count: the number of names bound.
size_t hash_table_count(const HashTable* table);

#ifdef __cplusplus
}
#endif

#endif
