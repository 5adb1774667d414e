// The type checker of the untyped calculus: it checks that every variable is
// bound, by an abstraction, a definition of the program or the environment,
// and warns about the ones that are not. Free variables are allowed; they
// stay as they are in the reduced term.
#ifndef LAMBDA_EVALUATOR_INCLUDE_LAMBDA_TYPECHECKER_H
#define LAMBDA_EVALUATOR_INCLUDE_LAMBDA_TYPECHECKER_H

#include "lambda/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/// A type-checking environment: a list of names bound outside the tree.
typedef struct TypeEnv {
    const char* name;
    const struct TypeEnv* next;
} TypeEnv;

/// free_names: the distinct variables of the tree that nothing binds, in the
/// order they first occur. Stores up to capacity of them in names (pointers
/// into the tree) and gives how many there are in all, or (size_t)-1 when
/// memory runs out. Prints nothing.
size_t free_names(const AstNode* tree, const TypeEnv* env, const char** names, size_t capacity);

/// typecheck: front-end layer. Prints one warning line on standard error
/// naming the variables that nothing binds, when there are any, and gives
/// their number.
size_t typecheck(const AstNode* tree, const TypeEnv* env);

#ifdef __cplusplus
}
#endif

#endif
