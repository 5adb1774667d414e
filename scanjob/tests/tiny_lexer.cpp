/*
 * Runs a small lexer of parenthesised expressions on a scanjob whose private data is a
 * StringSource. The three callbacks read, peek and step back in that string. Reader wraps them and
 * keeps the state's line and column in step, saving the position before each read so that one
 * character can be given back. lex_all turns the text into Tokens on the state's vector and tracks
 * nesting in the state's expression count.
 */
#include "tiny_lexer.h"

#include <cctype>
#include <cstdio>

namespace scanjob_test {
namespace {

StringSource& source_of(scanjob* process) {
    return *static_cast<StringSource*>(scanjob_private(process));
}

int next_char(scanjob* process) {
    StringSource& s = source_of(process);
    if (s.at == s.text.size()) return EOF;
    return static_cast<unsigned char>(s.text[s.at++]);
}

int peek_char(scanjob* process) {
    StringSource& s = source_of(process);
    if (s.at == s.text.size()) return EOF;
    return static_cast<unsigned char>(s.text[s.at]);
}

void push_char(scanjob* process, int c) {
    StringSource& s = source_of(process);
    // The string still holds the character, so stepping back is enough. EOF was never consumed and
    // is not stepped over.
    if (c != EOF && s.at > 0) --s.at;
}

// The lexer's reading head: takes characters through the state's callbacks
// and moves the state's position along; can give the last one back.
class Reader {
public:
    explicit Reader(scanjob* process) : process_(process) {}

    int take() {
        before_last_ = process_->pos;
        int c = process_->function->next_char(process_);
        if (c == '\n') {
            ++process_->pos.line;
            process_->pos.col = 1;
        } else if (c != EOF) {
            ++process_->pos.col;
        }
        return c;
    }

    void give_back(int c) {
        process_->function->push_char(process_, c);
        // Only one character can be given back: before_last_ holds just the position before the
        // latest take.
        process_->pos = before_last_;
    }

    int peek() { return process_->function->peek_char(process_); }

private:
    scanjob* process_;
    pos before_last_{};
};

bool is_identifier_char(int c) {
    return c != EOF && (std::isalnum(c) || c == '_');
}

}  // namespace

scanjob_functions string_source_functions = {next_char, peek_char, push_char};

Result lex_all(scanjob* process) {
    Reader reader(process);
    for (;;) {
        while (reader.peek() != EOF && std::isspace(reader.peek())) reader.take();
        Token token{};
        // The position is read before the token's first character is taken, so it is where the
        // token starts.
        token.line = process->pos.line;
        token.col = process->pos.col;
        int c = reader.take();
        if (c == EOF) break;

        if (c == '(') {
            token.kind = OPEN;
            ++process->current_expression_count;
        } else if (c == ')') {
            // Checked before decrementing, so a ")" with nothing open fails without a token.
            if (process->current_expression_count == 0) return Result::UNBALANCED;
            token.kind = CLOSE;
            --process->current_expression_count;
        } else if (std::isdigit(c)) {
            // Numbers read one character too far and give it back.
            token.kind = NUMBER;
            while (std::isdigit(c)) {
                // At most 31 characters, leaving the last byte of the zeroed text as its
                // terminator.
                if (token.length + 1 >= static_cast<int32_t>(sizeof token.text))
                    return Result::TOO_LONG;
                token.text[token.length++] = static_cast<char>(c);
                c = reader.take();
            }
            // The extra character, possibly EOF, goes back and the position is restored. For
            // example "12)" leaves ")" to be read next at its own column.
            reader.give_back(c);
        } else if (is_identifier_char(c)) {
            // Identifiers look ahead instead.
            token.kind = IDENTIFIER;
            token.text[token.length++] = static_cast<char>(c);
            while (is_identifier_char(reader.peek())) {
                if (token.length + 1 >= static_cast<int32_t>(sizeof token.text))
                    return Result::TOO_LONG;
                token.text[token.length++] = static_cast<char>(reader.take());
            }
        } else {
            return Result::BAD_CHARACTER;
        }
        if (token.kind == OPEN || token.kind == CLOSE) {
            token.text[0] = static_cast<char>(c);
            token.length = 1;
        }
        if (vector_push(scanjob_tokens(process), &token) != 0) return Result::NO_MEMORY;
    }
    return process->current_expression_count == 0 ? Result::OK : Result::UNBALANCED;
}

}  // namespace scanjob_test
