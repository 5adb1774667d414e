// The dump format's escapes, the dump parser and the shell's word splitter.
#include "escape.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vesk::tool {

// Restates the rules that escape_text writes and DumpReader enforces; the text is kept in step
// with them by hand.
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

// Lower-case only, so the \xHH form escape_text writes is unique; hex_value still reads upper case
// too.
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Tab, line feed and carriage return also fall in this range, but escape_text catches them first
// with their two-byte forms.
bool needs_hex_escape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

// Returns -1 for anything but a hex digit, which decode_escape treats as a broken escape; 'B' and
// 'b' both give 11.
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
    // 2 for a one-letter escape, 4 for \xHH; callers advance through the input by it. On failure
    // error points at one of the static messages below.
    size_t length = 0;
    const char* error = nullptr;
};

const char* const MSG_BROKEN_ESCAPE = "broken escape (use \\\\, \\t, \\n, \\r or \\xHH)";
const char* const MSG_ZERO_BYTE = "a zero byte (\\x00): the store keeps text without zero bytes";

// decode_escape: the escape that starts with the backslash at text[at].
// `shell` also accepts \", \' and a backslash before a space.
Escape decode_escape(std::string_view text, size_t at, bool shell) {
    Escape escape;
    // A backslash that ends the text has nothing after it to decode.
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
            // A digit missing at the end of the text counts as -1, so "\x4" at the end is a broken
            // escape rather than a read past the view.
            int high = at + 2 < text.size() ? hex_value(text[at + 2]) : -1;
            int low = at + 3 < text.size() ? hex_value(text[at + 3]) : -1;
            if (high < 0 || low < 0) {
                escape.error = MSG_BROKEN_ESCAPE;
                return escape;
            }
            // \x00 is well formed but cannot be stored, so it gets its own message instead of the
            // broken-escape one.
            if (high == 0 && low == 0) {
                escape.error = MSG_ZERO_BYTE;
                return escape;
            }
            // For "\x1b": high 1, low 11, byte 1*16+11 = 27.
            escape.byte = static_cast<char>(high * 16 + low);
            escape.length = 4;
            break;
        }
        case '"':
        case '\'':
        case ' ':
            // These three belong to the shell only; in a dump line they make it malformed, since
            // next_line passes shell as false.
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
    // A run of such bytes ends at a backslash or at any byte below 0x20, which covers tab, line
    // feed and zero; next_line handles each of those on its own.
    return c != '\\' && static_cast<unsigned char>(c) >= 0x20;
}

// For 0x1b the text reads "a raw control byte 0x1b", then the hint.
std::string control_byte_message(unsigned char byte) {
    std::string text = "a raw control byte 0x";
    text += HEX_DIGITS[byte >> 4];
    text += HEX_DIGITS[byte & 0xf];
    return text + " (write it as an escape such as \\xHH)";
}

}  // namespace

// Appends rather than assigns, so a caller can build a line of several fields in one string. The
// named bytes are matched before needs_hex_escape, so they get their short forms: "a", tab, "b",
// byte 0x01 becomes a\tb\x01 with literal backslashes.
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

// ---- KeysSeen ------------------------------------------------------------

