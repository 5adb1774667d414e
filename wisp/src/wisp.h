// wisp: a compact trie whose nodes are integer ids and whose edges live in one
// hash table keyed by (parent id, symbol).
//
// A node has no record of its own; the trie stores only edges, and finding a
// child is one hash probe whatever the alphabet size. The node capacity and the
// alphabet size are fixed when the trie is made, and so are the bucket array and
// the free-id storage sized by the capacity (about 14.7 bytes per node id). Ids of removed nodes go
// on a free-id stack and are handed out again, the most recently freed first.
//
// Failures are reported by the result (none or -1) together with errno.
// A trie serves one thread at a time; separate tries share nothing.
//
// This header compiles as C and as C++.
#ifndef WISP_SRC_WISP_H
#define WISP_SRC_WISP_H

#include <stddef.h>
#include <stdint.h>

// The library is built with hidden symbols; only these declarations are
// exported from a shared build.
#if defined(WISP_BUILDING)
#define WISP_API __attribute__((visibility("default")))
#else
#define WISP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/// wisp_edge: one edge, one heap allocation. Chains of edges hang off the
/// trie's buckets; new edges go to the head of their chain.
typedef struct wisp_edge {
    struct wisp_edge* next;  ///< next edge in the same bucket chain, or NULL
    int32_t parent;          ///< id of the node the edge leaves
    int32_t symbol;          ///< the symbol on the edge
    int32_t child;           ///< id of the node the edge leads to
} wisp_edge;

/// wisp: the trie record, owned by the caller from wisp_alloc to wisp_free.
/// Read-only for callers: the operations below maintain these invariants.
///   1. At most one edge exists per (parent, symbol).
///   2. Every live edge has a distinct child id, in 1 .. next_id - 1.
///   3. Ids on the free-id stack are not the child of any live edge.
///   4. Every id in 1 .. next_id - 1 is either the child of exactly one live
///      edge or on the free-id stack exactly once, so live edges + stacked ids
///      = next_id - 1 <= max_nodes - 1.
///   5. Each edge sits in the chain its (parent, symbol) hashes to.
typedef struct wisp {
    wisp_edge** buckets;    ///< bucket_count chain heads, each NULL when empty
    int32_t* free_ids;      ///< storage of the free-id stack, max_nodes slots
    int32_t* free_top;      ///< one past the top of the free-id stack
    int32_t next_id;        ///< smallest id never handed out; starts at 1
    int32_t max_nodes;      ///< node capacity, root included
    int32_t alphabet_size;  ///< alphabet size; used only in the hash
    int32_t bucket_count;   ///< (max_nodes - 1) + (max_nodes - 1) / 3
} wisp;

/// The largest node capacity wisp_alloc accepts: its bucket count,
/// 2147483646, is the largest that fits a signed 32-bit integer.
#define WISP_MAX_NODES 0x60000000

/// wisp_alloc: makes an empty trie of max_nodes node ids (the root, id 0,
/// included) over an alphabet of alphabet_size symbols. A max_nodes or
/// alphabet_size of 0 counts as 1.
/// Returns the trie, or NULL with errno set: ERANGE when either size is 2^31 or
/// more or max_nodes exceeds WISP_MAX_NODES; the allocator's errno when memory
/// runs out (nothing stays allocated then). Release it with wisp_free.
WISP_API wisp* wisp_alloc(size_t max_nodes, size_t alphabet_size);

/// wisp_walk: follows the edge labelled symbol out of node parent.
/// Returns the child id when the edge exists, whatever create says. Otherwise,
/// with create zero, returns -1 and leaves errno alone; with create non-zero,
/// makes the edge to a new node and returns its id: a freed id when there is
/// one (the most recently freed first), else the next id never used. When no id
/// is left it returns -1 with errno ENOMEM, and when the edge cannot be
/// allocated -1 with the allocator's errno; the trie is unchanged then.
/// Any pair of 32-bit values is a valid (parent, symbol) key.
/// A NULL trie gives -1 with errno EINVAL.
WISP_API int32_t wisp_walk(wisp* trie, int32_t parent, int32_t symbol, int32_t create);

/// wisp_del: removes the edge labelled symbol out of node parent, if there is
/// one, and puts its child id on the free-id stack. Only that edge goes: edges
/// leaving the child stay under the child's id, so the node that next receives
/// that id receives them too. Does nothing when there is no such edge or the
/// trie is NULL; errno is left alone.
WISP_API void wisp_del(wisp* trie, int32_t parent, int32_t symbol);

/// wisp_free: releases every edge, the buckets, the free-id stack and the trie
/// record. NULL is accepted and ignored.
WISP_API void wisp_free(wisp* trie);

#ifdef __cplusplus
}
#endif

#endif  // WISP_SRC_WISP_H
