// The reference reducer the differential tests hold the library's against.
#ifndef LAMBDA_TESTS_REFERENCE_REDUCER_H
#define LAMBDA_TESTS_REFERENCE_REDUCER_H
#include "lambda/reducer.h"

namespace lambda_test {

/// reduce_term: as the library's reduce_term, by rebuilding the path from the
/// root at every step.
ReduceResult reduce_term(HashTable* table, const AstNode* tree, const ReduceOptions* options);

}  // namespace lambda_test

#endif  // LAMBDA_TESTS_REFERENCE_REDUCER_H
