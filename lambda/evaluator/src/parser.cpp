// The parser: a hand-written lexer and a term parser that keeps open
// parentheses and abstractions on an explicit stack, so that nesting depth
// costs heap, never call stack.
#include "lambda/parser.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"

namespace {

// BAD stands for one byte that starts no token. END is given at the end of the text, and again on
// every call after that.
enum class TokenKind { NAME, LAMBDA, DOT, OPEN, CLOSE, EQUALS, SEMICOLON, END, BAD };

// text is a view into the caller's buffer, so a token is only valid while that buffer lives. line
// and column are 1-based and mark the token's first character.
struct Token {
    TokenKind kind;
    std::string_view text;
    int line;
    int column;
};

// An apostrophe may continue a name but never start one (see next), so "f''" is a single NAME,
// while "'a" lexes as BAD followed by NAME "a".
bool is_name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '\'';
}

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The UTF-8 encoding of the Greek small letter lambda.
constexpr std::string_view GREEK_LAMBDA = "\xCE\xBB";

class Lexer {
public:
    Lexer(const char* text, size_t length) : position_(text), end_(text + length) {}

    // Each call skips blanks and '#' comments, records where the token starts, then consumes
    // exactly one token. For example, "\x.x" gives LAMBDA, NAME "x", DOT, NAME "x", END.
    Token next() {
        skip_blanks_and_comments();
        Token token{TokenKind::END, {}, line_, column_};
        if (position_ == end_) {
            return token;
        }
        const char* start = position_;
        const auto c = static_cast<unsigned char>(*position_);
        if (is_name_char(c) && c != '\'') {
            while (position_ != end_ && is_name_char(static_cast<unsigned char>(*position_))) {
                advance();
            }
            token.kind = TokenKind::NAME;
        } else if (std::string_view(position_, static_cast<size_t>(end_ - position_))
                       .starts_with(GREEK_LAMBDA)) {
            // The two bytes of λ are consumed one at a time. The second is a continuation byte, so
            // the column grows by one, not two.
            advance();
            advance();
            token.kind = TokenKind::LAMBDA;
        } else {
            // Any other byte is consumed alone. This includes a lead byte like 0xCE that is not
            // followed by 0xBB, and it becomes BAD.
            advance();
            switch (c) {
                case '\\':
                    token.kind = TokenKind::LAMBDA;
                    break;
                case '.':
                    token.kind = TokenKind::DOT;
                    break;
                case '(':
                    token.kind = TokenKind::OPEN;
                    break;
                case ')':
                    token.kind = TokenKind::CLOSE;
                    break;
                case '=':
                    token.kind = TokenKind::EQUALS;
                    break;
                case ';':
                    token.kind = TokenKind::SEMICOLON;
                    break;
                default:
                    token.kind = TokenKind::BAD;
                    break;
            }
        }
        // The text spans every consumed byte, so a λ token's text is two bytes long.
        token.text = std::string_view(start, static_cast<size_t>(position_ - start));
        return token;
    }

private:
    // Line and column stop at INT_MAX instead of overflowing. A newline resets the column to 1.
    // Bytes of the form 10xxxxxx leave the column unchanged, so in "λx" the λ is at column 1 and
    // the x at column 2.
    void advance() {
        const auto c = static_cast<unsigned char>(*position_);
        if (c == '\n') {
            line_ = line_ < INT_MAX ? line_ + 1 : line_;
            column_ = 1;
        } else if ((c & 0xC0) != 0x80 &&
                   column_ < INT_MAX) {  // columns count characters, not bytes
            ++column_;
        }
        ++position_;
    }

    // A comment runs up to its newline but not past it. The newline is then consumed as a blank on
    // the next pass, so the line count still advances.
    void skip_blanks_and_comments() {
        while (position_ != end_) {
            const auto c = static_cast<unsigned char>(*position_);
            if (is_space(c)) {
                advance();
            } else if (c == '#') {
                while (position_ != end_ && *position_ != '\n') {
                    advance();
                }
            } else {
                return;
            }
        }
    }

    // Both pointers point into the caller's text. Because the Lexer is a plain copyable value,
    // parse_program can save it and restore it to backtrack.
    const char* position_;
    const char* end_;
    int line_ = 1;
    int column_ = 1;
};

class Parser {
public:
    Parser(HashTable& table, const char* text, size_t length, ParseError* failure)
        : table_(table), lexer_(text, length), failure_(failure) {}

