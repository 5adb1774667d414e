// Feeds arbitrary bytes to the tokenizer and the parser. Beyond the
// sanitizers' checks: every token moves the position forward and a text
// token holds no markup byte and no whitespace at its ends; a kept parser
// gives the same result as a fresh one, before and after an unrelated parse;
// a plain model of the algorithm (tests/reference_parser.h) gives the same
// result; and a copy of the tree compares equal to it.
#include <plumex/lib.h>

#include "../tests/reference_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool is_trimmed_away(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
}

void check_tokens(std::string_view text) {
    plumex::XMLParser tokenizer = plumex::XMLParser::create();
    tokenizer.input = std::string(text);
    std::uint64_t before = tokenizer.position;
    while (std::optional<plumex::XMLToken> token = tokenizer.get_next_token()) {
        if (tokenizer.position <= before || tokenizer.position > text.size()) std::abort();
        before = tokenizer.position;
        if (token->token_type != plumex::XMLTokenType::Text) {
            if (token->data) std::abort();
            continue;
        }
        if (!token->data) continue;
        const std::string& data = *token->data;
        if (data.empty() || data.find_first_of("<>") != std::string::npos) std::abort();
        if (is_trimmed_away(data.front()) || is_trimmed_away(data.back())) std::abort();
    }
    if (tokenizer.position != text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    check_tokens(text);
    const plumex::ParseResult fresh = plumex::parse_xml_from_text(text);

    const plumex::ParseResult model = plumex_test::reference_parse(text);
    if (fresh.has_value() != model.has_value()) std::abort();
    if (fresh ? !(*fresh == *model) : fresh.error() != model.error()) std::abort();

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
