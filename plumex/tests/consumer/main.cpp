// Parses a small document through the installed headers and library.
#include <plumex/lib.h>

#include <cstdio>

int main() {
    plumex::ParseResult root = plumex::parse_xml_from_text("<r><a>1</a><b>2</b></r>");
    // The tree must be rooted at "r" with exactly two children; any other shape, or a failed
    // parse, exits with status 1.
    if (!root || root->tag_name != "r" || root->children.size != 2) {
        std::fputs("unexpected parse result\n", stderr);
        return 1;
    }
    plumex::ParseResult error = plumex::parse_xml_from_text("<a></a>");
    // The whole error text is compared, so any change to the parser's error wording fails this
    // check.
    if (error ||
        error.error() != "Parser error at byte position 5 (state State4, token BeginCloseTag)") {
        std::fputs("unexpected error result\n", stderr);
        return 1;
    }
    return 0;
}
