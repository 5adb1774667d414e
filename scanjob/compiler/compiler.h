// The compiler's shared declarations, as its units include them: a position in
// a source file, the text buffer and the record of one compile run.
//
// This header compiles as C and as C++.
#ifndef SCANJOB_COMPILER_COMPILER_H
#define SCANJOB_COMPILER_COMPILER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "vector.h"

#ifdef __cplusplus
extern "C" {
#endif

/// pos: a place in a source file.
typedef struct pos {
    int32_t line;          ///< counted from 1
    int32_t col;           ///< counted from 1
    const char* filename;  ///< the source file's name, or NULL
} pos;

/// text_buffer: a growable run of text the compiler's units assemble.
typedef struct text_buffer {
    char* text;       ///< length bytes, not necessarily terminated
    size_t length;    ///< bytes in use
    size_t capacity;  ///< bytes allocated
} text_buffer;

/// compile_run: one run of the compiler over one input file.
typedef struct compile_run {
    uint32_t flags;          ///< the run's option flags
    struct pos pos;          ///< where the run stands in its input
    FILE* input;             ///< the open input stream
    const char* input_path;  ///< the input's absolute path
    vector* tokens;          ///< tokens of the whole input
    vector* nodes;           ///< syntax nodes
    vector* node_tree;       ///< the nodes' tree
    FILE* output;            ///< where the compiled output goes
} compile_run;

#ifdef __cplusplus
}
#endif

#endif  // SCANJOB_COMPILER_COMPILER_H
