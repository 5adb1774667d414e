// The reducer: contracts redexes on the terms of the term store (terms.h),
// where bound variables are de Bruijn indices, and turns the result back into
// a syntax tree, choosing binder names again so that none captures.
//
// Every walk over a term is a loop with an explicit stack: input controls the
// depth.
#include "lambda/reducer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reduce_observer.h"
#include "segmented_stack.h"
#include "table.h"
#include "terms.h"

namespace {

using lambda::internal::SizeExceeded;
using lambda::internal::Term;
using lambda::internal::TermKind;
using lambda::internal::TermStore;
using lambda::internal::WorkExceeded;

reduction_order_t configured_order = NORMAL;

// A tree that the parser cannot have made; unwinds the reducer's loops up to
// reduce_term, like the store's limits.
struct BadTree {};

class Reducer {
public:
    Reducer(HashTable& table, const ReduceOptions& options,
            const lambda::internal::StepObserver* observer)
        : table_(table),
          options_(options),
          observer_(observer),
          order_(options.order == APPLICATIVE ? APPLICATIVE : NORMAL),
          store_(table, options.max_nodes) {}

    ReduceResult run(const AstNode* tree) {
        ReduceResult result{REDUCE_DONE, 0, nullptr};
        try {
            const AstNode* expression = bind_definitions(tree);
            store_.start_step();
            Term* term = convert(expression);
            root_size_ = term->size;
            bool found = find_redex(term);
            while (found) {
                if (result.steps >= options_.max_steps) {
                    result.status = REDUCE_STEP_LIMIT;
                    term = pending_redex();
                    break;
                }
                store_.start_step();
                const uint64_t redex_size = pending_redex_size();
                term = contract();
                // Besides the nodes it made, a step is charged one node for each
                // term enclosing its redex, as its result holds a new version of
                // each (made when the search climbs out); past max_nodes the step
                // is stopped before it counts.
                if (store_.made_this_step() > options_.max_nodes - frames_.size()) {
                    throw SizeExceeded{};
                }
                ++result.steps;
                root_size_ = lambda::internal::saturating_add(root_size_ - redex_size, term->size);
                if (root_size_ > options_.max_nodes) {
                    throw SizeExceeded{};
                }
                if (options_.on_step != nullptr) {
                    report_step(term, result.steps);
                }
                if (observer_ != nullptr) {
                    observer_->after_step(observer_->context, result.steps, store_.made_in_all());
                }
                if (store_.needs_compaction()) {
                    compact(term);
                }
                found = next_redex_after(term);
            }
            result.term = to_tree(close_all(term), table_);
        } catch (const SizeExceeded&) {
            result.status = REDUCE_SIZE_LIMIT;
        } catch (const WorkExceeded&) {
            result.status = REDUCE_WORK_LIMIT;
        } catch (const BadTree&) {
            result.status = REDUCE_BAD_TREE;
        } catch (const std::bad_alloc&) {
            result.status = REDUCE_NO_MEMORY;
        }
        if (result.status != REDUCE_DONE && result.status != REDUCE_STEP_LIMIT) {
            result.term = nullptr;
        }
        return result;
    }

private:
    // ---- from syntax trees --------------------------------------------------

    // Binds the program's definitions and gives its expression.
    const AstNode* bind_definitions(const AstNode* tree) {
        while (tree != nullptr && tree->kind == DEFINITION) {
            if (tree->name == nullptr || tree->left == nullptr) {
                throw BadTree{};
            }
            if (hash_table_lookup(&table_, tree->name) != tree->left &&
                !hash_table_insert(&table_, tree->name, tree->left)) {
                throw std::bad_alloc();
            }
            tree = tree->right;
        }
        if (tree == nullptr) {
            throw BadTree{};
        }
        return tree;
    }

