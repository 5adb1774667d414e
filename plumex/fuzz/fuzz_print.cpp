// Feeds arbitrary bytes to the parser and, when they parse, to plumex-tool's
// printer: the printed document must parse to an equal tree, and printing
// that tree must give the same bytes again, at any indentation. For bytes
// that do not parse, the line and column reported for the parser's position
// must match a plain count.
#include <plumex/lib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "location.h"
#include "output.h"
#include "printer.h"

namespace {

std::string print(const plumex::XMLElement& root, std::size_t indent) {
    std::string printed;
    plumex::tool::Output out(printed);
    plumex::tool::print_tree(root, indent, out);
    if (!out.flush()) std::abort();
    return printed;
}

// Line and column of the last byte among the first `position`, one byte at
// a time.
plumex::tool::Location count_plainly(std::string_view text, std::uint64_t position) {
    plumex::tool::Location location;
    if (position > text.size()) position = text.size();
    for (std::uint64_t i = 0; i + 1 < position; ++i) {
        if (text[i] == '\n') {
            ++location.line;
            location.column = 1;
        } else {
            ++location.column;
        }
    }
    return location;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const plumex::LocatedParseResult tree = plumex::parse_xml_located(text);
    if (!tree) {
        const std::uint64_t position = tree.error().position;
        if (position > size ||
            plumex::tool::locate(text, position) != count_plainly(text, position))
            std::abort();
        return 0;
    }
    const std::size_t indent = size % 5;
    const std::string printed = print(*tree, indent);
    const plumex::ParseResult again = plumex::parse_xml_from_text(printed);
    if (!again || !(*again == *tree)) std::abort();
    if (print(*again, indent) != printed) std::abort();
    return 0;
}
