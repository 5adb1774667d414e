// File operations of the evaluator: the streams a front end reads programs
// from and hands typed programs over in.
#ifndef LAMBDA_EVALUATOR_INCLUDE_LAMBDA_IO_H
#define LAMBDA_EVALUATOR_INCLUDE_LAMBDA_IO_H

#include <stdio.h>

#include "lambda/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/// make_parent_directories: creates every missing directory on the way to
/// path (not path itself). 0 on success, else the errno of the failing step.
int make_parent_directories(const char* path);

/// get_file: the file opened with the given fopen mode, or NULL.
FILE* get_file(const char* path, const char* mode);

/// create_file: front-end layer. Creates the file's missing directories and
/// opens it for writing, emptying it. Gives a writable stream; when that
/// cannot be done, ends the program through error() saying why.
FILE* create_file(const char* path);

/// write_to_file: front-end layer. Writes the text as it is (no newline is
/// added); a failed write ends the program through error().
void write_to_file(FILE* file, const char* text);

/// close_file: front-end layer. Flushes and closes the stream; a failed
/// flush (lost data) ends the program through error(). NULL is ignored.
void close_file(FILE* file);

#ifdef __cplusplus
}
#endif

#endif
