/* Parses and reduces a small program through the installed evaluator. */
#include <stdio.h>
#include <string.h>

#include <lambda/common.h>
#include <lambda/config.h>
#include <lambda/hash_table.h>
#include <lambda/io.h>
#include <lambda/parser.h>
#include <lambda/reducer.h>
#include <lambda/typechecker.h>

/* Parses a program that defines K and applies it to a and b, reduces it in normal order with the
   default step and node limits and no step callback, and returns 0 only when reduction finishes
   with exactly "a". */
int main(void) {
    const char program[] = "K = \\x. \\y. x;\nK a b";
    HashTable* table = createHashTable();
    ParseError failure;
    AstNode* tree = parse_text(table, program, strlen(program), &failure);
    /* On a parse failure the parser's message is printed and the table is destroyed before
       returning 1. */
    if (tree == NULL) {
        fprintf(stderr, "parse failed: %s\n", failure.message);
        destroyHashTable(table);
        return 1;
    }
    ReduceOptions options = {NORMAL, REDUCE_DEFAULT_MAX_STEPS, REDUCE_DEFAULT_MAX_NODES, NULL,
                             NULL};
    ReduceResult result = reduce_term(table, tree, &options);
    /* ast_to_string is only reached when the status is REDUCE_DONE, because && stops at the first
       false operand. */
    const int ok = result.status == REDUCE_DONE && strcmp(ast_to_string(result.term), "a") == 0;
    printf("%s\n", ok ? "reduced to a" : "unexpected result");
    destroyHashTable(table);
    return ok ? 0 : 1;
}
