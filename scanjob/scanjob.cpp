// Making and freeing the state of one lexing run.
#include "scanjob.h"

#include <cerrno>
#include <cstdlib>

#ifdef SCANJOB_TESTING
#include "scanjob_testing.h"
#endif

namespace {

// Under SCANJOB_TESTING the allocation goes through the test seam, so a suite can make it fail;
// otherwise it is plain calloc, which zeroes the block.
void* allocate_zeroed(size_t count, size_t size) {
#ifdef SCANJOB_TESTING
    return scanjob_testing_calloc(count, size);
#else
    return std::calloc(count, size);
#endif
}

}  // namespace

extern "C" {

scanjob* scanjob_create(compile_run* compiler, scanjob_functions* functions, void* private_data) {
    // Zero-filled: every member not set below starts as 0 or none.
    auto* process = static_cast<scanjob*>(allocate_zeroed(1, sizeof(scanjob)));
    if (process == nullptr) return nullptr;
    process->token_vec = vector_create(SCANJOB_TOKEN_SIZE);
    if (process->token_vec == nullptr) {
        // free may change errno, so errno is saved and restored. The caller then sees the errno
        // from vector_create's failure, and the state is not leaked.
        int saved = errno;
        std::free(process);
        errno = saved;
        return nullptr;
    }
    process->function = functions;
    process->compiler = compiler;
    process->private_data = private_data;
    process->pos.line = 1;
    process->pos.col = 1;
    return process;
}

void scanjob_free(scanjob* process) {
    if (process == nullptr) return;
    // Only the vector and the state itself are released; every other pointer member belongs to the
    // caller.
    vector_free(process->token_vec);
    std::free(process);
}

void* scanjob_private(const scanjob* process) {
    return process == nullptr ? nullptr : process->private_data;
}

vector* scanjob_tokens(const scanjob* process) {
    return process == nullptr ? nullptr : process->token_vec;
}

}  // extern "C"
