// The reference reducer the differential tests hold the library's against.
#pragma once

#include "lambda/reducer.h"

namespace lambda_reference {

/// reduce_term: as the library's reduce_term, by rebuilding the path from the
/// root at every step.
ReduceResult reduce_term(HashTable* table, const AstNode* tree, const ReduceOptions* options);

}  // namespace lambda_reference
