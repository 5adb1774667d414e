// vector: the compiler's growable array of fixed-size elements.
//
// Elements are copied in and stored contiguously; the vector owns them.
// This header compiles as C and as C++.
#ifndef SCANJOB_COMPILER_VECTOR_H
#define SCANJOB_COMPILER_VECTOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/// vector: read its fields, change it only through the functions below.
typedef struct vector {
    unsigned char* data;  ///< size elements, then room for capacity - size more
    size_t size;          ///< number of elements held
    size_t capacity;      ///< number of elements the storage has room for
    size_t element_size;  ///< bytes per element, never 0
} vector;

/// vector_create: a new, empty vector of element_size-byte elements. Returns
/// NULL with errno EINVAL for an element size of 0, or with the allocator's
/// errno when memory runs out. Release it with vector_free.
vector* vector_create(size_t element_size);

/// vector_free: releases the vector and its elements; NULL is ignored.
void vector_free(vector* v);

/// vector_push: copies element_size bytes from element, which may be one of the
/// vector's own elements, onto the end. Returns 0,
/// or -1 with errno ENOMEM (or the allocator's errno) and the vector unchanged.
int vector_push(vector* v, const void* element);

/// vector_at: the element at index, or NULL when index is not below the size.
/// The pointer stays valid until the next push or the free.
void* vector_at(const vector* v, size_t index);

/// vector_size: the number of elements held.
size_t vector_size(const vector* v);

#ifdef __cplusplus
}
#endif

#endif  // SCANJOB_COMPILER_VECTOR_H
