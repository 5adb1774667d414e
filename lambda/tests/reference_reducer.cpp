// A reference reducer for the differential tests: the plain design that
// rebuilds the path from the root to every redex, on the same term store.
// Its steps, limits and printed terms are what the reducer of the library
// must reproduce exactly; only the built-nodes budget may stop it earlier,
// since it builds more.
#include "reference_reducer.h"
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

#include "table.h"
#include "terms.h"

namespace lambda_test {
namespace {

using lambda::internal::SizeExceeded;
using lambda::internal::Term;
using lambda::internal::TermKind;
using lambda::internal::TermStore;
using lambda::internal::WorkExceeded;

// A tree that the parser cannot have made; unwinds the reducer's loops up to
// reduce_term, like the store's limits.
struct BadTree {};

// Reduces one program. It binds the definitions into the table and converts the expression into
// store terms whose bound variables are indices counted outward to their binder. It then contracts
// one redex per step until nothing is reducible or a limit is hit, and converts the result back.
// Limits and bad input travel as exceptions that run catches.
class Reducer {
public:
    // Any order other than APPLICATIVE is treated as NORMAL. The store receives the table and the
    // node budget.
    Reducer(HashTable& table, const ReduceOptions& options)
        : table_(table),
          options_(options),
          order_(options.order == APPLICATIVE ? APPLICATIVE : NORMAL),
          store_(table, options.max_nodes) {}

    ReduceResult run(const AstNode* tree) {
        ReduceResult result{REDUCE_DONE, 0, nullptr};
        try {
            const AstNode* expression = bind_definitions(tree);
            store_.start_step();
            Term* root = convert(expression);
            while (root->reducible) {
                // The step limit is checked before each contraction. So with max_steps 0, a
                // reducible term comes back unreduced with REDUCE_STEP_LIMIT.
                if (result.steps >= options_.max_steps) {
                    result.status = REDUCE_STEP_LIMIT;
                    break;
                }
                // start_step is called before each contraction, just as it was before the
                // conversion above.
                store_.start_step();
                root = contract_next(root);
                ++result.steps;
                // The new root's size is checked after every contraction, so a term over max_nodes
                // ends the run as a size limit.
                if (root->size > options_.max_nodes) {
                    throw SizeExceeded{};
                }
                if (options_.on_step != nullptr) {
                    // A tree is built and printed only when a callback is set, so runs without one
                    // skip that work.
                    report_step(root, result.steps);
                }
                // Compaction happens between steps, after reporting, and is given the current
                // root.
                if (store_.needs_compaction()) {
                    store_.compact(root);
                }
            }
            // Reached both when the term is irreducible and when the step limit breaks the loop,
            // so both outcomes return a tree.
            result.term = to_tree(root, table_);
        } catch (const SizeExceeded&) {
            result.status = REDUCE_SIZE_LIMIT;
        } catch (const WorkExceeded&) {
            result.status = REDUCE_WORK_LIMIT;
        } catch (const BadTree&) {
            result.status = REDUCE_BAD_TREE;
        } catch (const std::bad_alloc&) {
            result.status = REDUCE_NO_MEMORY;
        }
        // Only a finished or step-limited run keeps a term; every other status returns null.
        if (result.status != REDUCE_DONE && result.status != REDUCE_STEP_LIMIT) {
            result.term = nullptr;
        }
        return result;
    }

private:
    // ---- from syntax trees --------------------------------------------------

    // Binds the program's definitions and gives its expression.
    const AstNode* bind_definitions(const AstNode* tree) {
        // Each DEFINITION holds its name in name, its value in left, and the rest of the program
        // in right.
        while (tree != nullptr && tree->kind == DEFINITION) {
            if (tree->name == nullptr || tree->left == nullptr) {
                throw BadTree{};
            }
            // A name already bound to this same node is not inserted again. A failed insert is
            // reported as out of memory.
            if (hash_table_lookup(&table_, tree->name) != tree->left &&
                !hash_table_insert(&table_, tree->name, tree->left)) {
                throw std::bad_alloc();
            }
            tree = tree->right;
        }
        // A program made only of definitions has no expression and is refused.
        if (tree == nullptr) {
            throw BadTree{};
        }
        return tree;
    }