    // The term of a syntax tree; names bound by its abstractions become indices.
    Term* convert(const AstNode* tree) {
        struct Frame {
            const AstNode* node;
            uint64_t depth;
            bool children_done;
        };
        std::unordered_map<std::string_view, std::vector<uint64_t>> binder_depths;
        std::vector<Frame> frames{{tree, 0, false}};
        std::vector<Term*> results;
        while (!frames.empty()) {
            const Frame frame = frames.back();
            const AstNode* node = frame.node;
            if (node == nullptr || (node->kind != APPLICATION && node->name == nullptr)) {
                throw BadTree{};
            }
            switch (node->kind) {
                case VAR: {
                    const auto found = binder_depths.find(node->name);
                    if (found != binder_depths.end() && !found->second.empty()) {
                        results.push_back(
                            store_.make_bound(frame.depth - 1 - found->second.back()));
                    } else {
                        results.push_back(store_.make_free(node->name));
                    }
                    frames.pop_back();
                    break;
                }
                case LAMBDA_EXPR:
                    if (!frame.children_done) {
                        frames.back().children_done = true;
                        binder_depths[node->name].push_back(frame.depth);
                        frames.push_back({node->left, frame.depth + 1, false});
                    } else {
                        binder_depths[node->name].pop_back();
                        Term* body = results.back();
                        results.back() = store_.make_abstraction(node->name, body);
                        frames.pop_back();
                    }
                    break;
                case APPLICATION:
                    if (!frame.children_done) {
                        frames.back().children_done = true;
                        frames.push_back({node->right, frame.depth, false});
                        frames.push_back({node->left, frame.depth, false});
                    } else {
                        Term* argument = results.back();
                        results.pop_back();
                        results.back() = store_.make_application(results.back(), argument);
                        frames.pop_back();
                    }
                    break;
                case DEFINITION:
                    throw BadTree{};  // definitions only head a program
            }
        }
        return results.back();
    }

    // The closed term a defined name stands for, converted once.
    Term* expansion(const char* name) {
        const auto cached = expansions_.find(name);
        if (cached != expansions_.end()) {
            return cached->second;
        }
        const AstNode* value = hash_table_lookup(&table_, name);
        if (value == nullptr) {
            throw BadTree{};
        }
        const uint64_t made_before = store_.begin_definition();
        Term* term = convert(value);
        store_.end_definition(made_before);
        expansions_.emplace(name, term);
        return term;
    }

    // ---- substitution -------------------------------------------------------

    // Rebuilds root, replacing each bound variable that escapes its own depth
    // (index >= depth) by replace(variable, depth). Subterms where nothing
    // escapes are shared unchanged. replace may rebuild in turn: each call
    // works above the stack entries it found.
    template <class Replace>
    Term* rebuild(Term* root, Replace replace) {
        const size_t frames_base = rebuild_frames_.size();
        const size_t results_base = rebuild_results_.size();
        rebuild_frames_.push_back({root, 0, false});
        while (rebuild_frames_.size() > frames_base) {
            const RebuildFrame frame = rebuild_frames_.back();
            Term* term = frame.term;
            if (term->open <= frame.depth) {
                rebuild_results_.push_back(term);
                rebuild_frames_.pop_back();
                continue;
            }
            switch (term->kind) {
                case TermKind::BOUND: {
                    Term* replaced = replace(term, frame.depth);
                    rebuild_results_.push_back(replaced);
                    rebuild_frames_.pop_back();
                    break;
                }
                case TermKind::FREE:  // never open, so kept above
                    rebuild_results_.push_back(term);
                    rebuild_frames_.pop_back();
                    break;
                case TermKind::ABSTRACTION:
                    if (!frame.children_done) {
                        rebuild_frames_.back().children_done = true;
                        rebuild_frames_.push_back({term->left, frame.depth + 1, false});
                    } else {
                        Term* body = rebuild_results_.back();
                        rebuild_results_.back() =
                            body == term->left ? term : store_.make_abstraction(term->name, body);
                        rebuild_frames_.pop_back();
                    }
                    break;
                case TermKind::APPLICATION:
                    if (!frame.children_done) {
                        rebuild_frames_.back().children_done = true;
                        rebuild_frames_.push_back({term->right, frame.depth, false});
                        rebuild_frames_.push_back({term->left, frame.depth, false});
                    } else {
                        Term* argument = rebuild_results_.back();
                        rebuild_results_.pop_back();
                        Term* function = rebuild_results_.back();
                        rebuild_results_.back() = function == term->left && argument == term->right
                                                      ? term
                                                      : store_.make_application(function, argument);
                        rebuild_frames_.pop_back();
                    }
                    break;
            }
        }
        Term* result = rebuild_results_.back();
        rebuild_results_.resize(results_base);
        return result;
    }

