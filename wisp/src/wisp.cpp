// The compact trie: edges in one chained hash table keyed by (parent, symbol).
// The record's invariants are listed in wisp.h; the comments below cite them
// by number.
#include "wisp.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#ifdef WISP_TESTING
#include "wisp_testing.h"
#endif

namespace {

// Capacities and alphabet sizes must fit a signed 32-bit id, so stay below 2^31.
constexpr uint64_t SIZE_LIMIT = uint64_t{1} << 31;

void* allocate(size_t size) {
#ifdef WISP_TESTING
    return wisp_testing_malloc(size);
#else
    return std::malloc(size);
#endif
}

void* allocate_zeroed(size_t count, size_t size) {
#ifdef WISP_TESTING
    return wisp_testing_calloc(count, size);
#else
    return std::calloc(count, size);
#endif
}

// Releases memory on a failure path without disturbing the errno that
// reports the failure.
void release_keeping_errno(void* memory) {
    int saved = errno;
    std::free(memory);
    errno = saved;
}

// A trie of n nodes has at most n - 1 edges; a third more chains than that
// keeps the chains short (about three edges per four chains when full).
int32_t bucket_count_for(int32_t max_nodes) {
    int32_t possible_edges = max_nodes - 1;
    return possible_edges + possible_edges / 3;
}

// The chain of (parent, symbol). The product of two 32-bit values, one of
// them below 2^31, plus a 32-bit value cannot overflow 64 bits.
// Requires bucket_count > 0.
size_t chain_of(const wisp* trie, int32_t parent, int32_t symbol) {
    int64_t h = int64_t{parent} * int64_t{trie->alphabet_size} + int64_t{symbol};
    return static_cast<size_t>(static_cast<uint64_t>(h) %
                               static_cast<uint64_t>(trie->bucket_count));
}

size_t free_id_count(const wisp* trie) {
    return static_cast<size_t>(trie->free_top - trie->free_ids);
}

}  // namespace

extern "C" {

wisp* wisp_alloc(size_t max_nodes, size_t alphabet_size) {
    if (max_nodes == 0) max_nodes = 1;
    if (alphabet_size == 0) alphabet_size = 1;
    if (max_nodes >= SIZE_LIMIT || alphabet_size >= SIZE_LIMIT) {
        errno = ERANGE;
        return nullptr;
    }
    // The bucket count, (max_nodes - 1) * 4 / 3, must stay below 2^31 too.
    if (SIZE_LIMIT - max_nodes < (max_nodes - 1) / 3) {
        errno = ERANGE;
        return nullptr;
    }

    auto* trie = static_cast<wisp*>(allocate_zeroed(1, sizeof(wisp)));
    if (trie == nullptr) return nullptr;
    trie->max_nodes = static_cast<int32_t>(max_nodes);
    trie->alphabet_size = static_cast<int32_t>(alphabet_size);
    trie->bucket_count = bucket_count_for(trie->max_nodes);

    // A trie of capacity 1 has no possible edge and so no chain at all.
    if (trie->bucket_count > 0) {
        trie->buckets = static_cast<wisp_edge**>(
            allocate_zeroed(static_cast<size_t>(trie->bucket_count), sizeof(wisp_edge*)));
        if (trie->buckets == nullptr) {
            release_keeping_errno(trie);
            return nullptr;
        }
    }
    trie->free_ids = static_cast<int32_t*>(allocate_zeroed(max_nodes, sizeof(int32_t)));
    if (trie->free_ids == nullptr) {
        release_keeping_errno(trie->buckets);
        release_keeping_errno(trie);
        return nullptr;
    }
    trie->free_top = trie->free_ids;
    trie->next_id = 1;
    return trie;
}

int32_t wisp_walk(wisp* trie, int32_t parent, int32_t symbol, int32_t create) {
    if (trie == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // No chains: the trie holds only its root and no id is left to hand out.
    if (trie->bucket_count == 0) {
        if (create) errno = ENOMEM;
        return -1;
    }

    size_t chain = chain_of(trie, parent, symbol);
    for (const wisp_edge* edge = trie->buckets[chain]; edge != nullptr; edge = edge->next) {
        if (edge->parent == parent && edge->symbol == symbol) return edge->child;
    }
    if (!create) return -1;

    bool reuse = free_id_count(trie) > 0;
    if (!reuse && trie->next_id >= trie->max_nodes) {
        errno = ENOMEM;
        return -1;
    }
    auto* edge = static_cast<wisp_edge*>(allocate(sizeof(wisp_edge)));
    if (edge == nullptr) return -1;

    // Invariant 4: the id comes off the stack or from next_id, so it is the
    // child of no live edge and invariant 2 holds for the new edge.
    int32_t child = reuse ? *--trie->free_top : trie->next_id++;
    assert(child > 0 && child < trie->next_id);
    edge->parent = parent;
    edge->symbol = symbol;
    edge->child = child;
    edge->next = trie->buckets[chain];
    trie->buckets[chain] = edge;
    return child;
}

void wisp_del(wisp* trie, int32_t parent, int32_t symbol) {
    if (trie == nullptr || trie->bucket_count == 0) return;

    // link is the chain head or the next field of the edge before the match.
    wisp_edge** link = &trie->buckets[chain_of(trie, parent, symbol)];
    while (*link != nullptr && !((*link)->parent == parent && (*link)->symbol == symbol)) {
        link = &(*link)->next;
    }
    wisp_edge* edge = *link;
    if (edge == nullptr) return;
    *link = edge->next;

    // Invariant 4: live edges + stacked ids = next_id - 1 < max_nodes, so the
    // stack, which holds one fewer id than it has slots, has room.
    assert(free_id_count(trie) < static_cast<size_t>(trie->max_nodes - 1));
    assert(edge->child > 0 && edge->child < trie->next_id);
    *trie->free_top++ = edge->child;
    std::free(edge);
}

void wisp_free(wisp* trie) {
    if (trie == nullptr) return;
    // Invariant 4 gives the number of live edges, so the walk stops at the
    // last one: reading the rest of a large, sparse bucket array would fault
    // in every page of it (seconds for an empty trie of 100 million ids).
    size_t live = static_cast<size_t>(trie->next_id - 1) - free_id_count(trie);
    for (int32_t chain = 0; live > 0 && chain < trie->bucket_count; ++chain) {
        wisp_edge* edge = trie->buckets[chain];
        while (edge != nullptr) {
            wisp_edge* next = edge->next;
            std::free(edge);
            --live;
            edge = next;
        }
    }
    std::free(trie->buckets);
    std::free(trie->free_ids);
    std::free(trie);
}

}  // extern "C"
