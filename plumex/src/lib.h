// plumex: a small XML library with two readers: the subset reader declared
// here, for a compact form of nested elements, and the XML 1.0 reader,
// Document and Checker (document.h).
//
// `parse_xml_from_text` turns a document of nested elements into a tree of
// `XMLElement`s, or reports why it could not; `XMLParser` (xml.h) does the
// same and can be kept for several documents; `Vector` (vector.h) is the
// growable array the tree and the parser are built on.
//
// Nothing here prints, throws or stops the program: failures are values.
#if __cplusplus < 202100L  // g++ 12 marks C++23 with 202100L
#error "plumex/lib.h needs C++23 or later: compile with -std=c++23"
#elif !defined(PLUMEX_SRC_LIB_H)
#define PLUMEX_SRC_LIB_H
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vector.h"
#include "xml.h"

namespace plumex {

/// parse_xml_from_text: parses `text` with a fresh parser. Returns the root
/// element (the element completed last) or the error message: "Parser error
/// at byte position N (state S, token T)", "Mismatched closing tag: expected
/// </A> got </B>", "tag stack underflow while finishing element", "No root
/// element found", or "Out of memory while parsing" when the heap runs out.
/// The caller owns the returned tree.
ParseResult parse_xml_from_text(std::string_view text);

/// ParseFailure: why a parse failed, and where it stopped.
struct ParseFailure {
    std::string message;     ///< the error text parse_xml_from_text returns
    std::uint64_t position;  ///< bytes read when the parse stopped: the end of the offending
                             ///< token, or the document's size when the input ran out
};

/// LocatedParseResult: the root element, or why and where the parse failed.
using LocatedParseResult = std::expected<XMLElement, ParseFailure>;

/// parse_xml_located: parse_xml_from_text, the same documents and messages,
/// with the position where a failed parse stopped handed out beside the
/// message, so a caller can point at the place without reading the text.
LocatedParseResult parse_xml_located(std::string_view text);

}  // namespace plumex

#endif  // PLUMEX_SRC_LIB_H
