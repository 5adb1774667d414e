// Parsing a loaded document and describing a failure by line and column.
#ifndef PLUMEX_TOOLS_PARSE_H
#define PLUMEX_TOOLS_PARSE_H
#include <chrono>
#include <expected>
#include <string>

#include <plumex/xml.h>

#include "input.h"

namespace plumex::tool {

/// Parsed: a document's element tree and how long the parse took.
struct Parsed {
    XMLElement root;
    std::chrono::steady_clock::duration parse_time;
};

/// parse_document: parses `document` with the library. On failure, returns
/// the diagnostic line "NAME:LINE:COLUMN: MESSAGE" (without a line feed),
/// MESSAGE being the parser's own text made printable, and LINE:COLUMN the
/// last byte the parser read. A large document whose tree would not fit in
/// the memory available is refused before parsing, with "NAME: " and why.
std::expected<Parsed, std::string> parse_document(const Document& document);

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_PARSE_H
