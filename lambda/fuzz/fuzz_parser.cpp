// Fuzzes the parser through parse_text, which reports syntax errors as
// values; parse_expression would end the process on the first one. Every
// text that parses must print as text that parses back to the same tree, and
// must reduce, in both orders, within small limits to a printable term. When
// both orders reach a normal form, the two must be the same term up to the
// names of bound variables (normal forms are unique), which checks
// substitution and renaming as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lambda/common.h"
#include "lambda/hash_table.h"
#include "lambda/parser.h"
#include "lambda/reducer.h"
#include "lambda/typechecker.h"

namespace {

// The term with bound variables written as de Bruijn indices, so that terms
// equal up to the names of bound variables give equal texts.
std::string without_bound_names(const AstNode* term) {
    std::string out;
    std::unordered_map<std::string_view, std::vector<size_t>> depths;
    std::vector<std::pair<const AstNode*, bool>> pending{
        {term, false}};  // (node, leaving its binder)
    size_t depth = 0;
    while (!pending.empty()) {
        const auto [node, leaving] = pending.back();
        pending.pop_back();
        if (leaving) {
            depths[node->name].pop_back();
            --depth;
            out += ')';
            continue;
        }
        switch (node->kind) {
            case VAR: {
                const auto found = depths.find(node->name);
                if (found != depths.end() && !found->second.empty()) {
                    out += '#' + std::to_string(depth - 1 - found->second.back()) + ' ';
                } else {
                    out += '$' + std::string(node->name) + ' ';
                }
                break;
            }
            case LAMBDA_EXPR:
                out += "L(";
                depths[node->name].push_back(depth++);
                pending.emplace_back(node, true);
                pending.emplace_back(node->left, false);
                break;
            case APPLICATION:
                out += 'A';
                pending.emplace_back(node->right, false);
                pending.emplace_back(node->left, false);
                break;
            case DEFINITION:
                std::abort();  // a reduced term holds no definitions
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HashTable* table = createHashTable();
    if (table == nullptr) {
        return 0;
    }
    ParseError failure{};
    AstNode* tree = parse_text(table, reinterpret_cast<const char*>(data), size, &failure);
    if (tree == nullptr) {
        if (failure.line < 1 || failure.column < 1 || failure.message[0] == '\0') {
            std::abort();  // every refusal says where and why
        }
        destroyHashTable(table);
        return 0;
    }
    const std::string printed = ast_to_string(tree);
    HashTable* again_table = createHashTable();
    AstNode* again = parse_text(again_table, printed.data(), printed.size(), nullptr);
    if (again == nullptr || !ast_equal(tree, again) || printed != ast_to_string(again)) {
        std::abort();  // printing must round-trip
    }
    destroyHashTable(again_table);
    free_names(tree, nullptr, nullptr, 0);
    std::vector<std::string> normal_forms;
    for (const reduction_order_t order : {NORMAL, APPLICATIVE}) {
        const ReduceOptions options{order, 100, 2000, nullptr, nullptr};
        const ReduceResult result = reduce_term(table, tree, &options);
        if (result.term != nullptr) {
            const std::string reduced = ast_to_string(result.term);
            HashTable* check = createHashTable();
            AstNode* reread = parse_text(check, reduced.data(), reduced.size(), nullptr);
            if (reread == nullptr ||
                without_bound_names(reread) != without_bound_names(result.term)) {
                std::abort();  // a reduced term prints as text that reads back as the same term
            }
            destroyHashTable(check);
            if (result.status == REDUCE_DONE) {
                normal_forms.push_back(without_bound_names(result.term));
            }
        }
    }
    if (normal_forms.size() == 2 && normal_forms[0] != normal_forms[1]) {
        std::abort();  // the two orders disagree about the normal form
    }
    destroyHashTable(table);
    return 0;
}
