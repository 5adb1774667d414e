// The dump format's escapes, the dump parser and the shell's word splitter.
#include "escape.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <functional>

namespace vesk::tool {

const char* const DUMP_FORMAT_HELP =
    "Dump format: one line per key, KEY<tab>VALUE<line feed>, in the database's\n"
    "bucket order, so two dumps of the same database are byte for byte the same.\n"
    "In KEY and VALUE these bytes are escaped; every other byte stands for itself:\n"
    "  \\\\  backslash   \\t  tab   \\n  line feed   \\r  carriage return\n"
    "  \\xHH  any other byte below 0x20, and 0x7f (two hex digits)\n"
    "Bytes from 0x80 up are kept as they are (UTF-8 stays readable). A zero byte\n"
    "cannot occur: the store keeps text. Every line, the last one too, ends in a\n"
    "line feed.";

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool needs_hex_escape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An escape decoded: its byte and how many input bytes it took, or an error.
struct Escape {
    bool ok = false;
    char byte = 0;
    size_t length = 0;
    const char* error = nullptr;
};

const char* const MSG_BROKEN_ESCAPE = "broken escape (use \\\\, \\t, \\n, \\r or \\xHH)";
const char* const MSG_ZERO_BYTE = "a zero byte (\\x00): the store keeps text without zero bytes";

// decode_escape: the escape that starts with the backslash at text[at].
// `shell` also accepts \", \' and a backslash before a space.
Escape decode_escape(std::string_view text, size_t at, bool shell) {
    Escape escape;
    if (at + 1 >= text.size()) {
        escape.error = MSG_BROKEN_ESCAPE;
        return escape;
    }
    char next = text[at + 1];
    escape.length = 2;
    switch (next) {
        case '\\':
            escape.byte = '\\';
            break;
        case 't':
            escape.byte = '\t';
            break;
        case 'n':
            escape.byte = '\n';
            break;
        case 'r':
            escape.byte = '\r';
            break;
        case 'x': {
            int high = at + 2 < text.size() ? hex_value(text[at + 2]) : -1;
            int low = at + 3 < text.size() ? hex_value(text[at + 3]) : -1;
            if (high < 0 || low < 0) {
                escape.error = MSG_BROKEN_ESCAPE;
                return escape;
            }
            if (high == 0 && low == 0) {
                escape.error = MSG_ZERO_BYTE;
                return escape;
            }
            escape.byte = static_cast<char>(high * 16 + low);
            escape.length = 4;
            break;
        }
        case '"':
        case '\'':
        case ' ':
            if (!shell) {
                escape.error = MSG_BROKEN_ESCAPE;
                return escape;
            }
            escape.byte = next;
            break;
        default:
            escape.error = MSG_BROKEN_ESCAPE;
            return escape;
    }
    escape.ok = true;
    return escape;
}

// stands_for_itself: a byte of a dump line that is neither an escape, a
// tab nor another control byte.
bool stands_for_itself(char c) {
    return c != '\\' && static_cast<unsigned char>(c) >= 0x20;
}

// KeysSeen: the keys of the records parsed so far, to tell a key given
// twice. An open-addressing table of record numbers with room for twice as
// many records as the dump has lines, so that it is never more than half
// full and a dump of a million lines costs no allocation per line.
class KeysSeen {
public:
    explicit KeysSeen(size_t lines) : slots_(std::bit_ceil(std::max<size_t>(16, 2 * lines))) {}

    /// add: notes `key`, the key of record `number` of `dump` (one of its
    /// lines), and returns null; or returns the record that has the same
    /// key, noting nothing.
    const DumpRecord* add(std::string_view key, const ParsedDump& dump, size_t number) {
        const size_t mask = slots_.size() - 1;
        // Loop invariant: the table has an empty slot, so the probe ends.
        for (size_t at = std::hash<std::string_view>{}(key)&mask;; at = (at + 1) & mask) {
            if (slots_[at] == 0) {
                slots_[at] = number + 1;
                return nullptr;
            }
            const DumpRecord& seen = dump.records[slots_[at] - 1];
            if (std::string_view(dump.text.data() + seen.key, seen.value - 1 - seen.key) == key) {
                return &seen;
            }
        }
    }

private:
    std::vector<size_t> slots_;  // record number + 1; 0 is an empty slot
};

std::string control_byte_message(unsigned char byte) {
    std::string text = "a raw control byte 0x";
    text += HEX_DIGITS[byte >> 4];
    text += HEX_DIGITS[byte & 0xf];
    return text + " (write it as an escape such as \\xHH)";
}

}  // namespace

void escape_text(std::string_view text, std::string* out) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out->append("\\\\");
                break;
            case '\t':
                out->append("\\t");
                break;
            case '\n':
                out->append("\\n");
                break;
            case '\r':
                out->append("\\r");
                break;
            default:
                if (needs_hex_escape(byte)) {
                    out->append("\\x");
                    out->push_back(HEX_DIGITS[byte >> 4]);
                    out->push_back(HEX_DIGITS[byte & 0xf]);
                } else {
                    out->push_back(c);
                }
        }
    }
}

