// The reducer's term store: its own term representation, apart from the
// syntax tree, and the regions that hold the terms.
//
// Bound variables are de Bruijn indices (0 = the nearest enclosing
// abstraction) and free variables keep their names. Substitution then cannot
// capture anything, and names are chosen again, capture-free, only when the
// result is turned back into a syntax tree.
//
// Terms are immutable and shared. Each one caches three facts about itself,
// kept by the TermStore::make_* functions and nowhere else:
//   open      1 + the largest index that escapes the term (0: none escapes),
//             so substitution and shifting skip subterms they cannot change;
//   reducible whether it holds a beta redex or a defined free name, so the
//             search for the next redex skips whole subterms in normal form;
//   size      its node count as a tree, saturated, for the size limit.
//
// Terms made during reduction live in a work region that is compacted (the
// live terms copied out, the rest dropped) whenever it has grown well past the
// live size; the expansions of definitions live in a region of their own that
// compaction leaves alone.
//
// Two counters limit what a reduction makes: the nodes made in one step (the
// new term must not outgrow max_nodes) and the nodes made in all (a budget of
// 100 * max_nodes). Copies made only to show or hand back a term are made in
// an uncounted scope: they are not reduction work.
#ifndef LAMBDA_INTERNAL_TERMS_H
#define LAMBDA_INTERNAL_TERMS_H
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "table.h"

namespace lambda::internal {

/// TermKind: what a term is.
enum class TermKind : uint8_t { ABSTRACTION, APPLICATION, BOUND, FREE };

/// Term: one node of a term. Made only by TermStore and never changed after.
struct Term {
    TermKind kind;
    bool persistent;  ///< lives in the definitions region
    bool reducible;
    uint32_t index;  ///< BOUND: de Bruijn index
    uint32_t open;
    uint64_t size;
    const char* name;  ///< FREE: the variable; ABSTRACTION: the binder's name, kept for printing
    Term* left;        ///< ABSTRACTION: body; APPLICATION: function
    Term* right;       ///< APPLICATION: argument
    Term* forward;     ///< during compaction: the copy in the new region
};

/// SizeExceeded: thrown when a term outgrows the node limit; it unwinds the
/// reducer's loops up to reduce_term.
struct SizeExceeded {};

/// WorkExceeded: thrown when a reduction has made more terms in all than its
/// budget allows.
struct WorkExceeded {};

/// saturating_add: a + b, or UINT64_MAX when the sum does not fit.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

/// ChunkPool: the full-sized chunks of regions dropped by compaction, kept
/// for the next region so that memory is not handed back and faulted in
/// again at every compaction.
using ChunkPool = std::vector<std::unique_ptr<Term[]>>;

/// Region: storage for terms, released all at once with the region.
class Region {
public:
    /// A region that takes its full-sized chunks from pool when it has some
    /// (none: always from the heap).
    explicit Region(ChunkPool* pool = nullptr) : pool_(pool) {}

    /// allocate: a zero-filled term that lives as long as the region.
    Term* allocate() {
        if (used_ == capacity_) {
            add_chunk();
        }
        ++count_;
        Term* term = &chunks_.back()[used_++];
        *term = Term{};
        return term;
    }
    /// count: how many terms the region has handed out.
    size_t count() const { return count_; }

    /// recycle: hands the region's full-sized chunks to its pool; the region
    /// is empty afterwards.
    void recycle();

private:
    void add_chunk();

    ChunkPool* pool_;
    std::vector<std::unique_ptr<Term[]>> chunks_;
    std::vector<size_t> capacities_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    size_t count_ = 0;
};

/// TermStore: makes the terms of one reduction and keeps the limits on how
/// many it makes. A limit that is passed throws SizeExceeded or
/// WorkExceeded; memory that runs out throws std::bad_alloc.
class TermStore {
public:
    /// Terms are sized against max_nodes; a free name is reducible when
    /// table defines it.
    TermStore(HashTable& table, uint64_t max_nodes);

    /// start_step: every term made from here on belongs to the next step's
    /// result, which may hold max_nodes nodes.
    void start_step() { made_this_step_ = 0; }

    /// made_this_step: the nodes made since start_step.
    uint64_t made_this_step() const { return made_this_step_; }

    /// made_in_all: the nodes made so far, against the budget.
    uint64_t made_in_all() const { return made_in_all_; }

