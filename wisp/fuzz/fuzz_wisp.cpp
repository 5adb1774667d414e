// Reads the input as a trie's sizes followed by operations, runs them on a
// trie and on the model, and stops the run at the first difference or broken
// invariant.
//
// Input: byte 0 picks the capacity (0..63, so 0 and 1 give a root-only trie),
// byte 1 the alphabet size (0..7); then 3 bytes per operation: the kind, the
// parent and the symbol (both signed, so negative keys occur), at most
// MAX_OPERATIONS of them.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <testing/fault_allocator.h>
#include "wisp.h"
#include "wisp_checker.h"
#include "wisp_model.h"

namespace {

constexpr int UNTOUCHED = 4242;
// Longer inputs add little once capacity and reuse have been exercised, and
// the full comparison after each operation is what costs.
constexpr size_t MAX_OPERATIONS = 256;

[[noreturn]] void fail(const char* what, size_t operation) {
    std::fprintf(stderr, "fuzz_wisp: %s at operation %zu\n", what, operation);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    testkit::fault::Reset allocations;
    size_t max_nodes = data[0] % 64;
    size_t alphabet_size = data[1] % 8;
    wisp* trie = wisp_alloc(max_nodes, alphabet_size);
    if (trie == nullptr) fail("wisp_alloc failed", 0);
    wisp_test::Model model(trie->max_nodes, UNTOUCHED);

    for (size_t at = 2, operation = 0; at + 3 <= size && operation < MAX_OPERATIONS;
         at += 3, ++operation) {
        uint8_t kind = data[at] % 8;
        auto parent = static_cast<int32_t>(static_cast<int8_t>(data[at + 1]));
        auto symbol = static_cast<int32_t>(static_cast<int8_t>(data[at + 2]));
        errno = UNTOUCHED;
        if (kind < 3) {
            wisp_del(trie, parent, symbol);
            model.del(parent, symbol);
            if (errno != UNTOUCHED) fail("wisp_del set errno", operation);
        } else {
            bool create = kind >= 5;
            bool failing = kind == 7;  // the edge allocation fails
            testkit::fault::fail_at(failing ? 0 : -1);
            int32_t got = wisp_walk(trie, parent, symbol, create);
            testkit::fault::fail_at(-1);
            auto [expected, expected_errno] = model.walk(parent, symbol, create, failing);
            if (got != expected) fail("walk result differs", operation);
            if (errno != expected_errno) fail("walk errno differs", operation);
        }
        if (!wisp_test::violation(trie).empty()) fail("invariant broken", operation);
        if (wisp_test::edges_of(trie) != model.edges()) fail("edges differ", operation);
        if (wisp_test::free_ids_of(trie) != model.free_ids()) fail("free ids differ", operation);
    }
    wisp_free(trie);
    return 0;
}