    // The term moved under `by` more binders: escaping indices grow by `by`.
    Term* shift(Term* term, uint64_t by) {
        if (by == 0 || term->open == 0) {
            return term;
        }
        return rebuild(term, [&](Term* variable, uint64_t) {
            return store_.make_bound(variable->index + by);
        });
    }

    // body[0 := argument]: the body of an abstraction applied to argument.
    Term* substitute(Term* body, Term* argument) {
        if (argument->open == 0) {
            // A closed argument reads the same at every depth: share it as it is.
            return rebuild(body, [&](Term* variable, uint64_t depth) -> Term* {
                return variable->index > depth ? store_.make_bound(variable->index - 1) : argument;
            });
        }
        std::unordered_map<uint64_t, Term*>
            shifted;  // the argument as seen at each depth, made once
        return rebuild(body, [&](Term* variable, uint64_t depth) -> Term* {
            if (variable->index > depth) {
                // bound outside the contracted abstraction
                return store_.make_bound(variable->index - 1);
            }
            auto [slot, inserted] = shifted.try_emplace(depth, nullptr);
            if (inserted) {
                slot->second = shift(argument, depth);
            }
            return slot->second;
        });
    }

    // ---- the focus ----------------------------------------------------------
    //
    // The reducer keeps a focus on the term instead of a root: frames_ holds
    // the enclosing terms from the root down, each as the part of it off the
    // path, and the focus holds the subterm at the end of that path. A
    // contraction replaces the subterm at the focus and makes nothing above
    // it; an enclosing term is made again only when the search for the next
    // redex climbs out of it, and then only if its child has changed. So a
    // step costs what it changes, not the depth of its redex.
    //
    // Search invariant: no redex comes before the focus in the chosen order.
    // Normal order (leftmost outermost) only ever goes back up when a
    // contraction leaves an abstraction in function position, which makes the
    // enclosing application the next redex; applicative order (leftmost
    // innermost) climbs whenever the subterm at the focus is in normal form.

    // One enclosing term of the focus.
    struct Frame {
        Term* original;    ///< the term as it was, reused if its children come back the same
        Term* sibling;     ///< APPLICATION: the child off the path
        const char* name;  ///< ABSTRACTION: the binder's name
        bool is_application;
        bool went_right;  ///< APPLICATION: the focus is in the argument
    };

    void enter_abstraction(Term* term) {
        frames_.push_back({term, nullptr, term->name, false, false});
    }

    void enter_application(Term* term, bool go_right) {
        frames_.push_back({term, go_right ? term->left : term->right, nullptr, true, go_right});
    }

    // The enclosing term of the innermost frame around child, made only if
    // child is not already its child there.
    Term* close(const Frame& frame, Term* child) {
        if (!frame.is_application) {
            return frame.original != nullptr && frame.original->left == child
                       ? frame.original
                       : store_.make_abstraction(frame.name, child);
        }
        Term* function = frame.went_right ? frame.sibling : child;
        Term* argument = frame.went_right ? child : frame.sibling;
        return frame.original != nullptr && frame.original->left == function &&
                       frame.original->right == argument
                   ? frame.original
                   : store_.make_application(function, argument);
    }

    // The whole term with focus at the focus; the frames stay as they are.
    // Made outside the limits: showing a term is no reduction work.
    Term* close_all(Term* focus) {
        TermStore::UncountedScope uncounted(store_);
        for (size_t i = frames_.size(); i > 0; --i) {
            focus = close(frames_[i - 1], focus);
        }
        return focus;
    }

    // The pending redex: a defined name to expand, or an abstraction applied
    // to an argument. node is the redex as a term when one is at hand.
    struct Redex {
        Term* node;
        Term* function;
        Term* argument;
    };

    void set_beta_redex(Term* node, Term* function, Term* argument) {
        redex_ = {node, function, argument};
    }

    void set_expansion_redex(Term* name) { redex_ = {name, nullptr, nullptr}; }

