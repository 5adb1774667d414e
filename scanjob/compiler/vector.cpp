// The compiler's growable array: one contiguous block that doubles when full.
#include "vector.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef COMPILER_TESTING
#include "compiler_testing.h"
#endif

namespace {

constexpr size_t FIRST_CAPACITY = 8;

void* allocate(size_t size) {
#ifdef COMPILER_TESTING
    return compiler_testing_malloc(size);
#else
    return std::malloc(size);
#endif
}

void* reallocate(void* memory, size_t size) {
#ifdef COMPILER_TESTING
    return compiler_testing_realloc(memory, size);
#else
    return std::realloc(memory, size);
#endif
}

// Makes room for one more element. Leaves the vector as it was on failure.
int grow(vector* v) {
    size_t capacity = v->capacity == 0 ? FIRST_CAPACITY : v->capacity;
    if (v->capacity != 0) {
        if (capacity > SIZE_MAX / 2) {
            errno = ENOMEM;
            return -1;
        }
        capacity *= 2;
    }
    if (capacity > SIZE_MAX / v->element_size) {
        errno = ENOMEM;
        return -1;
    }
    void* data = reallocate(v->data, capacity * v->element_size);
    if (data == nullptr) return -1;
    v->data = static_cast<unsigned char*>(data);
    v->capacity = capacity;
    return 0;
}

}  // namespace

extern "C" {

vector* vector_create(size_t element_size) {
    if (element_size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* v = static_cast<vector*>(allocate(sizeof(vector)));
    if (v == nullptr) return nullptr;
    *v = vector{nullptr, 0, 0, element_size};
    return v;
}

void vector_free(vector* v) {
    if (v == nullptr) return;
    std::free(v->data);
    std::free(v);
}

int vector_push(vector* v, const void* element) {
    if (v->size == v->capacity) {
        // The element may be one of this vector's own, and growing moves the
        // storage it lies in: note its offset first and copy from its new place.
        const auto address = reinterpret_cast<uintptr_t>(element);
        const auto start = reinterpret_cast<uintptr_t>(v->data);
        const bool own =
            v->data != nullptr && address >= start && address - start < v->size * v->element_size;
        if (grow(v) != 0) return -1;
        if (own) element = v->data + (address - start);
    }
    std::memcpy(v->data + v->size * v->element_size, element, v->element_size);
    ++v->size;
    return 0;
}

void* vector_at(const vector* v, size_t index) {
    if (index >= v->size) return nullptr;
    return v->data + index * v->element_size;
}

size_t vector_size(const vector* v) {
    return v->size;
}

}  // extern "C"
