// Helpers shared by the evaluator tests.
#ifndef LAMBDA_TESTS_TEST_SUPPORT_H
#define LAMBDA_TESTS_TEST_SUPPORT_H
#include <memory>
#include <string>
#include <string_view>

#include "lambda/common.h"
#include "lambda/hash_table.h"
#include "lambda/parser.h"

namespace lambda_test {

// Lets a unique_ptr free its table through destroyHashTable, so a test's table is released however
// the test leaves.
struct TableDeleter {
    void operator()(HashTable* table) const { destroyHashTable(table); }
};
using Table = std::unique_ptr<HashTable, TableDeleter>;

/// printable: a one-line, ASCII rendering of a test input, for test names and reports.
inline std::string printable(std::string_view text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Control bytes and bytes from 0x7F up become four characters, so the result stays
            // printable ASCII on one line.
            out += "\\x";
            // High nibble first, then low: byte 0xC3 gives "\xC3".
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

inline Table make_table() {
    return Table(createHashTable());
}

inline AstNode* parse(HashTable* table, std::string_view text, ParseError* failure = nullptr) {
    // Passes the pointer and length, so the text need not end in a null byte.
    return parse_text(table, text.data(), text.size(), failure);
}

}  // namespace lambda_test

#endif  // LAMBDA_TESTS_TEST_SUPPORT_H
