// The term store's regions and compaction. Every walk over a term is a loop
// with an explicit stack: input controls the depth.
#include "terms.h"

namespace lambda::internal {
namespace {

// Chunks grow from small to large, so that small reductions stay cheap.
constexpr size_t FIRST_CHUNK = 64;
constexpr size_t LARGEST_CHUNK = 8192;

// The work region is never compacted below this many terms. Tests build the
// library a second time with a tiny threshold so that compaction happens
// in the middle of every reduction they check.
#ifdef LAMBDA_MIN_COMPACTION_THRESHOLD
constexpr size_t MIN_COMPACTION_THRESHOLD = LAMBDA_MIN_COMPACTION_THRESHOLD;
#else
constexpr size_t MIN_COMPACTION_THRESHOLD = 1 << 16;
#endif

}  // namespace

void Region::add_chunk() {
    capacity_ = chunks_.empty() ? FIRST_CHUNK : std::min(capacity_ * 2, LARGEST_CHUNK);
    if (capacity_ == LARGEST_CHUNK && pool_ != nullptr && !pool_->empty()) {
        chunks_.push_back(std::move(pool_->back()));
        pool_->pop_back();
    } else {
        // Terms are cleared as they are handed out, so the chunk need not be.
        chunks_.push_back(std::make_unique_for_overwrite<Term[]>(capacity_));
    }
    capacities_.push_back(capacity_);
    used_ = 0;
}

void Region::recycle() {
    for (size_t i = 0; i < chunks_.size(); ++i) {
        if (pool_ != nullptr && capacities_[i] == LARGEST_CHUNK) {
            pool_->push_back(std::move(chunks_[i]));
        }
    }
    chunks_.clear();
    capacities_.clear();
    capacity_ = used_ = count_ = 0;
}

TermStore::TermStore(HashTable& table, uint64_t max_nodes)
    : table_(table),
      max_nodes_(max_nodes),
      work_budget_(max_nodes > UINT64_MAX / 100 ? UINT64_MAX : max_nodes * 100),
      work_(std::make_unique<Region>(&spare_chunks_)),
      compaction_threshold_(MIN_COMPACTION_THRESHOLD) {}

// Forward pointers keep shared subterms shared.
Term* TermStore::copy_live(Region& fresh, Term* root) {
    struct Frame {
        Term* term;
        bool children_done;
    };
    std::vector<Frame> frames{{root, false}};
    std::vector<Term*> results;
    while (!frames.empty()) {
        const Frame frame = frames.back();
        Term* term = frame.term;
        if (term->persistent || term->forward != nullptr) {
            results.push_back(term->persistent ? term : term->forward);
            frames.pop_back();
            continue;
        }
        const bool has_children =
            term->kind == TermKind::ABSTRACTION || term->kind == TermKind::APPLICATION;
        if (has_children && !frame.children_done) {
            frames.back().children_done = true;
            if (term->kind == TermKind::APPLICATION) {
                frames.push_back({term->right, false});
            }
            frames.push_back({term->left, false});
            continue;
        }
        Term* copy = fresh.allocate();
        *copy = *term;
        copy->forward = nullptr;
        if (term->kind == TermKind::APPLICATION) {
            copy->right = results.back();
            results.pop_back();
        }
        if (has_children) {
            copy->left = results.back();
            results.pop_back();
        }
        term->forward = copy;
        results.push_back(copy);
        frames.pop_back();
    }
    return results.back();
}

void TermStore::finish_compaction(std::unique_ptr<Region> fresh) {
    work_->recycle();
    work_ = std::move(fresh);
    compaction_threshold_ = std::max<size_t>(MIN_COMPACTION_THRESHOLD, 4 * work_->count());
}

}  // namespace lambda::internal
