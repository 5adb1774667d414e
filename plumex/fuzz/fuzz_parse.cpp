// Feeds arbitrary bytes to the parser. Beyond the sanitizers' checks: a kept
// parser gives the same result as a fresh one, before and after an unrelated
// parse, and a copy of the tree compares equal to it.
#include <plumex/lib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const plumex::ParseResult fresh = plumex::parse_xml_from_text(text);

    plumex::XMLParser parser = plumex::XMLParser::create();
    (void)parser.parse("<a>");  // leave something on the stacks
    const plumex::ParseResult reused = parser.parse(text);
    if (fresh.has_value() != reused.has_value()) std::abort();
    if (fresh ? !(*fresh == *reused) : fresh.error() != reused.error()) std::abort();
    if (parser.state == plumex::ParseState::StateError) std::abort();
    if (parser.tag_stack.size != parser.depth) std::abort();

    if (fresh) {
        const plumex::XMLElement copy = *fresh;
        if (!(copy == *fresh)) std::abort();
    }
    return 0;
}