    uint64_t pending_redex_size() const {
        return redex_.function == nullptr ? 1
                                          : lambda::internal::saturating_add(
                                                lambda::internal::saturating_add(
                                                    redex_.function->size, redex_.argument->size),
                                                1);
    }

    // The pending redex as a term, made (outside the limits) if need be.
    Term* pending_redex() {
        if (redex_.node != nullptr) {
            return redex_.node;
        }
        TermStore::UncountedScope uncounted(store_);
        return store_.make_application(redex_.function, redex_.argument);
    }

    // Contracts the pending redex and gives the subterm that replaces it.
    Term* contract() {
        if (redex_.function == nullptr) {
            return expansion(redex_.node->name);
        }
        return substitute(redex_.function->left, redex_.argument);
    }

    // Finds the redex that follows a contraction which left replacement at
    // the focus, as find_redex does (replacement ends as the whole term when
    // there is none).
    bool next_redex_after(Term*& replacement) {
        if (order_ == NORMAL && replacement->kind == TermKind::ABSTRACTION && !frames_.empty() &&
            frames_.back().is_application && !frames_.back().went_right) {
            const Frame frame = frames_.back();
            frames_.pop_back();
            set_beta_redex(nullptr, replacement, frame.sibling);
            return true;
        }
        return find_redex(replacement);
    }

    // Moves the focus from term (the subterm at the focus) to the next redex
    // in the chosen order and records it: true. Without one, term ends as
    // the whole term with no frames left: false.
    bool find_redex(Term*& term) {
        for (;;) {
            // Down: the redex is inside term when term is reducible.
            while (term->reducible) {
                switch (term->kind) {
                    case TermKind::FREE:
                        set_expansion_redex(term);
                        return true;
                    case TermKind::ABSTRACTION:
                        enter_abstraction(term);
                        term = term->left;
                        break;
                    case TermKind::APPLICATION: {
                        Term* function = term->left;
                        const bool contract_here =
                            order_ == NORMAL ? function->kind == TermKind::ABSTRACTION
                                             : !function->reducible && !term->right->reducible;
                        if (contract_here) {
                            set_beta_redex(term, function, term->right);
                            return true;
                        }
                        const bool go_left = function->reducible;
                        enter_application(term, !go_left);
                        term = go_left ? function : term->right;
                        break;
                    }
                    case TermKind::BOUND:
                        throw BadTree{};  // not reducible: the cached facts are broken
                }
            }
            // Up: term is in normal form; the redex, if any, is to its right or above.
            switch (climb(term)) {
                case Climbed::TO_ARGUMENT:
                    break;
                case Climbed::TO_REDEX:
                    return true;
                case Climbed::TO_ROOT:
                    return false;
            }
        }
    }

    enum class Climbed { TO_ARGUMENT, TO_REDEX, TO_ROOT };

    // Climbs from term, in normal form, until the focus reaches an argument
    // that still holds a redex (term is set to it), an enclosing application
    // becomes the redex, or the root is reached (term is the whole term).
    Climbed climb(Term*& term) {
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            if (frame.is_application && !frame.went_right) {
                Term* argument = frame.sibling;
                const bool function_ready = term->kind == TermKind::ABSTRACTION;
                if (argument->reducible && !(order_ == NORMAL && function_ready)) {
                    frame.sibling = term;
                    frame.went_right = true;
                    term = argument;
                    return Climbed::TO_ARGUMENT;
                }
                if (function_ready) {
                    Term* node = close_if_unchanged(frame, term);
                    frames_.pop_back();
                    set_beta_redex(node, term, argument);
                    return Climbed::TO_REDEX;
                }
            } else if (frame.is_application && frame.sibling->kind == TermKind::ABSTRACTION) {
                Term* node = close_if_unchanged(frame, term);
                Term* function = frame.sibling;
                frames_.pop_back();
                set_beta_redex(node, function, term);
                return Climbed::TO_REDEX;
            }
            term = close(frame, term);
            frames_.pop_back();
        }
        return Climbed::TO_ROOT;
    }

    // The application of the innermost frame around child if it exists
    // already, else null: a redex need not be made to be contracted.
    static Term* close_if_unchanged(const Frame& frame, Term* child) {
        Term* function = frame.went_right ? frame.sibling : child;
        Term* argument = frame.went_right ? child : frame.sibling;
        return frame.original != nullptr && frame.original->left == function &&
                       frame.original->right == argument
                   ? frame.original
                   : nullptr;
    }