    // Builds a chain of DEFINITION nodes, each with its value on the left and the next link on the
    // right, ending in the expression. For example, "id = \x.x; id y" gives DEFINITION(id, \x.x,
    // APPLICATION(id, y)).
    AstNode* parse_program() {
        AstNode* program = nullptr;
        AstNode** link = &program;  // where the next definition or the expression goes
        for (;;) {
            const Lexer before = lexer_;
            const Token first = lexer_.next();
            // The second next() runs only when the first token is a NAME, because &&
            // short-circuits.
            if (first.kind == TokenKind::NAME && lexer_.next().kind == TokenKind::EQUALS) {
                Token end{};
                AstNode* value = parse_term(end);
                if (value == nullptr) {
                    return nullptr;
                }
                // The name is copied because first.text is not NUL-terminated. The copy feeds both
                // the %s in the message and intern.
                const std::string name(first.text);
                if (end.kind != TokenKind::SEMICOLON) {
                    return fail(end, "expected ';' after the definition of '%s'", name.c_str());
                }
                AstNode* definition = lambda::internal::make_node(
                    table_, DEFINITION, lambda::internal::intern(table_, name), value, nullptr);
                // The value is also entered in the table under the interned name. An insert
                // failure is raised as bad_alloc, which parse_text turns into an out-of-memory
                // failure.
                if (!hash_table_insert(&table_, definition->name, value)) {
                    throw std::bad_alloc();
                }
                *link = definition;
                // The next definition, or the final expression, is hung on this definition's right
                // field.
                link = &definition->right;
                continue;
            }
            lexer_ = before;
            Token end{};
            AstNode* expression = parse_term(end);
            if (expression == nullptr) {
                return nullptr;
            }
            // The expression may end at the end of the text, or at one ';' followed by nothing
            // else.
            if (end.kind == TokenKind::SEMICOLON) {
                const Token after = lexer_.next();
                if (after.kind != TokenKind::END) {
                    return fail(after,
                                "nothing may follow the expression (definitions come before it)");
                }
            }
            *link = expression;
            return program;
        }
    }

private:
    // The bottom frame is always the one TOP frame. A PAREN frame is added for each open '(' and
    // an ABSTRACTION frame for each binder. term collects the application built so far at that
    // level.
    struct Frame {
        enum Kind { TOP, PAREN, ABSTRACTION } kind;
        AstNode* term;       // the application built so far in this frame, or null
        const char* binder;  // ABSTRACTION: the bound name
        Token opening;       // PAREN: the '(' token
    };

    // Parses one term up to ';' or the end of the text, which *end receives.
    AstNode* parse_term(Token& end) {
        // Nesting grows this vector, not the call stack. For example, "(\x y. x) a" pushes PAREN,
        // then ABSTRACTION x and y; the ')' folds them into λx.λy.x inside the parentheses, and
        // "a" then applies it.
        std::vector<Frame> frames{{Frame::TOP, nullptr, nullptr, {}}};
        for (;;) {
            const Token token = lexer_.next();
            switch (token.kind) {
                case TokenKind::NAME:
                    append(frames, lambda::internal::make_node(
                                       table_, VAR, lambda::internal::intern(table_, token.text),
                                       nullptr, nullptr));
                    break;
                case TokenKind::OPEN:
                    frames.push_back({Frame::PAREN, nullptr, nullptr, token});
                    break;
                case TokenKind::CLOSE: {
                    // A ')' first closes every abstraction opened inside its parentheses, so in
                    // "(\x. x y)" the body reaches the ')'.
                    if (!close_abstractions(frames, token)) {
                        return nullptr;
                    }
                    // If only TOP is left after the abstractions close, no '(' is open.
                    if (frames.back().kind == Frame::TOP) {
                        return fail(token, "')' without a matching '('");
                    }
                    AstNode* inner = frames.back().term;
                    if (inner == nullptr) {
                        return fail(token, "empty parentheses");
                    }
                    // The parenthesised term is appended as one operand of the enclosing frame.
                    // That is how parentheses group.
                    frames.pop_back();
                    append(frames, inner);
                    break;
                }
                case TokenKind::LAMBDA:
                    if (!open_abstractions(frames)) {
                        return nullptr;
                    }
                    break;
                case TokenKind::SEMICOLON:
                case TokenKind::END:
                    // At ';' or the end of the text, open abstractions close the same way. After
                    // that, only TOP may remain.
                    if (!close_abstractions(frames, token)) {
                        return nullptr;
                    }
                    if (frames.back().kind == Frame::PAREN) {
                        const Token& open = frames.back().opening;
                        // The error is reported at the ';' or at the end, but the message names
                        // where the unclosed '(' was.
                        return fail(token, "the '(' at line %d, column %d is never closed",
                                    open.line, open.column);
                    }
                    if (frames.back().term == nullptr) {
                        return fail(token, "expected an expression");
                    }
                    end = token;
                    return frames.back().term;
                case TokenKind::DOT:
                    return fail(token, "unexpected '.'");
                case TokenKind::EQUALS:
                    return fail(
                        token,
                        "unexpected '=' (a definition is NAME = term; before the expression)");
                case TokenKind::BAD: {
                    // A BAD token always holds exactly one byte. Printable ASCII is shown as a
                    // character and anything else as hex.
                    const auto c = static_cast<unsigned char>(token.text.front());
                    if (c >= 0x20 && c < 0x7F) {
                        return fail(token, "unexpected character '%c'", c);
                    }
                    return fail(token, "unexpected byte 0x%02X", c);
                }
            }
        }
    }

