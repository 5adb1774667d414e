// Shared declarations of the lambda-calculus evaluator: the syntax tree, the
// reduction order, the verbosity switch, fatal errors and printing.
//
// The evaluator has two layers. Most operations report failures as values and
// print nothing; they are what other programs and the tests use. The few
// operations a console front end drives directly (error, print_verbose,
// print_ast, parse_expression, reduce, get_config_from_file, create_file, ...)
// talk on the console and end the program through error() when they cannot
// go on, since their callers do not check for failure. Each header says which
// of its operations belong to that front-end layer.
//
// Every header compiles as C and as C++. The evaluator keeps process-wide
// settings (verbosity, reduction order), so one thread at a time may use it.
#ifndef LAMBDA_EVALUATOR_INCLUDE_LAMBDA_COMMON_H
#define LAMBDA_EVALUATOR_INCLUDE_LAMBDA_COMMON_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The order in which redexes are contracted.
typedef enum reduction_order_t {
    APPLICATIVE = 0,  ///< leftmost innermost: arguments are reduced before the call
    NORMAL = 1        ///< leftmost outermost: finds a normal form whenever one exists
} reduction_order_t;

/// The kinds of syntax tree node.
typedef enum ast_kind_t {
    LAMBDA_EXPR,  ///< \name. left
    APPLICATION,  ///< left right
    VAR,          ///< name
    DEFINITION    ///< name = left; right   (right is the rest of the program)
} ast_kind_t;

/// The definitions table; it also owns every tree made for it (hash_table.h).
typedef struct HashTable HashTable;

/// A syntax tree node. Nodes are made only by the evaluator, live in the
/// storage of their owner table and are released with it by
/// destroyHashTable. Trees may share subtrees; treat them as read-only.
typedef struct AstNode AstNode;
struct AstNode {
    ast_kind_t kind;
    const char* name;  ///< VAR: the variable; LAMBDA_EXPR: the binder; DEFINITION: the defined name
    AstNode* left;     ///< LAMBDA_EXPR: body; APPLICATION: function; DEFINITION: defined term
    AstNode* right;    ///< APPLICATION: argument; DEFINITION: rest of the program; else NULL
    HashTable* owner;  ///< the table whose storage holds this node
};

/// set_verbose: switches step-by-step output (print_verbose and the
/// intermediate terms printed by reduce) on or off. Off at start.
void set_verbose(bool verbose);

/// get_verbose: the current verbosity switch.
bool get_verbose(void);

/// print_verbose: front-end layer. When verbose, prints the formatted text on
/// standard output, ending the line unless the text already ends with one.
/// Prints nothing otherwise.
void print_verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// error: front-end layer. Prints "ERROR: <message>" and the place that
/// reported it on standard error, then ends the program with status
/// LAMBDA_ERROR_STATUS. Never returns. The linker symbol is lambda_error so
/// that the C library's own function of that name is left alone.
void error(const char* message, const char* file, int line,
           const char* function) __asm__("lambda_error") __attribute__((noreturn));

/// The exit status of a program ended by error().
#define LAMBDA_ERROR_STATUS 2

/// ast_to_string: the tree as text in the syntax the parser reads, so that
/// parsing the text gives the same tree back. Definitions come first, one per
/// line ("NAME = term;"), then the expression. The text is owned by the
/// tree's table and lives until destroyHashTable. NULL gives "". Ends the
/// program through error() only when memory runs out.
const char* ast_to_string(const AstNode* tree);

/// ast_format: the same text as a heap copy that the caller releases with
/// free(); NULL when memory runs out. Prints nothing, never ends the program.
char* ast_format(const AstNode* tree);

/// ast_equal: whether two trees have the same shape and names.
bool ast_equal(const AstNode* a, const AstNode* b);

#ifdef __cplusplus
}
#endif

#endif
