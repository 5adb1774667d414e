// The tokenizer's public face: XMLParser::get_next_token and get_text_token
// over the parser's `input`, and the printable names of the token types. The
// cutting itself is cut_token (internal/tokenizer.h), shared with the parse.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "plumex/xml.h"
#include "tokenizer.h"

namespace plumex {

namespace {

using internal::ByteRange;
using internal::RawToken;

// A token that owns a copy of its text, as callers of the tokenizer see it.
XMLToken to_token(const std::string& input, const RawToken& raw) {
    if (raw.text.empty()) return XMLToken{raw.type, std::nullopt};
    return XMLToken{raw.type, input.substr(raw.text.begin, raw.text.end - raw.text.begin)};
}

}  // namespace

std::string_view to_string(XMLTokenType type) noexcept {
    switch (type) {
        case XMLTokenType::BeginOpenTag:
            return "BeginOpenTag";
        case XMLTokenType::BeginCloseTag:
            return "BeginCloseTag";
        case XMLTokenType::EndTag:
            return "EndTag";
        case XMLTokenType::Text:
            return "Text";
    }
    return "XMLTokenType?";
}

std::ostream& operator<<(std::ostream& out, XMLTokenType type) {
    return out << to_string(type);
}

std::optional<XMLToken> XMLParser::get_next_token() {
    if (position >= input.size()) return std::nullopt;
    std::size_t at = position;
    const RawToken raw = internal::cut_token(input.data(), input.size(), at);
    position = at;
    return to_token(input, raw);
}

// Ranges reaching past the input are cut at its end, and an inverted range
// is empty, so no byte outside `input` is read.
XMLToken XMLParser::get_text_token(std::uint64_t from, std::uint64_t to) const {
    const std::uint64_t length = input.size();
    if (length == 0 || from > to) return XMLToken{XMLTokenType::Text, std::nullopt};
    to = std::min(to, length - 1);
    if (from > to) return XMLToken{XMLTokenType::Text, std::nullopt};
    const ByteRange range = internal::trim_range(input.data(), from, to + 1);
    return to_token(input, RawToken{XMLTokenType::Text, range});
}

}  // namespace plumex