    // Compacts the work region, keeping the focus and the frames' siblings;
    // the frames' originals are dropped, as they hold subterms long replaced.
    void compact(Term*& focus) {
        store_.compact([&](auto move) {
            move(focus);
            for (size_t i = 0; i < frames_.size(); ++i) {
                Frame& frame = frames_[i];
                frame.original = nullptr;
                if (frame.is_application) {
                    move(frame.sibling);
                }
            }
        });
    }

    // ---- back to syntax trees -----------------------------------------------

    // The term as a syntax tree in target. A binder keeps its name unless that
    // would capture something: a free variable of the term, or an enclosing
    // binder that its body refers to (body->open says how far out the body
    // reaches). Then it takes the first safe name among name1, name2, ...
    AstNode* to_tree(Term* root, HashTable& target) {
        const std::unordered_set<std::string_view> free = free_names(root);
        std::unordered_map<std::string, std::vector<uint64_t>> levels_by_name;  // binders in scope
        std::unordered_map<std::string, unsigned long>
            next_suffix;                   // where the search for a new name resumes
        std::vector<const char*> binders;  // chosen names, outermost first
        const auto usable = [&](const std::string& name, uint64_t reach_from) {
            if (free.contains(name)) {
                return false;
            }
            const auto found = levels_by_name.find(name);
            return found == levels_by_name.end() || found->second.empty() ||
                   found->second.back() < reach_from;
        };
        struct Frame {
            Term* term;
            bool children_done;
        };
        std::vector<Frame> frames{{root, false}};
        std::vector<AstNode*> results;
        while (!frames.empty()) {
            const Frame frame = frames.back();
            Term* term = frame.term;
            switch (term->kind) {
                case TermKind::BOUND:
                    if (term->index >= binders.size()) {
                        throw BadTree{};
                    }
                    results.push_back(lambda::internal::make_node(
                        target, VAR, binders[binders.size() - 1 - term->index], nullptr, nullptr));
                    frames.pop_back();
                    break;
                case TermKind::FREE:
                    results.push_back(lambda::internal::make_node(
                        target, VAR, lambda::internal::intern(target, term->name), nullptr,
                        nullptr));
                    frames.pop_back();
                    break;
                case TermKind::ABSTRACTION:
                    if (!frame.children_done) {
                        frames.back().children_done = true;
                        const uint64_t level = binders.size();
                        // The body reaches the binders at levels level + 1 - open .. level.
                        const uint64_t reach_from =
                            level + 1 - std::min<uint64_t>(term->left->open, level + 1);
                        std::string name = term->name;
                        if (!usable(name, reach_from)) {
                            unsigned long& suffix = next_suffix[name];
                            std::string candidate;
                            do {
                                candidate = std::string(term->name) + std::to_string(++suffix);
                            } while (!usable(candidate, reach_from));
                            name = std::move(candidate);
                        }
                        binders.push_back(lambda::internal::intern(target, name));
                        levels_by_name[std::move(name)].push_back(level);
                        frames.push_back({term->left, false});
                    } else {
                        const char* name = binders.back();
                        binders.pop_back();
                        levels_by_name[name].pop_back();
                        results.back() = lambda::internal::make_node(target, LAMBDA_EXPR, name,
                                                                     results.back(), nullptr);
                        frames.pop_back();
                    }
                    break;
                case TermKind::APPLICATION:
                    if (!frame.children_done) {
                        frames.back().children_done = true;
                        frames.push_back({term->right, false});
                        frames.push_back({term->left, false});
                    } else {
                        AstNode* argument = results.back();
                        results.pop_back();
                        results.back() = lambda::internal::make_node(target, APPLICATION, nullptr,
                                                                     results.back(), argument);
                        frames.pop_back();
                    }
                    break;
            }
        }
        return results.back();
    }

