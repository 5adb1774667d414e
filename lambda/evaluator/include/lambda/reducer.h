// The reducer: beta-reduces a tree to normal form, expanding defined names
// on the way. Substitution never captures a variable: a binder whose name
// would capture a free variable is renamed in the result (x becomes x1, x2,
// ...). A term without a normal form is stopped by a step limit, and one that
// grows without bound by a size limit, instead of running forever.
#ifndef LAMBDA_EVALUATOR_INCLUDE_LAMBDA_REDUCER_H
#define LAMBDA_EVALUATOR_INCLUDE_LAMBDA_REDUCER_H

#include "lambda/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Limits used by reduce().
#define REDUCE_DEFAULT_MAX_STEPS 100000UL
#define REDUCE_DEFAULT_MAX_NODES 1000000UL

typedef enum reduce_status_t {
    REDUCE_DONE = 0,    ///< the result is in normal form
    REDUCE_STEP_LIMIT,  ///< max_steps contractions done and still not in normal form
    REDUCE_SIZE_LIMIT,  ///< the term outgrew max_nodes nodes
    REDUCE_WORK_LIMIT,  ///< the reduction built more than 100 * max_nodes nodes in all
    REDUCE_NO_MEMORY,   ///< memory ran out
    REDUCE_BAD_TREE     ///< NULL table or tree, or a definition inside an expression
} reduce_status_t;

/// Called after each contraction with its number (from 1) and the new term as
/// text; the text lives only during the call.
typedef void (*reduce_step_fn)(void* context, unsigned long step, const char* term);

typedef struct ReduceOptions {
    reduction_order_t order;
    unsigned long max_steps;  ///< contractions allowed
    unsigned long max_nodes;  ///< largest term allowed, counted as a tree
    reduce_step_fn on_step;   ///< NULL: no report
    void* context;            ///< handed to on_step
} ReduceOptions;

typedef struct ReduceResult {
    reduce_status_t status;
    unsigned long steps;  ///< contractions done
    /// The term reached, owned by the table; NULL unless REDUCE_DONE or
    /// REDUCE_STEP_LIMIT.
    AstNode* term;
} ReduceResult;

/// reduce_term: reduces the program tree (its definitions are bound in table
/// first) with the given options. A contraction is one beta step or the
/// expansion of one defined name. Prints nothing but through on_step, never
/// ends the program.
ReduceResult reduce_term(HashTable* table, const AstNode* tree, const ReduceOptions* options);

/// set_reduction_order: the order reduce() uses; NORMAL at start.
void set_reduction_order(reduction_order_t order);

/// get_reduction_order_setting: the order reduce() uses.
reduction_order_t get_reduction_order_setting(void);

/// reduce: front-end layer. reduce_term with the order set by
/// set_reduction_order and the default limits; when verbose, prints each
/// intermediate term as a line "step N: term". Gives the normal form; when a
/// limit stops the reduction or memory runs out, ends the program through
/// error() with a message that says which.
AstNode* reduce(HashTable* table, AstNode* tree);

#ifdef __cplusplus
}
#endif

#endif
