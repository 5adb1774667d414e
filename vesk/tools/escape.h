// escape.h: the text form of keys and values in dumps, listings and shell
// lines, and the parser of a whole dump.
//
// The dump format: one line per key, KEY TAB VALUE LINE-FEED. Inside KEY and
// VALUE every byte stands for itself except these, which are escaped:
//
//   \\  backslash    \t  tab    \n  line feed    \r  carriage return
//   \xHH  any other byte below 0x20, and 0x7f (two lower-case hex digits)
//
// Bytes from 0x80 up are written unchanged, so UTF-8 text stays readable. A
// zero byte never occurs: the store keeps text. The escaped form of a text is
// unique, so equal databases give equal dumps.
#ifndef VESK_TOOLS_ESCAPE_H
#define VESK_TOOLS_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tool {

/// The dump format in a few lines, for --help and the shell's help.
extern const char* const DUMP_FORMAT_HELP;

/// escape_text: appends the escaped form of `text` to `out`.
void escape_text(std::string_view text, std::string* out);

/// escape_text: the escaped form of `text`.
std::string escape_text(std::string_view text);

/// Where and why an input does not parse: 1-based line and byte column.
struct ParseError {
    size_t line = 0;
    size_t column = 0;
    std::string message;
};

/// The largest key and value a dump may hold (the target database's options).
struct DumpLimits {
    uint32_t key_size_max = UINT32_MAX;
    uint32_t data_size_max = UINT32_MAX;
};

/// One line of a dump after decoding: its key and value are zero-terminated
/// texts inside ParsedDump::text.
struct DumpRecord {
    size_t key;    ///< offset of the key in ParsedDump::text
    size_t value;  ///< offset of the value in ParsedDump::text
    size_t line;   ///< 1-based line number in the input
};

/// A whole dump, decoded.
struct ParsedDump {
    std::string text;  ///< every key and value, each followed by a zero byte
    std::vector<DumpRecord> records;

    const char* key(const DumpRecord& record) const { return text.data() + record.key; }
    const char* value(const DumpRecord& record) const { return text.data() + record.value; }
};

/// parse_dump: decodes every line of `input` into `*dump`.
///
/// Returns false at the first line that is malformed (a broken escape, a
/// missing or second tab, a raw control byte, a zero byte, a key or value
/// over `limits`, a key given twice, a last line without its line feed) with
/// its position in `*error`; `*dump` is then incomplete. An empty input is a
/// dump of no keys.
bool parse_dump(std::string_view input, const DumpLimits& limits, ParsedDump* dump,
                ParseError* error);

/// split_words: splits one shell line into words.
///
/// Words are separated by spaces or tabs. A backslash escape of the dump
/// format (or \" and \') stands for its byte anywhere; text in single quotes
/// is taken literally, text in double quotes may hold escapes. An empty pair
/// of quotes is an empty word. Returns false with a column in `*error` for an
/// unclosed quote, a broken escape or a zero byte.
bool split_words(std::string_view line, std::vector<std::string>* words, ParseError* error);

}  // namespace vesk::tool

#endif  // VESK_TOOLS_ESCAPE_H
