// How the bytes of a document become the UTF-8 text the reader reads: the
// encoding told by a byte-order mark, the first bytes or the XML
// declaration, and a converter that can be fed in pieces.
#ifndef PLUMEX_INTERNAL_XML_ENCODING_H
#define PLUMEX_INTERNAL_XML_ENCODING_H
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plumex::internal {

/// The encodings read here; OTHER is any other the C library's iconv
/// converts (Detection::name says which).
enum class Encoding { UTF8, UTF16LE, UTF16BE, ASCII, LATIN1, WINDOWS1252, OTHER };

/// Detection: what the first bytes of a document say.
struct Detection {
    enum class Result {
        FOUND,        ///< `encoding` and `skip` (the byte-order mark's length) are set
        NEED_MORE,    ///< the declaration may name an encoding further on
        UNSUPPORTED,  ///< `message` says which encoding cannot be read
    };
    Result result = Result::FOUND;
    Encoding encoding = Encoding::UTF8;
    std::size_t skip = 0;
    std::string name;  // for OTHER
    std::string message;
};

/// detect_encoding: reads the byte-order mark, the first bytes and the
/// encoding the XML declaration names. `complete` says `prefix` is the whole
/// document, so NEED_MORE is never returned.
Detection detect_encoding(std::string_view prefix, bool complete);

/// Converter: turns bytes of one encoding into UTF-8, fed in pieces.
/// UTF-8 passes through unchanged (the reader checks it).
class Converter {
public:
    explicit Converter(Encoding encoding, const std::string& name = {});
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    /// append: converts `bytes` onto `out`. Returns false for bytes the
    /// encoding does not allow, with `error` set; `final` says no more come.
    bool append(std::string& out, std::string_view bytes, bool final);
    const std::string& error() const { return error_; }

private:
    bool append_other(std::string& out, std::string_view bytes, bool final);

    Encoding encoding_;
    void* iconv_ = nullptr;  // iconv_t for OTHER
    std::string pending_;    // a character cut by the end of a piece
    std::string error_;
};

}  // namespace plumex::internal

#endif  // PLUMEX_INTERNAL_XML_ENCODING_H
