// Verbosity, fatal errors and the text form of trees.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "table.h"

namespace {

// The single process-wide switch behind set_verbose, get_verbose and print_verbose; it starts off,
// and a change affects every later caller.
bool verbose_output = false;

}  // namespace

namespace lambda::internal {

// Written with an explicit stack: input controls the depth of the tree.
// Parentheses go around an abstraction in function position and around any
// argument that is an application or an abstraction, which is exactly what
// the parser needs to read the same tree back.
std::string format_tree(const AstNode* tree) {
    // Each stack entry is either a subtree still to print or a fixed piece of text. Text entries
    // let separators and closing parentheses come out after the subtree that was pushed above
    // them.
    struct Item {
        const AstNode* node;
        const char* text;  // when not null, printed as it is instead of a node
    };
    std::string out;
    std::vector<Item> pending{{tree, nullptr}};
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        if (item.text != nullptr) {
            out += item.text;
            continue;
        }
        const AstNode* node = item.node;
        if (node == nullptr) {
            continue;
        }
        // A node with no name prints as an empty name instead of failing.
        const char* name = node->name != nullptr ? node->name : "";
        switch (node->kind) {
            case VAR:
                out += name;
                break;
            case LAMBDA_EXPR:
                out += '\\';
                out += name;
                // The body follows ". " with no parentheses and runs to the end of the text, which
                // matches the parser's rule that an abstraction's body reaches as far right as
                // possible.
                out += ". ";
                pending.push_back({node->left, nullptr});
                break;
            case APPLICATION: {
                const bool wrap_function = node->left != nullptr && node->left->kind == LAMBDA_EXPR;
                const bool wrap_argument =
                    node->right != nullptr &&
                    (node->right->kind == LAMBDA_EXPR || node->right->kind == APPLICATION);
                // Pushed in reverse: function, separator, argument.
                if (wrap_argument) {
                    // Trace for APPLICATION(f, APPLICATION(g, x)): this pushes ")", the argument,
                    // " (" and then f. Popping gives "f", " (", "g x" and ")", so the output is "f
                    // (g x)".
                    pending.push_back({nullptr, ")"});
                }
                pending.push_back({node->right, nullptr});
                pending.push_back({nullptr, wrap_argument ? " (" : " "});
                // APPLICATION(\x. x, y) gives "(\x. x) y". Without the parentheses the
                // abstraction's body would swallow y when the text is parsed again.
                if (wrap_function) {
                    pending.push_back({nullptr, ")"});
                }
                pending.push_back({node->left, nullptr});
                if (wrap_function) {
                    pending.push_back({nullptr, "("});
                }
                break;
            }
            case DEFINITION:
                out += name;
                out += " = ";
                pending.push_back({node->right, nullptr});
                pending.push_back({nullptr, ";\n"});
                // Pushed so that the output reads "name = term;" on its own line, followed by the
                // rest of the program. For example, "I = \x. x;\nI y".
                pending.push_back({node->left, nullptr});
                break;
        }
    }
    return out;
}

}  // namespace lambda::internal

extern "C" {

void set_verbose(bool verbose) {
    verbose_output = verbose;
}

bool get_verbose(void) {
    return verbose_output;
}

void print_verbose(const char* format, ...) {
    if (!verbose_output || format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list measure;
    // The copy is used for measuring, because a va_list that vsnprintf has consumed cannot be
    // passed again. args stays untouched for the real write.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length means the format could not be expanded, so nothing is printed.
    if (length < 0) {
        va_end(args);
        return;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    std::fputs(text.data(), stdout);
    // "step 1\n" has length 7 and ends with '\n', so no newline is added. An empty text prints
    // just a newline.
    if (length == 0 || text[static_cast<size_t>(length) - 1] != '\n') {
        std::fputc('\n', stdout);
    }
}

void error(const char* message, const char* file, int line, const char* function) {
    // Whatever the program said before the failure belongs ahead of it.
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s (%s:%d in %s)\n",
                 message != nullptr ? message : "unknown failure", file != nullptr ? file : "?",
                 line, function != nullptr ? function : "?");
    std::exit(LAMBDA_ERROR_STATUS);
}

const char* ast_to_string(const AstNode* tree) {
    if (tree == nullptr) {
        return "";
    }
    try {
        std::string text = lambda::internal::format_tree(tree);
        // The text is kept in the owner table's texts, so the returned pointer stays valid until
        // destroyHashTable. A node with no owner has nowhere to keep it.
        if (tree->owner == nullptr) {
            error("a tree without a table cannot be turned into text", __FILE__, __LINE__,
                  "ast_to_string");
        }
        return tree->owner->texts.emplace_back(std::move(text)).c_str();
    } catch (const std::bad_alloc&) {
        error("out of memory while turning the tree into text", __FILE__, __LINE__,
              "ast_to_string");
    }
}

// Formats the text again and hands over a malloc'd copy, so nothing is stored in the table. A
// malloc failure and bad_alloc both give NULL.
char* ast_format(const AstNode* tree) {
    try {
        const std::string text = lambda::internal::format_tree(tree);
        char* copy = static_cast<char*>(std::malloc(text.size() + 1));
        if (copy != nullptr) {
            std::memcpy(copy, text.c_str(), text.size() + 1);
        }
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool ast_equal(const AstNode* a, const AstNode* b) {
    try {
        // Walks both trees together with an explicit stack of node pairs, so deep input cannot
        // exhaust the call stack.
        std::vector<std::pair<const AstNode*, const AstNode*>> pending{{a, b}};
        while (!pending.empty()) {
            const auto [left, right] = pending.back();
            pending.pop_back();
            // Identical pointers count as equal without further checks. This covers two NULL
            // children and subtrees that both trees share.
            if (left == right) {
                continue;
            }
            if (left == nullptr || right == nullptr || left->kind != right->kind) {
                return false;
            }
            // A missing name compares like an empty one, so NULL and "" count as the same name.
            const char* left_name = left->name != nullptr ? left->name : "";
            const char* right_name = right->name != nullptr ? right->name : "";
            if (std::strcmp(left_name, right_name) != 0) {
                return false;
            }
            pending.emplace_back(left->left, right->left);
            pending.emplace_back(left->right, right->right);
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Running out of memory for the stack gives false, even for equal trees.
        return false;
    }
}

}  // extern "C"