    // The term of a syntax tree; names bound by its abstractions become indices.
    Term* convert(const AstNode* tree) {
        // An iterative post-order walk. Each frame is visited once to push its children, and
        // again, with children_done, to combine their results into results.
        struct Frame {
            const AstNode* node;
            uint64_t depth;
            bool children_done;
        };
        // For each name, the depths of the abstractions on the current path that bind it. The last
        // entry is the innermost binder.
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
                        // The index counts the binders between the variable and its own. For \x.
                        // \y. x, the x sits at depth 2 and its binder at depth 0, giving 2 - 1 - 0
                        // = 1.
                        results.push_back(
                            store_.make_bound(frame.depth - 1 - found->second.back()));
                    } else {
                        // Not bound by any enclosing abstraction, so it stays a named free
                        // variable that contract_next may later expand as a definition.
                        results.push_back(store_.make_free(node->name));
                    }
                    frames.pop_back();
                    break;
                }
                case LAMBDA_EXPR:
                    if (!frame.children_done) {
                        frames.back().children_done = true;
                        // The body lies one level deeper. Recording this binder's depth hides any
                        // outer binder of the same name until the body is finished.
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
                        // Right is pushed before left so that left is converted first and sits
                        // below right in results.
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
        // The cache is keyed by the pointer value, not the text, and each definition is converted
        // at most once per run.
        const auto cached = expansions_.find(name);
        if (cached != expansions_.end()) {
            return cached->second;
        }
        const AstNode* value = hash_table_lookup(&table_, name);
        // A FREE term that is reached as reducible must name a definition, so a missing value is
        // treated as a bad tree.
        if (value == nullptr) {
            throw BadTree{};
        }
        // The value's conversion is bracketed by begin_definition and end_definition, which
        // receives the count that begin_definition returned.
        const uint64_t made_before = store_.begin_definition();
        Term* term = convert(value);
        store_.end_definition(made_before);
        expansions_.emplace(name, term);
        return term;
    }

    // ---- substitution -------------------------------------------------------

    // Rebuilds root, replacing each bound variable that escapes its own depth
    // (index >= depth) by replace(variable, depth). Subterms where nothing
    // escapes are shared unchanged.
    template <class Replace>
    Term* rebuild(Term* root, Replace replace) {
        // The same two-visit frames as in convert. Here depth counts the binders crossed from
        // root.
        struct Frame {
            Term* term;
            uint64_t depth;
            bool children_done;
        };
        std::vector<Frame> frames{{root, 0, false}};
        std::vector<Term*> results;
        while (!frames.empty()) {
            const Frame frame = frames.back();
            Term* term = frame.term;
            // open tells how far out a term's bound variables reach. If that is no further than
            // the binders crossed so far, nothing in the term escapes, and it is shared unchanged.
            if (term->open <= frame.depth) {
                results.push_back(term);
                frames.pop_back();
                continue;
            }
            switch (term->kind) {
                case TermKind::BOUND:
                    // A bound variable reaching this point escapes its depth, with index >= depth.
                    results.push_back(replace(term, frame.depth));
                    frames.pop_back();
                    break;
                case TermKind::FREE:  // never open, so kept above
                    results.push_back(term);
                    frames.pop_back();
                    break;
                case TermKind::ABSTRACTION:
                    if (!frame.children_done) {
                        frames.back().children_done = true;
                        frames.push_back({term->left, frame.depth + 1, false});
                    } else {
                        Term* body = results.back();
                        results.back() =
                            body == term->left ? term : store_.make_abstraction(term->name, body);
                        frames.pop_back();
                    }
                    break;
                case TermKind::APPLICATION:
                    if (!frame.children_done) {
                        frames.back().children_done = true;
                        frames.push_back({term->right, frame.depth, false});
                        frames.push_back({term->left, frame.depth, false});
                    } else {
                        Term* argument = results.back();
                        results.pop_back();
                        Term* function = results.back();
                        results.back() = function == term->left && argument == term->right
                                             ? term
                                             : store_.make_application(function, argument);
                        frames.pop_back();
                    }
                    break;
            }
        }
        return results.back();
    }

    // The term moved under `by` more binders: escaping indices grow by `by`.
    Term* shift(Term* term, uint64_t by) {
        // There is nothing to do when the distance is zero or when no variable escapes.
        if (by == 0 || term->open == 0) {
            return term;
        }
        return rebuild(term, [&](Term* variable, uint64_t) {
            // Escaping indices are raised by `by`, and inner ones are left alone. Shifting \y. v1
            // by 2 gives \y. v3, while v0 inside \y stays v0.
            return store_.make_bound(variable->index + by);
        });
    }

    // body[0 := argument]: the body of an abstraction applied to argument.
    Term* substitute(Term* body, Term* argument) {
        std::unordered_map<uint64_t, Term*>
            shifted;  // the argument as seen at each depth, made once
        return rebuild(body, [&](Term* variable, uint64_t depth) -> Term* {
            // Such a variable is bound outside the removed binder, so its index drops by one. In
            // \z. (\x. z) a, z is index 1 in the body and becomes 0 under \z.
            if (variable->index > depth) {
                return store_.make_bound(variable->index -
                                         1);  // bound outside the contracted abstraction
            }
            // index == depth is the contracted binder itself. The argument is shifted by depth so
            // its own free indices still point past the binders crossed, and each depth is
            // computed only once.
            auto [slot, inserted] = shifted.try_emplace(depth, nullptr);
            if (inserted) {
                slot->second = shift(argument, depth);
            }
            return slot->second;
        });
    }

    // ---- one step -----------------------------------------------------------

