#include "plumex/lib.h"

#include <new>
#include <string>
#include <utility>

namespace plumex {

ParseResult parse_xml_from_text(std::string_view text) try {
    XMLParser parser = XMLParser::create();
    // The parser goes away with this call, so nobody can look at its copy of
    // the document: it reads the caller's text directly instead of copying it.
    ParseResult result = parser.parse_bytes(text);
    parser.release();
    return result;
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Out of memory while parsing"));
}

LocatedParseResult parse_xml_located(std::string_view text) try {
    XMLParser parser = XMLParser::create();
    ParseResult result = parser.parse_bytes(text);
    parser.release();
    if (result) return std::move(*result);
    return std::unexpected(ParseFailure{std::move(result.error()), parser.position});
} catch (const std::bad_alloc&) {
    return std::unexpected(ParseFailure{"Out of memory while parsing", 0});
}

}  // namespace plumex
