// The parser: reads a program, which is any number of definitions followed
// by one expression.
//
//   program    := { definition } term [ ";" ]
//   definition := NAME "=" term ";"
//   term       := ( "\" | "λ" ) NAME { NAME } "." term     abstraction
//               | atom { atom } [ abstraction ]            application, left-associative
//   atom       := NAME | "(" term ")"
//
// NAME is a run of ASCII letters, digits, '_' and '\'' that does not start
// with '\''. "\x y. b" is short for "\x. \y. b". An abstraction's body
// reaches as far right as possible. '#' starts a comment that runs to the end
// of the line. Definitions go into the table and stay in the tree as a chain
// of DEFINITION nodes ahead of the expression.
#ifndef LAMBDA_EVALUATOR_INCLUDE_LAMBDA_PARSER_H
#define LAMBDA_EVALUATOR_INCLUDE_LAMBDA_PARSER_H

#include <stdio.h>

#include "lambda/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Where and why a text failed to parse. Lines and columns count from 1;
/// columns count characters.
typedef struct ParseError {
    int line;
    int column;
    char message[160];
} ParseError;

/// parse_text: parses length bytes of text into a tree owned by table and
/// binds the program's definitions in it. On failure gives NULL and fills
/// *failure (which may be NULL); definitions read before the error stay bound
/// and the storage already used stays with the table. Prints nothing, never
/// ends the program.
AstNode* parse_text(HashTable* table, const char* text, size_t length, ParseError* failure);

/// parse_expression: front-end layer. Reads the whole stream and parses it as
/// parse_text does. A syntax error ends the program through error() with
/// "syntax error at line L, column C: reason", as do a read error and a NULL
/// table or stream.
AstNode* parse_expression(HashTable* table, FILE* input);

/// print_ast: front-end layer. Prints ast_to_string of the tree as a line on
/// standard output.
void print_ast(const AstNode* tree);

#ifdef __cplusplus
}
#endif

#endif
