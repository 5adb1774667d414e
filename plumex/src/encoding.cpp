// Encoding detection and conversion to UTF-8.
#include "xml_encoding.h"

#include "xml_chars.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include <iconv.h>

namespace plumex::internal {

namespace {

// Compares two names byte by byte with ASCII case folded, so "utf-8" matches "UTF-8"; names of
// different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The encoding named in an XML declaration at the start of `text`, or empty.
// `found_end` tells whether the declaration's end was seen.
std::string_view declared_encoding(std::string_view text, bool& found_end) {
    // found_end becomes false only when more bytes could still complete a declaration: a text
    // shorter than "<?xml " that matches its start, or one that opens a declaration with no "?>"
    // yet.
    found_end = true;
    constexpr std::string_view OPEN = "<?xml ";
    if (text.size() < OPEN.size()) {
        found_end = text != OPEN.substr(0, text.size());
        return {};
    }
    // Text that does not begin with "<?xml" and a whitespace byte has no declaration, and more
    // bytes would not give it one, so found_end stays true.
    if (text.substr(0, 5) != "<?xml" || !is_space(text[5])) return {};
    const std::size_t close = text.find("?>");
    if (close == std::string_view::npos) {
        found_end = false;
        return {};
    }
    // Only the part before the first "?>" is searched, so an encoding named after the declaration
    // is never taken.
    const std::string_view declaration = text.substr(0, close);
    const std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    // 8 is the length of "encoding"; q then passes optional whitespace, the '=', more whitespace
    // and the opening quote, giving up with an empty result wherever one is missing.
    std::size_t q = at + 8;
    while (q < declaration.size() && is_space(declaration[q])) ++q;
    if (q == declaration.size() || declaration[q] != '=') return {};
    ++q;
    while (q < declaration.size() && is_space(declaration[q])) ++q;
    if (q == declaration.size() || (declaration[q] != '"' && declaration[q] != '\'')) return {};
    const char quote = declaration[q];
    const std::size_t value_end = declaration.find(quote, q + 1);
    if (value_end == std::string_view::npos) return {};
    // A name that is not an EncName is left to the reader, which says so.
    const std::string_view name = declaration.substr(q + 1, value_end - q - 1);
    // A name failing these checks comes back empty, so detection goes on as if no encoding had
    // been declared.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return {};
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return {};
    return name;
}

// windows-1252's characters for bytes 0x80 to 0x9F; 0 where it has none.
constexpr std::array<char16_t, 32> WINDOWS1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// The first bytes decide first: byte-order marks and the 16-bit forms of "<?" settle the encoding
// at once. A UTF-8 mark is only skipped, and then, as for unmarked input, the declaration's
// encoding name picks a converter.
Detection detect_encoding(std::string_view prefix, bool complete) {
    Detection detection;
    // Past the end of prefix this returns 0x100, which equals no byte, so a short complete input
    // matches no signature.
    const auto byte = [&](std::size_t i) {
        return i < prefix.size() ? static_cast<unsigned char>(prefix[i]) : 0x100u;
    };
    // Fewer than four bytes cannot tell the signatures apart, so more are asked for unless the
    // input has ended.
    if (prefix.size() < 4 && !complete) {
        detection.result = Detection::Result::NEED_MORE;
        return detection;
    }
    // After a UTF-8 mark the declaration is still read, starting past the three mark bytes; the
    // mark also limits which names are accepted below.
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        detection.skip = 3;
    } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
        // FF FE followed by two zero bytes is taken as a four-byte mark and rejected; it is tested
        // before the UTF-16 case that shares its first two bytes.
        if (byte(2) == 0 && byte(3) == 0) {
            detection.result = Detection::Result::UNSUPPORTED;
            detection.message = "the encoding UCS-4 is not supported";
            return detection;
        }
        detection.encoding = Encoding::UTF16LE;
        detection.skip = 2;
        return detection;
    } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
        detection.encoding = Encoding::UTF16BE;
        detection.skip = 2;
        return detection;
    } else if (byte(0) == 0x3C && byte(1) == 0 && byte(2) == 0x3F && byte(3) == 0) {
        detection.encoding = Encoding::UTF16LE;
        return detection;
    } else if (byte(0) == 0 && byte(1) == 0x3C && byte(2) == 0 && byte(3) == 0x3F) {
        detection.encoding = Encoding::UTF16BE;
        return detection;
    } else if ((byte(0) == 0 && byte(1) == 0 && (byte(2) == 0 || byte(3) == 0)) ||
               (byte(0) == 0x3C && byte(1) == 0 && byte(2) == 0 && byte(3) == 0)) {
        detection.result = Detection::Result::UNSUPPORTED;
        detection.message = "the encoding UCS-4 is not supported";
        return detection;
    } else if (byte(0) == 0x4C && byte(1) == 0x6F && byte(2) == 0xA7 && byte(3) == 0x94) {
        detection.result = Detection::Result::UNSUPPORTED;
        detection.message = "the encoding EBCDIC is not supported";
        return detection;
    }
    bool found_end = true;
    const std::string_view name = declared_encoding(prefix.substr(detection.skip), found_end);
    // While the declaration's end is unseen, more input is asked for, but only until 4096 bytes
    // are held; after that, or at the input's end, name is empty and detection goes on as if
    // nothing were declared.
    if (!found_end && !complete && prefix.size() < 4096) {
        detection.result = Detection::Result::NEED_MORE;
        return detection;
    }
    if (name.empty() || same_name(name, "UTF-8") || same_name(name, "UTF8")) return detection;
    // The names handled here are honoured only without a UTF-8 mark; with one, a name such as
    // "ISO-8859-1" fails the test at the iconv probe as well and ends as unsupported.
    if (detection.skip == 0) {
        if (same_name(name, "US-ASCII") || same_name(name, "ASCII")) {
            detection.encoding = Encoding::ASCII;
            return detection;
        }
        for (std::string_view latin1 :
             {"ISO-8859-1", "ISO_8859-1", "ISO8859-1", "LATIN1", "LATIN-1", "ISO-LATIN-1", "L1",
              "IBM819", "CP819", "CSISOLATIN1", "ISO_8859-1:1987", "ISO-IR-100"}) {
            if (same_name(name, latin1)) {
                detection.encoding = Encoding::LATIN1;
                return detection;
            }
        }
        if (same_name(name, "WINDOWS-1252") || same_name(name, "CP1252")) {
            detection.encoding = Encoding::WINDOWS1252;
            return detection;
        }
    }
    // Other names go to iconv only for unmarked input and only if they are not 16- or 32-bit
    // forms. The probe is closed at once, and Converter opens its own.
    if (detection.skip == 0 && !same_name(name, "UTF-16") && !same_name(name, "UTF16") &&
        !same_name(name, "UTF-32") && !same_name(name, "UCS-4") && !same_name(name, "UCS-2")) {
        const iconv_t probe = iconv_open("UTF-8", std::string(name).c_str());
        if (probe != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(probe);
            detection.encoding = Encoding::OTHER;
            detection.name = name;
            return detection;
        }
    }
    detection.result = Detection::Result::UNSUPPORTED;
    // An unmarked document that names UTF-16 gets its own message, since UTF-16 input would have
    // matched a signature above.
    if (detection.skip == 0 && (same_name(name, "UTF-16") || same_name(name, "UTF16")))
        detection.message =
            "the document declares the encoding \"" + std::string(name) + "\" but is not UTF-16";
    else
        detection.message = "the encoding \"" + std::string(name) + "\" is not supported";
    return detection;
}

