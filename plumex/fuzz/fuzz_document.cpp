// Feeds arbitrary bytes to Document and Checker. Beyond the sanitizers'
// checks: both give the same verdict, as libxml2 does, and the same tree as
// libxml2 where all accept; the Checker fed in pieces says what it says of
// the whole text.
#include "../tests/xml_oracle.h"

#include <plumex/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Text in another encoding than UTF-8 goes through a converter whose
// errors the oracle and the piecewise reading report at other places; the
// comparisons below keep to UTF-8.
bool plain_utf8(std::string_view text) {
    return text.find("encoding") == std::string_view::npos &&
           text.find('\xFE') == std::string_view::npos &&
           text.find('\xFF') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const auto document = plumex::Document::parse(text);
    const auto checked = plumex::Checker::check(text);
    if (document.has_value() != checked.has_value()) std::abort();
    if (!document && document.error().message != checked.error().message) std::abort();

    if (!plain_utf8(text)) return 0;

    // The same text in pieces of 1 to 16 bytes, sized by the text itself.
    plumex::Checker pieces;
    std::expected<void, plumex::ParseError> fed;
    for (std::size_t at = 0; at < size && fed;) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + bytes[at] % 16);
        fed = pieces.feed(text.substr(at, piece));
        at += piece;
    }
    if (fed) fed = pieces.finish();
    if (fed.has_value() != checked.has_value()) std::abort();
    if (!fed && (fed.error().message != checked.error().message ||
                 fed.error().offset != checked.error().offset))
        std::abort();

    const plumex_test::OracleResult oracle = plumex_test::oracle_parse(text);
    if (oracle.too_deep) return 0;
    if (!document && document.error().kind != plumex::ParseError::Kind::NOT_WELL_FORMED) return 0;
    if (plumex_test::known_difference(document.has_value(),
                                      document ? "" : document.error().message, oracle, text))
        return 0;
    if (document.has_value() != oracle.well_formed) std::abort();
    if (document && plumex_test::list_document(*document) != oracle.listing) std::abort();
    return 0;
}