    static std::unordered_set<std::string_view> free_names(Term* root) {
        std::unordered_set<std::string_view> names;
        std::unordered_set<const Term*> seen;
        std::vector<Term*> pending{root};
        while (!pending.empty()) {
            Term* term = pending.back();
            pending.pop_back();
            if (!seen.insert(term).second) {
                continue;
            }
            if (term->kind == TermKind::FREE) {
                names.insert(term->name);
            } else if (term->kind == TermKind::ABSTRACTION) {
                pending.push_back(term->left);
            } else if (term->kind == TermKind::APPLICATION) {
                pending.push_back(term->left);
                pending.push_back(term->right);
            }
        }
        return names;
    }

    void report_step(Term* focus, unsigned long step) {
        std::unique_ptr<HashTable, void (*)(HashTable*)> scratch(new HashTable(), destroyHashTable);
        const std::string text = lambda::internal::format_tree(to_tree(close_all(focus), *scratch));
        options_.on_step(options_.context, step, text.c_str());
    }

    HashTable& table_;
    const ReduceOptions& options_;
    const lambda::internal::StepObserver* observer_;
    const reduction_order_t order_;
    TermStore store_;
    std::unordered_map<const char*, Term*> expansions_;
    lambda::internal::SegmentedStack<Frame> frames_;
    Redex redex_{};
    uint64_t root_size_ = 0;  ///< node count of the whole term as a tree
    struct RebuildFrame {
        Term* term;
        uint64_t depth;
        bool children_done;
    };
    std::vector<RebuildFrame> rebuild_frames_;  ///< rebuild's stack, kept between calls
    std::vector<Term*> rebuild_results_;
};

void print_step(void*, unsigned long step, const char* term) {
    std::printf("step %lu: %s\n", step, term);
}

}  // namespace

namespace lambda::internal {

ReduceResult reduce_term_observed(HashTable* table, const AstNode* tree,
                                  const ReduceOptions* options, const StepObserver* observer) {
    if (table == nullptr || tree == nullptr || options == nullptr) {
        return ReduceResult{REDUCE_BAD_TREE, 0, nullptr};
    }
    try {
        Reducer reducer(*table, *options, observer);
        return reducer.run(tree);
    } catch (const std::bad_alloc&) {
        return ReduceResult{REDUCE_NO_MEMORY, 0, nullptr};
    }
}

}  // namespace lambda::internal

extern "C" {

ReduceResult reduce_term(HashTable* table, const AstNode* tree, const ReduceOptions* options) {
    return lambda::internal::reduce_term_observed(table, tree, options, nullptr);
}

void set_reduction_order(reduction_order_t order) {
    configured_order = order;
}

reduction_order_t get_reduction_order_setting(void) {
    return configured_order;
}

AstNode* reduce(HashTable* table, AstNode* tree) {
    const ReduceOptions options{configured_order, REDUCE_DEFAULT_MAX_STEPS,
                                REDUCE_DEFAULT_MAX_NODES, get_verbose() ? print_step : nullptr,
                                nullptr};
    const ReduceResult result = reduce_term(table, tree, &options);
    char message[300];
    switch (result.status) {
        case REDUCE_DONE:
            return result.term;
        case REDUCE_STEP_LIMIT:
            std::snprintf(message, sizeof message,
                          "reduction stopped after %lu steps without reaching a normal form: the "
                          "term may have none%s",
                          result.steps,
                          configured_order == APPLICATIVE
                              ? " (normal order finds one whenever it exists)"
                              : "");
            break;
        case REDUCE_SIZE_LIMIT:
            std::snprintf(message, sizeof message,
                          "reduction stopped after %lu steps: the term grew past %lu nodes",
                          result.steps, REDUCE_DEFAULT_MAX_NODES);
            break;
        case REDUCE_WORK_LIMIT:
            std::snprintf(message, sizeof message,
                          "reduction stopped after %lu steps: it built more than %lu nodes",
                          result.steps, REDUCE_DEFAULT_MAX_NODES * 100);
            break;
        case REDUCE_NO_MEMORY:
            std::snprintf(message, sizeof message, "out of memory after %lu reduction steps",
                          result.steps);
            break;
        case REDUCE_BAD_TREE:
        default:
            std::snprintf(message, sizeof message,
                          "reduce needs a definitions table and a tree made by the parser");
            break;
    }
    error(message, __FILE__, __LINE__, "reduce");
}

}  // extern "C"
