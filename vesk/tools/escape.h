// escape.h: the text form of keys and values in dumps, listings and shell
// lines, and the reader of a dump.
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

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
    size_t key;     ///< offset of the key in ParsedDump::text
    size_t value;   ///< offset of the value in ParsedDump::text
    uint64_t line;  ///< 1-based line number in the input
};

/// Lines of a dump, decoded: a whole dump, or the batch of lines a load
/// holds at a time.
struct ParsedDump {
    std::string text;  ///< every key and value, each followed by a zero byte
    std::vector<DumpRecord> records;

    const char* key(const DumpRecord& record) const { return text.data() + record.key; }
    const char* value(const DumpRecord& record) const { return text.data() + record.value; }
    size_t key_length(const DumpRecord& record) const { return record.value - 1 - record.key; }
    void clear() {
        text.clear();
        records.clear();
    }
};

/// ByteSource: where a dump's bytes come from. Fills `buffer` with up to
/// `size` bytes and returns how many: 0 at the end of the input, -1 when
/// it cannot be read (errno then says why).
using ByteSource = std::function<ssize_t(char* buffer, size_t size)>;

/// KeysSeen: the keys of the lines read so far, to tell a key given twice
/// without keeping the keys: a 128-bit keyed hash of each (the key is drawn
/// at random per table, so no input can be made to collide on purpose; by
/// chance two of a billion keys collide with odds below 10^-20) and the
/// line it was on. 16 bytes a key in a table between 3/8 and 3/4 full: 21
/// to 43 bytes a key.
class KeysSeen {
public:
    KeysSeen();

    /// add: notes the keys of records [from, end) of `batch`, in order.
    /// Returns the first of them whose key was noted before (by an earlier
    /// call or earlier in the batch), with the line it was on in
    /// `*first_line` (UINT64_MAX when that line is past the 4 294 967 294th),
    /// noting neither it nor the records after it; or the batch's size.
    size_t add(const ParsedDump& batch, size_t from, uint64_t* first_line);

    /// reserve: room for `keys` keys in all without growing, up to a
    /// table of RESERVE_SLOTS_MAX slots.
    void reserve(uint64_t keys);

    static constexpr size_t RESERVE_SLOTS_MAX = size_t{1} << 22;

private:
    struct Slot {
        uint64_t hash_low;
        uint32_t hash_high;
        uint32_t line;  // 0 for an empty slot; UINT32_MAX for a line past it
    };
    void grow_to(size_t slots);

    uint64_t seed_[2];
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

/// DumpReader: reads a dump as it arrives, in batches of lines, and stops
/// at the first byte that makes it malformed, holding no more of it than
/// one chunk of input and the batch being decoded, whose keys and values
/// are at most `limits` bytes each, and the hashes of the keys read
/// (KeysSeen).
///
/// A line is malformed at a broken escape, a second tab, a raw control
/// byte, a zero byte, the first byte of a key or value past `limits`, its
/// line feed when it has no tab, its first byte when its key was given on
/// an earlier line, and the end of the input when the line has no line
/// feed.
class DumpReader {
public:
    /// What next_batch() met after the lines it appended.
    enum class Result {
        MORE,         ///< the batch is full; more lines may follow
        END,          ///< the end of the input, after a whole line
        MALFORMED,    ///< a malformed line: error() says where and why
        READ_FAILED,  ///< the input could not be read: read_error() is errno
    };

    /// A reader of `source` for a database of `limits`. `size_hint`, the
    /// input's size when it is known (0 otherwise), sizes the table of
    /// keys once the first batch shows how long lines are.
    DumpReader(ByteSource source, const DumpLimits& limits, uint64_t size_hint = 0);

    /// next_batch: appends to `*batch` the next lines, until it holds
    /// `records_max` records or `text_bytes_max` bytes of text (or one
    /// record, when a record alone is larger), or a line is malformed, the
    /// input ends or cannot be read; the lines before a malformed one are
    /// appended. Once it has returned anything but MORE it returns that again.
    Result next_batch(ParsedDump* batch, size_t records_max, size_t text_bytes_max);

    const ParseError& error() const { return error_; }
    int read_error() const { return read_error_; }
    /// The lines read whole and found sound so far.
    uint64_t lines() const { return line_; }

    /// The input read at a time.
    static constexpr size_t CHUNK = size_t{1} << 18;

private:
    enum class Line { RECORD, END, MALFORMED, READ_FAILED };
    Line next_line(ParsedDump* batch);
    bool fill();
    Line fail(size_t column, std::string message);
    bool append(ParsedDump* batch, const char* bytes, size_t length, size_t column);

    ByteSource source_;
    DumpLimits limits_;
    uint64_t size_hint_;
    std::vector<char> buffer_;
    size_t begin_ = 0;  // the first byte not yet decoded
    size_t end_ = 0;    // past the last byte read
    bool at_end_ = false;
    int read_error_ = 0;
    uint64_t consumed_ = 0;  // input bytes of the lines read whole
    uint64_t line_ = 0;
    std::optional<Result> ended_;
    // The line being decoded.
    bool in_value_ = false;
    size_t field_length_ = 0;
    size_t column_ = 1;
    ParseError error_;
    KeysSeen keys_seen_;
};

/// parse_dump: decodes every line of `input` into `*dump`, as DumpReader
/// reads it. Returns false at the first malformed line, with its position
/// in `*error`; `*dump` then holds the lines before it. An empty input is
/// a dump of no keys.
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
