// Fuzzes the parser through parse_text, which reports syntax errors as
// values; parse_expression would end the process on the first one. Every
// text that parses must print as text that parses back to the same tree, and
// must reduce, in both orders, within small limits to a printable term.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lambda/common.h"
#include "lambda/hash_table.h"
#include "lambda/parser.h"
#include "lambda/reducer.h"
#include "lambda/typechecker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HashTable *table = createHashTable();
  if (table == nullptr) {
    return 0;
  }
  ParseError failure{};
  AstNode *tree = parse_text(table, reinterpret_cast<const char *>(data), size, &failure);
  if (tree == nullptr) {
    if (failure.line < 1 || failure.column < 1 || failure.message[0] == '\0') {
      std::abort();  // every refusal says where and why
    }
    destroyHashTable(table);
    return 0;
  }
  const std::string printed = ast_to_string(tree);
  HashTable *again_table = createHashTable();
  AstNode *again = parse_text(again_table, printed.data(), printed.size(), nullptr);
  if (again == nullptr || !ast_equal(tree, again) || printed != ast_to_string(again)) {
    std::abort();  // printing must round-trip
  }
  destroyHashTable(again_table);
  free_names(tree, nullptr, nullptr, 0);
  for (const reduction_order_t order : {NORMAL, APPLICATIVE}) {
    const ReduceOptions options{order, 200, 5000, nullptr, nullptr};
    const ReduceResult result = reduce_term(table, tree, &options);
    if (result.term != nullptr) {
      const std::string reduced = ast_to_string(result.term);
      HashTable *check = createHashTable();
      if (parse_text(check, reduced.data(), reduced.size(), nullptr) == nullptr) {
        std::abort();  // a reduced term is a term the parser reads
      }
      destroyHashTable(check);
    }
  }
  destroyHashTable(table);
  return 0;
}