    // Contracts the next redex of a reducible root in the chosen order and
    // gives the new root. Only the path from the root to the redex is copied.
    Term* contract_next(Term* root) {
        // path_ records each ancestor the search passes through, with the side it took, so only
        // that path needs rebuilding.
        path_.clear();
        Term* term = root;
        Term* replacement = nullptr;
        // Loop invariant: term is reducible and path_ leads from root to term.
        while (replacement == nullptr) {
            switch (term->kind) {
                case TermKind::FREE:
                    // Expanding a defined free name counts as a whole step. For K a b, the first
                    // reported term is (\x. \y. x) a b.
                    replacement = expansion(term->name);
                    break;
                case TermKind::ABSTRACTION:
                    path_.push_back({term, false});
                    term = term->left;
                    break;
                case TermKind::APPLICATION: {
                    Term* function = term->left;
                    // Normal order contracts the first application, outermost and leftmost, whose
                    // function is an abstraction. Applicative order contracts only once both
                    // function and argument are irreducible, so inner redexes go first.
                    const bool contract_here =
                        order_ == NORMAL ? function->kind == TermKind::ABSTRACTION
                                         : !function->reducible && !term->right->reducible;
                    if (contract_here) {
                        replacement = substitute(function->left, term->right);
                    } else {
                        // Otherwise the search enters the function if it can reduce, and the
                        // argument if not. In both orders a reducible function is searched before
                        // its argument.
                        const bool go_left = function->reducible;
                        path_.push_back({term, !go_left});
                        term = go_left ? function : term->right;
                    }
                    break;
                }
                case TermKind::BOUND:
                    throw BadTree{};  // not reducible: the cached facts are broken
            }
        }
        // The ancestors are rebuilt from the redex up to the root. Each new node takes the
        // replacement on the recorded side and reuses the sibling that was off the path.
        for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
            Term* parent = step->parent;
            if (parent->kind == TermKind::ABSTRACTION) {
                replacement = store_.make_abstraction(parent->name, replacement);
            } else if (step->went_right) {
                replacement = store_.make_application(parent->left, replacement);
            } else {
                replacement = store_.make_application(replacement, parent->right);
            }
        }
        return replacement;
    }

    // ---- back to syntax trees -----------------------------------------------

    // The term as a syntax tree in target. A binder keeps its name unless that
    // would capture something: a free variable of the term, or an enclosing
    // binder that its body refers to (body->open says how far out the body
    // reaches). Then it takes the first safe name among name1, name2, ...
    AstNode* to_tree(Term* root, HashTable& target) {
        // Free names that no binder may take, so a renamed binder never captures a free variable.
        const std::unordered_set<std::string_view> free = free_names(root);
        std::unordered_map<std::string, std::vector<uint64_t>> levels_by_name;  // binders in scope
        // Remembers, per original name, the last suffix tried. In "(\x. \y. x y1) y", y and y1 are
        // both free, so the binder becomes y2.
        std::unordered_map<std::string, unsigned long>
            next_suffix;                   // where the search for a new name resumes
        std::vector<const char*> binders;  // chosen names, outermost first
        // A name is usable if no free variable has it, and no binder in scope with that name lies
        // at or beyond reach_from, since those are the ones the body still refers to.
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
                    // An index must land among the binders in scope, or the term is malformed.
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
                        // The chosen name is interned in target, and that pointer is what the
                        // variables below it use.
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

    // Collects the names of FREE terms. seen makes a shared subterm get walked only once.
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

    void report_step(Term* root, unsigned long step) {
        // The tree for printing is built in a scratch table that is destroyed on return. Reporting
        // therefore adds nothing to the caller's table.
        std::unique_ptr<HashTable, void (*)(HashTable*)> scratch(new HashTable(), destroyHashTable);
        const std::string text = lambda::internal::format_tree(to_tree(root, *scratch));
        options_.on_step(options_.context, step, text.c_str());
    }

    HashTable& table_;
    const ReduceOptions& options_;
    const reduction_order_t order_;
    TermStore store_;
    // Expansions already converted in this run, keyed by the name's pointer.
    std::unordered_map<const char*, Term*> expansions_;
    // One ancestor on the path to the redex. went_right says the path continued into its argument.
    struct PathStep {
        Term* parent;
        bool went_right;
    };
    std::vector<PathStep> path_;
};

}  // namespace

// Null arguments are refused before any work is done. bad_alloc raised while the Reducer is being
// constructed, outside run's handlers, is reported as REDUCE_NO_MEMORY.
ReduceResult reduce_term(HashTable* table, const AstNode* tree, const ReduceOptions* options) {
    if (table == nullptr || tree == nullptr || options == nullptr) {
        return ReduceResult{REDUCE_BAD_TREE, 0, nullptr};
    }
    try {
        Reducer reducer(*table, *options);
        return reducer.run(tree);
    } catch (const std::bad_alloc&) {
        return ReduceResult{REDUCE_NO_MEMORY, 0, nullptr};
    }
}

}  // namespace lambda_test
