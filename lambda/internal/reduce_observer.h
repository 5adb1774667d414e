// A seam for measuring the reducer from outside without changing what it
// does: an observer sees the step count and the nodes built so far after
// every contraction. The bench uses it; the library's own entry points pass
// none.
#ifndef LAMBDA_INTERNAL_REDUCE_OBSERVER_H
#define LAMBDA_INTERNAL_REDUCE_OBSERVER_H
#include <cstdint>

#include "lambda/reducer.h"

namespace lambda::internal {

/// StepObserver: told after each contraction how many steps are done and how
/// many nodes the reduction has built in all (the count the 100 * max_nodes
/// budget limits). A plain function and its context rather than a virtual
/// call, so that the library needs no run-time type support from programs
/// that link it from C.
struct StepObserver {
    void (*after_step)(void* context, unsigned long step, uint64_t nodes_built);
    void* context;
};

/// reduce_term_observed: reduce_term, telling observer (when not null) of
/// every step.
ReduceResult reduce_term_observed(HashTable* table, const AstNode* tree,
                                  const ReduceOptions* options, const StepObserver* observer);

}  // namespace lambda::internal

#endif  // LAMBDA_INTERNAL_REDUCE_OBSERVER_H
