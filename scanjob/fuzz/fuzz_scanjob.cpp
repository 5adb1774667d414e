// Runs the tests' tiny lexer over the input on a lexing state twice: once
// with every allocation granted, as the reference, then with one allocation
// (or every one from it on) refused. A refused creation must come back as
// none with ENOMEM; a lexing run cut short by the heap must keep exactly a
// prefix of the reference tokens; any other run must match the reference
// token for token and end at the same position. Each token's text must be
// the source's bytes at the token's line and column, and the vector must
// copy its own elements correctly while it grows.
//
// Input: byte 0 picks the refused allocation (bit 7 clear: allocation
// number byte 0 % 32, and every later one when bit 6 is set); the rest is
// the source text.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <testing/fault_allocator.h>
#include "scanjob.h"
#include "tiny_lexer.h"

namespace {

using scanjob_test::Result;
using scanjob_test::Token;

[[noreturn]] void fail(const char* what, size_t where) {
    std::fprintf(stderr, "fuzz_scanjob: %s (at %zu)\n", what, where);
    std::abort();
}

struct Run {
    Result result = Result::OK;
    std::vector<Token> tokens;
    pos end{};
    int32_t expression_count = 0;
};

bool same_token(const Token& a, const Token& b) {
    return std::memcmp(&a, &b, sizeof(Token)) == 0;
}

// The offset of each line and column of the text, as the lexer counts them.
std::map<std::pair<int32_t, int32_t>, size_t> offsets_of(std::string_view text) {
    std::map<std::pair<int32_t, int32_t>, size_t> offsets;
    int32_t line = 1;
    int32_t col = 1;
    for (size_t at = 0; at <= text.size(); ++at) {
        offsets.emplace(std::pair{line, col}, at);
        if (at == text.size()) break;
        if (text[at] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return offsets;
}

void check_fresh_state(const scanjob* process, const scanjob_test::StringSource* source) {
    if (process->pos.line != 1 || process->pos.col != 1 || process->pos.filename != nullptr ||
        process->current_expression_count != 0 || process->parentheses_buffer != nullptr) {
        fail("new state not at its start", 0);
    }
    if (scanjob_private(process) != source) fail("private pointer changed", 0);
    const vector* tokens = scanjob_tokens(process);
    if (tokens == nullptr || vector_size(tokens) != 0 ||
        tokens->element_size != SCANJOB_TOKEN_SIZE) {
        fail("new token vector not empty", 0);
    }
}

void check_tokens(const vector* tokens, std::string_view text) {
    if (tokens->size > tokens->capacity) fail("vector holds more than its room", tokens->size);
    const auto offsets = offsets_of(text);
    for (size_t i = 0; i < vector_size(tokens); ++i) {
        const auto* token = static_cast<const Token*>(vector_at(tokens, i));
        const auto found = offsets.find({token->line, token->col});
        if (found == offsets.end()) fail("token outside the text", i);
        const size_t length = static_cast<size_t>(token->length);
        if (length == 0 || length >= sizeof token->text || token->text[length] != '\0' ||
            text.substr(found->second, length) != std::string_view(token->text, length)) {
            fail("token text is not the source's", i);
        }
    }
    if (vector_at(tokens, vector_size(tokens)) != nullptr) fail("element past the end", 0);
}

// Lexes `text` on a new state; false when the state could not be made.
bool lex(std::string_view text, Run* run) {
    scanjob_test::StringSource source{text, 0};
    compile_run compiler{};
    errno = 0;
    scanjob* process = scanjob_create(&compiler, &scanjob_test::string_source_functions, &source);
    if (process == nullptr) {
        if (errno != ENOMEM) fail("refused creation without ENOMEM", static_cast<size_t>(errno));
        return false;
    }
    check_fresh_state(process, &source);
    vector* tokens = scanjob_tokens(process);
    errno = 0;
    run->result = scanjob_test::lex_all(process);
    if (run->result == Result::NO_MEMORY && errno != ENOMEM) fail("refused push without ENOMEM", 0);
    if (scanjob_tokens(process) != tokens || scanjob_private(process) != &source ||
        process->compiler != &compiler) {
        fail("state members changed under the lexer", 0);
    }
    check_tokens(tokens, text);
    for (size_t i = 0; i < vector_size(tokens); ++i) {
        run->tokens.push_back(*static_cast<const Token*>(vector_at(tokens, i)));
    }
    run->end = process->pos;
    run->expression_count = process->current_expression_count;

    // Pushing the vector's own elements, across the growth that moves them.
    const size_t held = vector_size(tokens);
    for (size_t i = 0; i < held && i < 64; ++i) {
        const size_t before = vector_size(tokens);
        const Token copy = *static_cast<const Token*>(vector_at(tokens, i));
        if (vector_push(tokens, vector_at(tokens, i)) != 0) {
            if (errno != ENOMEM || vector_size(tokens) != before) fail("failed push changed", i);
            break;
        }
        if (!same_token(*static_cast<const Token*>(vector_at(tokens, before)), copy)) {
            fail("own element copied wrong", i);
        }
    }
    scanjob_free(process);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    testkit::fault::Reset allocations;

    Run reference;
    if (!lex(text, &reference)) fail("creation refused with a willing heap", 0);
    if (reference.result == Result::NO_MEMORY) fail("out of memory with a willing heap", 0);
    if ((data[0] & 0x80) != 0) return 0;

    testkit::fault::fail_at(data[0] % 32, (data[0] & 0x40) != 0);
    Run faulted;
    if (!lex(text, &faulted)) return 0;
    if (faulted.tokens.size() > reference.tokens.size()) fail("more tokens than the reference", 0);
    for (size_t i = 0; i < faulted.tokens.size(); ++i) {
        if (!same_token(faulted.tokens[i], reference.tokens[i])) fail("token differs", i);
    }
    if (faulted.result == Result::NO_MEMORY) return 0;
    if (faulted.result != reference.result || faulted.tokens.size() != reference.tokens.size() ||
        faulted.end.line != reference.end.line || faulted.end.col != reference.end.col ||
        faulted.expression_count != reference.expression_count) {
        fail("run differs from the reference", faulted.tokens.size());
    }
    return 0;
}
