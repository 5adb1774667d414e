// Writing an element tree back as indented XML the parser accepts.
#ifndef PLUMEX_TOOLS_PRINTER_H
#define PLUMEX_TOOLS_PRINTER_H
#include <cstddef>

#include <plumex/xml.h>

#include "output.h"

namespace plumex::tool {

/// Indentation stops growing at this depth, so that printing a very deep
/// document stays proportional to its size instead of to its depth squared.
inline constexpr std::size_t MAX_INDENTED_LEVELS = 32;

/// print_tree: writes `root` to `out`, one element per line: an element
/// with children as its open tag, its children one level deeper, and its
/// closing tag; a leaf as `<name>value</name>`. Each level is indented by
/// `indent` spaces, up to MAX_INDENTED_LEVELS levels.
///
/// The parser's texts never hold `<` or `>` and never start or end with
/// whitespace, so names and values are written as they are: the document
/// format has no escapes, and none are needed. The one exception is a name
/// that starts with `/`, which would read as a closing tag after `<`; a
/// space goes between the two (`< /name>`), which the parser trims.
void print_tree(const XMLElement& root, std::size_t indent, Output& out);

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_PRINTER_H
