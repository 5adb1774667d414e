#include "plumex/lib.h"

#include <new>
#include <string>

namespace plumex {

ParseResult parse_xml_from_text(std::string_view text) try {
    XMLParser parser = XMLParser::create();
    ParseResult result = parser.parse(text);
    parser.release();
    return result;
} catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Out of memory while parsing"));
}

}  // namespace plumex