std::string escape_text(std::string_view text) {
    std::string out;
    escape_text(text, &out);
    return out;
}

bool parse_dump(std::string_view input, const DumpLimits& limits, ParsedDump* dump,
                ParseError* error) {
    dump->text.clear();
    dump->records.clear();
    // A line's key, value and their two terminators never take more bytes
    // than the line's escaped text, tab and line feed: the buffer never
    // moves, so the keys seen so far can be looked up in place.
    dump->text.reserve(input.size());
    const char* const buffer = dump->text.data();
    const size_t lines = static_cast<size_t>(std::count(input.begin(), input.end(), '\n'));
    dump->records.reserve(lines);
    KeysSeen keys_seen(lines);

    size_t line_number = 0;
    for (size_t start = 0; start < input.size();) {
        ++line_number;
        auto fail = [&](size_t column, std::string message) {
            *error = {line_number, column, std::move(message)};
            return false;
        };
        const void* found = std::memchr(input.data() + start, '\n', input.size() - start);
        if (found == nullptr) {
            return fail(input.size() - start + 1,
                        "the last line has no line feed (is the file cut short?)");
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(found) - input.data());
        std::string_view line = input.substr(start, end - start);

        DumpRecord record{dump->text.size(), 0, line_number};
        size_t value_column = 0;  // 0 while the key is being read
        for (size_t i = 0; i < line.size();) {
            char c = line[i];
            if (c == '\\') {
                Escape escape = decode_escape(line, i, false);
                if (!escape.ok) return fail(i + 1, escape.error);
                dump->text.push_back(escape.byte);
                i += escape.length;
                continue;
            }
            if (c == '\t') {
                if (value_column != 0) {
                    return fail(i + 1, "a second tab (write a tab inside a value as \\t)");
                }
                dump->text.push_back('\0');
                record.value = dump->text.size();
                value_column = i + 2;
                ++i;
                continue;
            }
            if (c == '\0') return fail(i + 1, MSG_ZERO_BYTE);
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail(i + 1, control_byte_message(static_cast<unsigned char>(c)));
            }
            // Bytes that stand for themselves go over in one piece.
            size_t plain_end = i + 1;
            while (plain_end < line.size() && stands_for_itself(line[plain_end])) ++plain_end;
            dump->text.append(line.data() + i, plain_end - i);
            i = plain_end;
        }
        if (value_column == 0) return fail(line.size() + 1, "no tab between key and value");
        const size_t key_length = record.value - 1 - record.key;
        const size_t value_length = dump->text.size() - record.value;
        dump->text.push_back('\0');

        if (key_length > limits.key_size_max) {
            return fail(1, "a key of " + std::to_string(key_length) +
                               " bytes, longer than the database allows (" +
                               std::to_string(limits.key_size_max) + ")");
        }
        if (value_length > limits.data_size_max) {
            return fail(value_column, "a value of " + std::to_string(value_length) +
                                          " bytes, longer than the database allows (" +
                                          std::to_string(limits.data_size_max) + ")");
        }
        assert(dump->text.data() == buffer);
        const std::string_view key(buffer + record.key, key_length);
        if (const DumpRecord* seen = keys_seen.add(key, *dump, dump->records.size())) {
            return fail(1, "the key \"" + escape_text(key) + "\" is given twice (first on line " +
                               std::to_string(seen->line) + ")");
        }
        dump->records.push_back(record);
        start = end + 1;
    }
    return true;
}

bool split_words(std::string_view line, std::vector<std::string>* words, ParseError* error) {
    words->clear();
    enum class Quote { NONE, SINGLE, DOUBLE };
    Quote quote = Quote::NONE;
    bool in_word = false;
    std::string word;
    size_t quote_column = 0;
    auto fail = [&](size_t column, std::string message) {
        *error = {1, column, std::move(message)};
        return false;
    };
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == '\0') return fail(i + 1, MSG_ZERO_BYTE);
        if (quote == Quote::SINGLE) {
            if (c == '\'') {
                quote = Quote::NONE;
            } else {
                word.push_back(c);
            }
            ++i;
            continue;
        }
        if (c == '\\') {
            Escape escape = decode_escape(line, i, true);
            if (!escape.ok) return fail(i + 1, escape.error);
            word.push_back(escape.byte);
            in_word = true;
            i += escape.length;
            continue;
        }
        if (quote == Quote::DOUBLE) {
            if (c == '"') {
                quote = Quote::NONE;
            } else {
                word.push_back(c);
            }
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (in_word) words->push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (c == '\'' || c == '"') {
            quote = c == '\'' ? Quote::SINGLE : Quote::DOUBLE;
            quote_column = i + 1;
            in_word = true;
        } else {
            word.push_back(c);
            in_word = true;
        }
        ++i;
    }
    if (quote != Quote::NONE) return fail(quote_column, "a quote that is not closed");
    if (in_word) words->push_back(std::move(word));
    return true;
}

}  // namespace vesk::tool