    /// UncountedScope: while one lives, the terms made count against neither
    /// limit.
    class UncountedScope {
    public:
        explicit UncountedScope(TermStore& store) : store_(store) { store_.counting_ = false; }
        ~UncountedScope() { store_.counting_ = true; }
        UncountedScope(const UncountedScope&) = delete;
        UncountedScope& operator=(const UncountedScope&) = delete;

    private:
        TermStore& store_;
    };

    /// begin_definition: terms made until end_definition go to the
    /// definitions region, which compaction leaves alone, and may together
    /// be as large as a term. Returns what end_definition needs.
    uint64_t begin_definition() {
        building_definition_ = true;
        const uint64_t made_before = made_this_step_;
        made_this_step_ = 0;
        return made_before;
    }

    /// end_definition: back to the work region and the step begun before.
    void end_definition(uint64_t made_before) {
        made_this_step_ = made_before;
        building_definition_ = false;
    }

    Term* make_bound(uint64_t index) {
        if (index >= UINT32_MAX) {
            throw SizeExceeded{};
        }
        Term* term = allocate();
        term->kind = TermKind::BOUND;
        term->index = static_cast<uint32_t>(index);
        term->open = term->index + 1;
        term->size = 1;
        term->reducible = false;
        return term;
    }

    Term* make_free(const char* name) {
        Term* term = allocate();
        term->kind = TermKind::FREE;
        term->name = name;
        term->open = 0;
        term->size = 1;
        term->reducible = hash_table_lookup(&table_, name) != nullptr;
        return term;
    }

    Term* make_abstraction(const char* name, Term* body) {
        Term* term = allocate();
        term->kind = TermKind::ABSTRACTION;
        term->name = name;
        term->left = body;
        term->open = body->open > 0 ? body->open - 1 : 0;
        term->size = saturating_add(body->size, 1);
        term->reducible = body->reducible;
        return term;
    }

    Term* make_application(Term* function, Term* argument) {
        Term* term = allocate();
        term->kind = TermKind::APPLICATION;
        term->left = function;
        term->right = argument;
        term->open = std::max(function->open, argument->open);
        term->size = saturating_add(saturating_add(function->size, argument->size), 1);
        term->reducible =
            function->kind == TermKind::ABSTRACTION || function->reducible || argument->reducible;
        return term;
    }

    /// needs_compaction: whether the work region has grown well past the
    /// live term that the last compaction kept.
    bool needs_compaction() const { return work_->count() > compaction_threshold_; }

    /// compact: copies the live terms into a fresh work region and drops the
    /// old one. for_each_root(move) calls move(root) on every live Term*&,
    /// which repoints it at its copy; terms shared between roots stay shared.
    template <class ForEachRoot>
    void compact(ForEachRoot for_each_root) {
        auto fresh = std::make_unique<Region>(&spare_chunks_);
        for_each_root([&](Term*& root) { root = copy_live(*fresh, root); });
        finish_compaction(std::move(fresh));
    }

    /// compact: the same for a single live term.
    void compact(Term*& root) {
        compact([&](auto move) { move(root); });
    }

private:
    // copy_live: root as it is in the fresh region; leaves forward pointers
    // in the old one so that every shared term is copied once.
    Term* copy_live(Region& fresh, Term* root);
    void finish_compaction(std::unique_ptr<Region> fresh);

    Term* allocate() {
        if (!counting_) {
            Term* term = work_->allocate();
            term->persistent = false;
            return term;
        }
        if (++made_this_step_ > max_nodes_) {
            // Every node made during one step belongs to the new term, so the new
            // term is already too large.
            throw SizeExceeded{};
        }
        if (++made_in_all_ > work_budget_) {
            throw WorkExceeded{};
        }
        Term* term = building_definition_ ? definitions_.allocate() : work_->allocate();
        term->persistent = building_definition_;
        return term;
    }

    HashTable& table_;
    const uint64_t max_nodes_;
    const uint64_t work_budget_;
    ChunkPool spare_chunks_;  // before work_, which returns its chunks here
    std::unique_ptr<Region> work_;
    Region definitions_;
    bool building_definition_ = false;
    bool counting_ = true;
    uint64_t made_this_step_ = 0;
    uint64_t made_in_all_ = 0;
    size_t compaction_threshold_;
};

}  // namespace lambda::internal

#endif  // LAMBDA_INTERNAL_TERMS_H
