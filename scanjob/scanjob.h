// scanjob: the state of one lexing run of the compiler.
//
// A state records where the lexer stands in its source, holds the vector that
// receives the tokens, points at the compile run it belongs to, and reads its
// input through a caller's table of three character-source callbacks. The
// state owns its token vector and nothing else: the callback table, the
// compile run, the private data and any parentheses buffer stay the caller's.
// A state serves one thread at a time.
//
// This header compiles as C and as C++.
#ifndef SCANJOB_SCANJOB_H
#define SCANJOB_SCANJOB_H

#include <stdint.h>

#include "compiler/compiler.h"
#include "compiler/vector.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Bytes per element of the token vector.
#define SCANJOB_TOKEN_SIZE 48

// The caller's-data member is named `private` in C. That word is reserved in
// C++, where the same member, at the same place, is named `private_data`.
// SCANJOB_PRIVATE names it in either language.
#ifdef __cplusplus
#define SCANJOB_PRIVATE private_data
#else
#define SCANJOB_PRIVATE private
#endif

struct scanjob;

/// SCANJOB_NEXT_CHAR: takes the next character of the source and returns it
/// (as an unsigned char value), or EOF at the end.
typedef int (*SCANJOB_NEXT_CHAR)(struct scanjob* process);

/// SCANJOB_PEEK_CHAR: returns the next character like SCANJOB_NEXT_CHAR, but
/// leaves it to be taken.
typedef int (*SCANJOB_PEEK_CHAR)(struct scanjob* process);

/// SCANJOB_PUSH_CHAR: puts character c back, so that it is taken next.
typedef void (*SCANJOB_PUSH_CHAR)(struct scanjob* process, int c);

/// scanjob_functions: the character source a lexing run reads through.
typedef struct scanjob_functions {
    SCANJOB_NEXT_CHAR next_char;
    SCANJOB_PEEK_CHAR peek_char;
    SCANJOB_PUSH_CHAR push_char;
} scanjob_functions;

/// scanjob: the state of one lexing run, from scanjob_create to scanjob_free.
typedef struct scanjob {
    struct pos pos;                    ///< current position
    vector* token_vec;                 ///< the tokens produced, owned by the state
    compile_run* compiler;             ///< the compile run this lexing belongs to
    int32_t current_expression_count;  ///< the lexer's current expression count
    text_buffer* parentheses_buffer;   ///< the lexer's parentheses buffer, or NULL
    scanjob_functions* function;       ///< the character source
    void* SCANJOB_PRIVATE;             ///< the caller's own data
} scanjob;

/// scanjob_create: a new lexing state for the compile run compiler, reading
/// through functions, carrying the caller's pointer private (any of the three
/// may be NULL; none is copied). The state starts at line 1, column 1, with no
/// file name, an expression count of 0, no parentheses buffer and an empty
/// vector of SCANJOB_TOKEN_SIZE-byte tokens.
/// Returns NULL, with the allocator's errno, when memory runs out; nothing is
/// left allocated then. Release the state with scanjob_free.
scanjob* scanjob_create(compile_run* compiler, scanjob_functions* functions, void* SCANJOB_PRIVATE);

/// scanjob_free: releases the token vector and the state. The callback table,
/// the compile run, the private data and the parentheses buffer are left
/// alone. NULL is ignored.
void scanjob_free(scanjob* process);

/// scanjob_private: the private pointer given to scanjob_create (NULL for a
/// NULL state).
void* scanjob_private(const scanjob* process);

/// scanjob_tokens: the state's token vector, the same one for the state's
/// whole life (NULL for a NULL state). It is released by scanjob_free.
vector* scanjob_tokens(const scanjob* process);

#ifdef __cplusplus
}
#endif

#endif  // SCANJOB_SCANJOB_H