    // After '\': one or more names, then '.'; each name opens an abstraction.
    bool open_abstractions(std::vector<Frame>& frames) {
        // "\x y z. b" pushes three ABSTRACTION frames. close_abstractions closes them innermost
        // first, giving λx.λy.λz.b.
        Token token = lexer_.next();
        if (token.kind != TokenKind::NAME) {
            // fail always gives null, so this comparison turns the failure into false.
            return fail(token, "expected a variable name after the lambda") != nullptr;
        }
        for (;;) {
            frames.push_back(
                {Frame::ABSTRACTION, nullptr, lambda::internal::intern(table_, token.text), {}});
            token = lexer_.next();
            if (token.kind == TokenKind::DOT) {
                return true;
            }
            if (token.kind != TokenKind::NAME) {
                return fail(token, "expected '.' after the abstraction's variables") != nullptr;
            }
        }
    }

    // An abstraction's body ends where its enclosing parenthesis or term ends.
    bool close_abstractions(std::vector<Frame>& frames, const Token& at) {
        // Pops each ABSTRACTION frame on top of the stack. Each one's body is wrapped and appended
        // to the frame below, which may itself be an abstraction, so nested binders close in turn.
        while (frames.back().kind == Frame::ABSTRACTION) {
            const Frame frame = frames.back();
            // This covers "\x." followed directly by ')', ';' or the end.
            if (frame.term == nullptr) {
                return fail(at, "expected the body of the abstraction over '%s'", frame.binder) !=
                       nullptr;
            }
            frames.pop_back();
            append(frames, lambda::internal::make_node(table_, LAMBDA_EXPR, frame.binder,
                                                       frame.term, nullptr));
        }
        return true;
    }

    // Application associates to the left: "f a b" gives APPLICATION(APPLICATION(f, a), b). A
    // lambda reaches as far right as it can, so "f \x. x a" gives f applied to λx.(x a).
    void append(std::vector<Frame>& frames, AstNode* term) {
        AstNode*& current = frames.back().term;
        current = current == nullptr
                      ? term
                      : lambda::internal::make_node(table_, APPLICATION, nullptr, current, term);
    }

    // Records the failure and gives null, so that callers can return it.
    __attribute__((format(printf, 3, 4))) AstNode* fail(const Token& at, const char* format, ...) {
        // With no ParseError, the message is dropped but null is still given. vsnprintf truncates
        // a message too long for the buffer.
        if (failure_ != nullptr) {
            failure_->line = at.line;
            failure_->column = at.column;
            va_list args;
            va_start(args, format);
            std::vsnprintf(failure_->message, sizeof failure_->message, format, args);
            va_end(args);
        }
        return nullptr;
    }

    HashTable& table_;
    Lexer lexer_;
    ParseError* failure_;
};

void set_failure(ParseError* failure, const char* message) {
    if (failure != nullptr) {
        failure->line = 0;
        failure->column = 0;
        std::snprintf(failure->message, sizeof failure->message, "%s", message);
    }
}

}  // namespace

extern "C" {

// length lets the text hold any bytes, including '\0'. A null text is accepted only when length is
// 0, and is then parsed as an empty buffer.
AstNode* parse_text(HashTable* table, const char* text, size_t length, ParseError* failure) {
    if (table == nullptr || (text == nullptr && length != 0)) {
        set_failure(failure, "no table or no text to parse");
        return nullptr;
    }
    try {
        Parser parser(*table, text != nullptr ? text : "", length, failure);
        return parser.parse_program();
    } catch (const std::bad_alloc&) {
        set_failure(failure, "out of memory while parsing");
        return nullptr;
    }
}

AstNode* parse_expression(HashTable* table, FILE* input) {
    if (table == nullptr || input == nullptr) {
        error("parse_expression needs a table and an input stream", __FILE__, __LINE__,
              "parse_expression");
    }
    std::string text;
    try {
        char block[65536];
        size_t got = 0;
        // The whole stream is read in 64 KiB blocks before parsing starts. A short read ends the
        // loop on end-of-file and on error alike, so ferror is checked after the loop.
        while ((got = std::fread(block, 1, sizeof block, input)) > 0) {
            text.append(block, got);
        }
    } catch (const std::bad_alloc&) {
        error("out of memory while reading the program", __FILE__, __LINE__, "parse_expression");
    }
    if (std::ferror(input)) {
        char message[200];
        std::snprintf(message, sizeof message, "cannot read the program: %s", std::strerror(errno));
        error(message, __FILE__, __LINE__, "parse_expression");
    }
    ParseError failure{};
    AstNode* tree = parse_text(table, text.data(), text.size(), &failure);
    if (tree == nullptr) {
        char message[260];
        // A positive line means the lexer or parser placed the error in the text. Otherwise only
        // the message is shown.
        if (failure.line > 0) {
            std::snprintf(message, sizeof message, "syntax error at line %d, column %d: %s",
                          failure.line, failure.column, failure.message);
        } else {
            std::snprintf(message, sizeof message, "%s", failure.message);
        }
        error(message, __FILE__, __LINE__, "parse_expression");
    }
    return tree;
}

void print_ast(const AstNode* tree) {
    std::printf("%s\n", ast_to_string(tree));
}

}  // extern "C"
