// A tiny lexer of parenthesised expressions that drives a lexing state the way
// the compiler's lexer does: it reads through the state's callback table,
// keeps the state's position and expression count, and appends 48-byte tokens
// to the state's token vector.
#ifndef SCANJOB_TESTS_TINY_LEXER_H
#define SCANJOB_TESTS_TINY_LEXER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scanjob.h"

namespace scanjob_test {

enum TokenKind : int32_t { IDENTIFIER = 1, NUMBER, OPEN, CLOSE };

/// One token as the vector holds it.
struct Token {
    int32_t kind;
    int32_t line;  ///< where the token starts
    int32_t col;
    int32_t length;  ///< bytes of text used
    char text[32];   ///< the token's text, NUL-terminated
};
static_assert(sizeof(Token) == SCANJOB_TOKEN_SIZE, "a token fills one vector element");

/// A character source over a string: the private data of a state.
struct StringSource {
    std::string_view text;
    size_t at = 0;
};

/// The callback table reading a StringSource through scanjob_private().
extern scanjob_functions string_source_functions;

enum class Result { OK, UNBALANCED, TOO_LONG, BAD_CHARACTER, NO_MEMORY };

/// Lexes the whole source of process into its token vector. Stops at the first
/// error, keeping the tokens made before it.
Result lex_all(scanjob* process);

}  // namespace scanjob_test

#endif  // SCANJOB_TESTS_TINY_LEXER_H