namespace {

// Only called with 13, 16, 17, 21 and 32; a shift by 64 is undefined, so bits must stay within 1
// to 63.
uint64_t rotate_left(uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

void sip_round(uint64_t v[4]) {
    v[0] += v[1];
    v[1] = rotate_left(v[1], 13);
    v[1] ^= v[0];
    v[0] = rotate_left(v[0], 32);
    v[2] += v[3];
    v[3] = rotate_left(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = rotate_left(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = rotate_left(v[1], 17);
    v[1] ^= v[2];
    v[2] = rotate_left(v[2], 32);
}

// keyed_hash: SipHash-1-3 of `text` under `key`, 128 bits.
void keyed_hash(const uint64_t key[2], std::string_view text, uint64_t out[2]) {
    uint64_t v[4] = {key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL ^ 0xee,
                     key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
    // The text goes in as 8-byte little-endian words (byte i+0 lowest), one round per word; whole
    // is the size rounded down to a multiple of 8.
    const size_t whole = text.size() & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word = 0;
        for (int b = 7; b >= 0; --b) word = word << 8 | static_cast<unsigned char>(text[i + b]);
        v[3] ^= word;
        sip_round(v);
        v[0] ^= word;
    }
    // The final word holds the length's low byte in its top byte and the 0 to 7 leftover bytes
    // below: for 11 bytes, whole is 8 and bytes 8, 9 and 10 fill bits 0 to 23.
    uint64_t last = static_cast<uint64_t>(text.size()) << 56;
    for (size_t i = whole; i < text.size(); ++i) {
        last |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * (i - whole));
    }
    v[3] ^= last;
    sip_round(v);
    v[0] ^= last;
    v[2] ^= 0xee;
    // Each 64-bit half of the result comes from its own three finalisation rounds.
    for (int i = 0; i < 3; ++i) sip_round(v);
    out[0] = v[0] ^ v[1] ^ v[2] ^ v[3];
    v[1] ^= 0xdd;
    for (int i = 0; i < 3; ++i) sip_round(v);
    out[1] = v[0] ^ v[1] ^ v[2] ^ v[3];
}

// random_key: 128 bits from the system's random source; should that fail,
// from the clock and where the stack is, which still differ between runs.
void random_key(uint64_t key[2]) {
    // A short read counts as failure, so a partly filled key is overwritten by the fallback.
    if (getrandom(key, 2 * sizeof key[0], 0) == static_cast<ssize_t>(2 * sizeof key[0])) return;
    key[0] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key[1] = reinterpret_cast<uintptr_t>(&key) ^ (static_cast<uint64_t>(getpid()) << 32);
}

// Must be a power of two: a slot is found with hash & (size - 1), and growth only doubles the size
// or rounds it up to a power of two.
constexpr size_t KEYS_SEEN_FIRST_SLOTS = 1024;
// How many keys ahead of the one being noted have their slot fetched: the
// table is far larger than the caches, and each key's slot is a miss.
constexpr size_t PREFETCH_AHEAD = 16;

}  // namespace

KeysSeen::KeysSeen() : slots_(KEYS_SEEN_FIRST_SLOTS, Slot{0, 0, 0}) {
    random_key(seed_);
}

void KeysSeen::reserve(uint64_t keys) {
    // A third more slots than keys, plus one, keeps the table at most 3/4 full; 3000 keys want
    // 4001, which bit_ceil rounds up to 4096.
    uint64_t wanted = std::bit_ceil(std::max<uint64_t>(keys + keys / 3 + 1, 1));
    wanted = std::min<uint64_t>(wanted, RESERVE_SLOTS_MAX);
    // A reservation no larger than the present table does nothing; the table never shrinks.
    if (wanted > slots_.size()) grow_to(static_cast<size_t>(wanted));
}

size_t KeysSeen::add(const ParsedDump& batch, size_t from, uint64_t* first_line) {
    const size_t end = batch.records.size();
    // Room for all of them first, so that no slot moves while its key waits.
    size_t slots = slots_.size();
    while (4 * (used_ + (end - from)) > 3 * slots) slots *= 2;
    if (slots > slots_.size()) grow_to(slots);
    // Taken after the grow, since grow_to replaces slots_ with a larger table.
    const size_t mask = slots_.size() - 1;

    // A ring holding the hashes of the next 16 keys. hash_of(i) writes entry i % 16 and prefetches
    // that key's slot, so the cache miss overlaps the work on the keys before it.
    uint64_t hashes[PREFETCH_AHEAD][2];
    auto hash_of = [&](size_t i) {
        const DumpRecord& record = batch.records[i];
        uint64_t* hash = hashes[i % PREFETCH_AHEAD];
        keyed_hash(seed_, std::string_view(batch.key(record), batch.key_length(record)), hash);
        __builtin_prefetch(&slots_[hash[0] & mask]);
    };
    for (size_t i = from; i < std::min(end, from + PREFETCH_AHEAD); ++i) hash_of(i);
    for (size_t i = from; i < end; ++i) {
        // Read before hash_of(i + 16) below, which reuses this same ring entry.
        const uint64_t low = hashes[i % PREFETCH_AHEAD][0];
        // Only the low 32 bits of the second hash word are stored, so a match compares 96 bits.
        const auto high = static_cast<uint32_t>(hashes[i % PREFETCH_AHEAD][1]);
        if (i + PREFETCH_AHEAD < end) hash_of(i + PREFETCH_AHEAD);
        const uint64_t line = batch.records[i].line;
        // The table is never full, so the probe ends.
        for (size_t at = low & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            // Lines are 1-based, so a real key's line is never 0.
            if (slot.line == 0) {
                slot = {low, high,
                        line < UINT32_MAX ? static_cast<uint32_t>(line) : uint32_t{UINT32_MAX}};
                ++used_;
                break;
            }
            // Same hash means the key was given before. Records from i on stay unnoted; those
            // before i in this batch remain noted.
            if (slot.hash_low == low && slot.hash_high == high) {
                *first_line = slot.line == UINT32_MAX ? UINT64_MAX : slot.line;
                return i;
            }
        }
    }
    return end;
}

// grow_to: `slots` slots, each entry placed anew by its hash_low.
void KeysSeen::grow_to(size_t slots) {
    // Built at the new size and then swapped: old gets the previous entries, slots_ the empty new
    // table. slots must be a power of two for the mask.
    std::vector<Slot> old(slots, Slot{0, 0, 0});
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.line == 0) continue;
        size_t at = slot.hash_low & mask;
        while (slots_[at].line != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

// ---- DumpReader --------------------------------------------------------------

DumpReader::DumpReader(ByteSource source, const DumpLimits& limits, uint64_t size_hint)
    : source_(std::move(source)), limits_(limits), size_hint_(size_hint), buffer_(CHUNK) {}

// fill: reads more input after what is not decoded yet, moving that to the
// buffer's start; false at the end of the input or on a failed read.
bool DumpReader::fill() {
    // Once the input has ended or failed, the source is not called again.
    if (at_end_ || read_error_ != 0) return false;
    if (begin_ > 0) {
        // The bytes not yet decoded move to the front, so the whole tail of the buffer is free for
        // the read.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t got = source_(buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<size_t>(got);
            return true;
        }
        if (got == 0) {
            at_end_ = true;
            return false;
        }
        // A read cut short by a signal is retried. A source that returns -1 with errno 0 is
        // recorded as EIO, so read_error_ stays non-zero.
        if (errno == EINTR) continue;
        read_error_ = errno != 0 ? errno : EIO;
        return false;
    }
}

DumpReader::Line DumpReader::fail(size_t column, std::string message) {
    // line_ counts the lines finished, so the failing line is line_ + 1.
    error_ = {line_ + 1, column, std::move(message)};
    return Line::MALFORMED;
}

// append: decoded bytes of the key or value being read, which start at
// `column`; false (and error() set) past the limit.
bool DumpReader::append(ParsedDump* batch, const char* bytes, size_t length, size_t column) {
    const size_t limit = in_value_ ? limits_.data_size_max : limits_.key_size_max;
    // Compares against the room left rather than summing, so field_length_ + length cannot
    // overflow. With limit 10, 8 bytes held and a run of 5 starting at column 3, it fails at
    // column 5, the first byte past the limit.
    if (length > limit - field_length_) {
        fail(column + (limit - field_length_), std::string(in_value_ ? "a value" : "a key") +
                                                   " longer than the database allows (" +
                                                   std::to_string(limit) + " bytes)");
        return false;
    }
    batch->text.append(bytes, length);
    field_length_ += length;
    return true;
}

// next_line: decodes one line into `*batch`; anything but a record leaves
// the batch as it was.
DumpReader::Line DumpReader::next_line(ParsedDump* batch) {
    const size_t text_before = batch->text.size();
    // The key starts where the text ends so far; value is set when the tab is met.
    DumpRecord record{text_before, 0, line_ + 1};
    in_value_ = false;
    field_length_ = 0;
    column_ = 1;
    // Each outcome but a record goes through this, cutting off the partial key and value so the
    // batch holds whole lines only.
    auto failed = [&](Line result) {
        batch->text.resize(text_before);
        return result;
    };
    for (;;) {
        if (begin_ == end_ && !fill()) {
            if (read_error_ != 0) return failed(Line::READ_FAILED);
            // The end of input at column 1 means the line before ended cleanly; an empty input
            // ends here at once.
            if (column_ == 1) return failed(Line::END);
            return failed(fail(column_, "the last line has no line feed (is the file cut short?)"));
        }
        const char* const bytes = buffer_.data();
        const char c = bytes[begin_];
        if (c == '\n') {
            ++begin_;
            if (!in_value_) return failed(fail(column_, "no tab between key and value"));
            // The value's terminator. column_ is one past the bytes before the line feed, so
            // consumed_ grows by the line's length with its line feed: "ab\tc\n" adds 5.
            batch->text.push_back('\0');
            consumed_ += column_;
            ++line_;
            batch->records.push_back(record);
            return Line::RECORD;
        }
        if (c == '\\') {
            // An escape is at most four bytes: have them all at hand.
            while (end_ - begin_ < 4 && fill()) {
            }
            // Fewer than four bytes remain only at the end of the input or after a failed read; a
            // \x without its digits then reads as a broken escape.
            const std::string_view ahead(buffer_.data() + begin_,
                                         std::min<size_t>(4, end_ - begin_));
            Escape escape = decode_escape(ahead, 0, false);
            if (!escape.ok) return failed(fail(column_, escape.error));
            // Goes through append, so escaped bytes count toward the key or value limit too.
            if (!append(batch, &escape.byte, 1, column_)) return failed(Line::MALFORMED);
            begin_ += escape.length;
            column_ += escape.length;
            continue;
        }
        if (c == '\t') {
            if (in_value_) {
                return failed(fail(column_, "a second tab (write a tab inside a value as \\t)"));
            }
            // The key's terminator; the value starts right after it, which key_length relies on
            // (value - 1 - key).
            batch->text.push_back('\0');
            record.value = batch->text.size();
            in_value_ = true;
            field_length_ = 0;
            ++begin_;
            ++column_;
            continue;
        }
        // Checked before the general control-byte case, so a raw zero gets the zero-byte message.
        if (c == '\0') return failed(fail(column_, MSG_ZERO_BYTE));
        if (static_cast<unsigned char>(c) < 0x20) {
            return failed(fail(column_, control_byte_message(static_cast<unsigned char>(c))));
        }
        // Bytes that stand for themselves go over in one piece.
        size_t plain_end = begin_ + 1;
        while (plain_end < end_ && stands_for_itself(bytes[plain_end])) ++plain_end;
        // A run may stop at the end of the buffer; the next pass calls fill and goes on.
        if (!append(batch, bytes + begin_, plain_end - begin_, column_)) {
            return failed(Line::MALFORMED);
        }
        column_ += plain_end - begin_;
        begin_ = plain_end;
    }
}

DumpReader::Result DumpReader::next_batch(ParsedDump* batch, size_t records_max,
                                          size_t text_bytes_max) {
    // After END, MALFORMED or READ_FAILED the same result comes back without reading.
    if (ended_) return *ended_;
    const size_t first = batch->records.size();
    Result result = Result::MORE;
    // A records_max of 0 counts as 1, and the byte limit only stops the batch after one record, so
    // a call that returns MORE has appended at least one line.
    while (batch->records.size() - first < std::max<size_t>(records_max, 1) &&
           (batch->records.size() == first || batch->text.size() < text_bytes_max)) {
        const Line line = next_line(batch);
        if (line == Line::RECORD) continue;
        result = line == Line::END         ? Result::END
                 : line == Line::MALFORMED ? Result::MALFORMED
                                           : Result::READ_FAILED;
        break;
    }
    // Once the first lines tell how long lines are, the table of keys is
    // sized for the whole input.
    if (first == 0 && line_ == batch->records.size() && size_hint_ > 0 && consumed_ > 0) {
        // Only for the reader's first batch, with no lines read before it: the input's size over
        // the bytes per line so far gives the expected keys. 1 000 000 bytes after 100 lines of
        // 2000 bytes expects 50 000 keys.
        keys_seen_.reserve(size_hint_ /
                           (static_cast<double>(consumed_) / static_cast<double>(line_)));
    }
    uint64_t first_line = 0;
    // Keys are checked after the batch is decoded, so a repeated key before a malformed line wins
    // and error_ is replaced with the earlier line.
    const size_t repeated = keys_seen_.add(*batch, first, &first_line);
    if (repeated < batch->records.size()) {
        const DumpRecord& record = batch->records[repeated];
        const std::string_view key(batch->key(record), batch->key_length(record));
        std::string where =
            first_line == UINT64_MAX ? "" : " (first on line " + std::to_string(first_line) + ")";
        error_ = {record.line, 1, "the key \"" + escape_text(key) + "\" is given twice" + where};
        // Rewinds the count so lines() covers only the lines before the repeated key; that line
        // and those after it are dropped from text and records.
        line_ = record.line - 1;
        batch->text.resize(record.key);
        batch->records.resize(repeated);
        result = Result::MALFORMED;
    }
    // Set after the key check, so a batch cut short at a repeated key also ends the reader.
    if (result != Result::MORE) ended_ = result;
    return result;
}

bool parse_dump(std::string_view input, const DumpLimits& limits, ParsedDump* dump,
                ParseError* error) {
    dump->clear();
    size_t offset = 0;
    DumpReader reader(
        [&input, &offset](char* buffer, size_t size) {
            const size_t length = std::min(size, input.size() - offset);
            std::memcpy(buffer, input.data() + offset, length);
            offset += length;
            return static_cast<ssize_t>(length);
        },
        limits);
    // No batch limits: the whole input is decoded in one call and all of it is held.
    const DumpReader::Result result = reader.next_batch(dump, SIZE_MAX, SIZE_MAX);
    // Only END is success; input whose last line has no line feed is malformed.
    if (result == DumpReader::Result::END) return true;
    *error = reader.error();
    return false;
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
        // Zero bytes are refused even inside single quotes.
        if (c == '\0') return fail(i + 1, MSG_ZERO_BYTE);
        // Handled before escapes, so a backslash in single quotes is literal and single-quoted
        // text cannot hold a single quote.
        if (quote == Quote::SINGLE) {
            if (c == '\'') {
                quote = Quote::NONE;
            } else {
                word.push_back(c);
            }
            ++i;
            continue;
        }
        // Escapes are decoded outside quotes and inside double quotes, so \" in double quotes
        // gives a quote, and a backslash-space outside quotes puts a space into the word.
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
    // The column reported is the opening quote's.
    if (quote != Quote::NONE) return fail(quote_column, "a quote that is not closed");
    // The last word needs no separator after it.
    if (in_word) words->push_back(std::move(word));
    return true;
}

}  // namespace vesk::tool
