// Free-variable check over the syntax tree, walked with an explicit stack.
#include "lambda/typechecker.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Every name a DEFINITION node anywhere in the tree binds; definitions are
// visible in the whole program, their own bodies included.
std::unordered_set<std::string_view> defined_names(const AstNode* tree) {
    // Each node's two children are pushed whatever its kind, so a DEFINITION nested anywhere is
    // found; a name defined twice is kept once.
    std::unordered_set<std::string_view> names;
    std::vector<const AstNode*> pending{tree};
    while (!pending.empty()) {
        const AstNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr) {
            continue;
        }
        if (node->kind == DEFINITION && node->name != nullptr) {
            names.insert(node->name);
        }
        pending.push_back(node->left);
        pending.push_back(node->right);
    }
    return names;
}

}  // namespace

extern "C" {

// Returns how many distinct free names there are even when that exceeds capacity; only the first
// capacity are written, so a caller can size a buffer with a first call (names null, capacity 0),
// as typecheck does. Out of memory gives SIZE_MAX.
size_t free_names(const AstNode* tree, const TypeEnv* env, const char** names, size_t capacity) {
    try {
        std::unordered_set<std::string_view> outside = defined_names(tree);
        for (const TypeEnv* entry = env; entry != nullptr; entry = entry->next) {
            if (entry->name != nullptr) {
                outside.insert(entry->name);
            }
        }
        // Counts how many open abstractions bind each name, so in \x.\x.x leaving the inner binder
        // drops x from 2 to 1 and x stays bound.
        std::unordered_map<std::string_view, size_t>
            in_scope;  // abstraction binders around the walk
        std::unordered_set<std::string_view> reported;
        size_t count = 0;
        struct Item {
            const AstNode* node;
            bool leaving;  // closing the scope of an abstraction
        };
        // A leaving item is pushed under the body, so it pops only after the whole body has been
        // walked.
        std::vector<Item> pending{{tree, false}};
        while (!pending.empty()) {
            const Item item = pending.back();
            pending.pop_back();
            const AstNode* node = item.node;
            if (node == nullptr) {
                continue;
            }
            // Only the left child is walked and no leaving item is pushed, which keeps in_scope's
            // counts balanced.
            if (node->name == nullptr && (node->kind == VAR || node->kind == LAMBDA_EXPR)) {
                pending.push_back({node->left, false});  // a nameless binder binds nothing
                continue;
            }
            if (item.leaving) {
                // Erasing at zero makes contains() treat the name as unbound again.
                if (--in_scope[node->name] == 0) {
                    in_scope.erase(node->name);
                }
                continue;
            }
            switch (node->kind) {
                case VAR:
                    // reported.insert succeeds only the first time, so each free name is counted
                    // once, in walk order (left before right).
                    if (!in_scope.contains(node->name) && !outside.contains(node->name) &&
                        reported.insert(node->name).second) {
                        if (count < capacity && names != nullptr) {
                            names[count] = node->name;
                        }
                        ++count;
                    }
                    break;
                case LAMBDA_EXPR:
                    ++in_scope[node->name];
                    pending.push_back({node, true});
                    pending.push_back({node->left, false});
                    break;
                case APPLICATION:
                case DEFINITION:
                    // Right is pushed first so that left is walked first; a definition's own name
                    // is already in outside.
                    pending.push_back({node->right, false});
                    pending.push_back({node->left, false});
                    break;
            }
        }
        return count;
    } catch (const std::bad_alloc&) {
        return static_cast<size_t>(-1);
    }
}

size_t typecheck(const AstNode* tree, const TypeEnv* env) {
    // The first pass only counts; zero or the failure value returns without printing.
    const size_t count = free_names(tree, env, nullptr, 0);
    if (count == 0 || count == static_cast<size_t>(-1)) {
        return count;
    }
    try {
        std::vector<const char*> names(count);
        // A second pass over the same tree and env finds the same names in the same order, filling
        // exactly count slots.
        free_names(tree, env, names.data(), names.size());
        std::string line = count == 1 ? "warning: free variable not bound by any definition:"
                                      : "warning: free variables not bound by any definition:";
        for (size_t i = 0; i < names.size(); ++i) {
            line += i == 0 ? " " : ", ";
            line += names[i];
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    } catch (const std::bad_alloc&) {
        // If building the line runs out of memory, only the count is printed.
        std::fprintf(stderr, "warning: %zu free variables not bound by any definition\n", count);
    }
    return count;
}

}  // extern "C"