// If iconv_open fails, iconv_ stays unset; the constructor does not fail, and append_other reports
// the problem on its first call.
Converter::Converter(Encoding encoding, const std::string& name) : encoding_(encoding) {
    if (encoding_ == Encoding::OTHER) {
        const iconv_t opened = iconv_open("UTF-8", name.c_str());
        if (opened != reinterpret_cast<iconv_t>(-1)) iconv_ = opened;
    }
}

Converter::~Converter() {
    if (iconv_) iconv_close(static_cast<iconv_t>(iconv_));
}

// Bytes held back by the previous call go in front of the new ones. Output passes through a
// 4096-byte block that is appended after each iconv call. An incomplete sequence at the end is
// held back again unless the call is final.
bool Converter::append_other(std::string& out, std::string_view bytes, bool final) {
    if (!iconv_) {
        error_ = "the encoding cannot be converted";
        return false;
    }
    std::string input = pending_;
    input.append(bytes);
    pending_.clear();
    char* in = input.data();
    std::size_t in_left = input.size();
    char block[4096];
    while (in_left > 0) {
        char* outp = block;
        std::size_t out_left = sizeof block;
        const std::size_t done =
            iconv(static_cast<iconv_t>(iconv_), &in, &in_left, &outp, &out_left);
        out.append(block, static_cast<std::size_t>(outp - block));
        // A result other than -1 means all input was converted, so the loop test ends the loop;
        // E2BIG only means the block filled, and conversion resumes where it stopped.
        if (done != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EINVAL is a sequence cut off at the end of the input: its bytes wait in pending_ for the
        // next call. Any other error, or EINVAL on the final call, fails.
        if (errno == EINVAL && !final) {
            pending_.assign(in, in_left);
            return true;
        }
        error_ = errno == EINVAL
                     ? "the text ends inside a character"
                     : "a byte sequence that is not a character in the declared encoding";
        return false;
    }
    return true;
}

bool Converter::append(std::string& out, std::string_view bytes, bool final) {
    switch (encoding_) {
        case Encoding::OTHER:
            return append_other(out, bytes, final);
        case Encoding::UTF8:
            out.append(bytes);
            return true;
        case Encoding::ASCII:
            for (char c : bytes) {
                if (static_cast<unsigned char>(c) >= 0x80) {
                    error_ = "a byte above 0x7F in a document declared US-ASCII";
                    return false;
                }
            }
            out.append(bytes);
            return true;
        // Each Latin-1 byte is its own code point; for example, 0xE9 becomes U+00E9 and is
        // appended as the bytes encode_utf8 writes. windows-1252 differs only for 0x80 to 0x9F,
        // which go through the table, and its zero entries are rejected.
        case Encoding::LATIN1:
        case Encoding::WINDOWS1252:
            for (char c : bytes) {
                const auto byte = static_cast<unsigned char>(c);
                char32_t code = byte;
                if (encoding_ == Encoding::WINDOWS1252 && byte >= 0x80 && byte < 0xA0) {
                    code = WINDOWS1252_HIGH[byte - 0x80];
                    if (!code) {
                        error_ = "a byte with no character in windows-1252";
                        return false;
                    }
                }
                char utf8[4];
                out.append(utf8, encode_utf8(code, utf8));
            }
            return true;
        case Encoding::UTF16LE:
        case Encoding::UTF16BE:
            break;
    }
    // Bytes left over from the previous call, an odd byte or an unfinished surrogate pair, are
    // joined in front before any units are read.
    const bool little = encoding_ == Encoding::UTF16LE;
    std::string_view data = bytes;
    std::string joined;
    if (!pending_.empty()) {
        joined = pending_;
        joined.append(bytes);
        data = joined;
        pending_.clear();
    }
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(data[i]);
        const auto b = static_cast<unsigned char>(data[i + 1]);
        return static_cast<char32_t>(little ? (b << 8 | a) : (a << 8 | b));
    };
    std::size_t i = 0;
    char utf8[4];
    while (i + 1 < data.size()) {
        char32_t code = unit(i);
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate needs four bytes from i; with fewer, the loop stops and those bytes
            // are kept for the next call.
            if (i + 3 >= data.size()) break;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                error_ = "a UTF-16 high surrogate without its low surrogate";
                return false;
            }
            // The two 10-bit halves are joined above 0x10000: D83D and DE00 give 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 4;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            error_ = "a UTF-16 low surrogate without its high surrogate";
            return false;
        } else {
            i += 2;
        }
        out.append(utf8, encode_utf8(code, utf8));
    }
    // Up to three unconverted bytes wait for the next call; on the final call, any such bytes are
    // an error.
    pending_.assign(data.substr(i));
    if (final && !pending_.empty()) {
        error_ = "the UTF-16 text ends inside a character";
        return false;
    }
    return true;
}

}  // namespace plumex::internal
