// The store's file format, read and written in one place: the superblock's
// text, chains of index records and the data file's zero runs. Layouts and
// invariants: vesk_int.h.
#include "vesk_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vesk::internal {

/* ---- Superblock ----------------------------------------------------------- */

namespace {

// Caps for the four superblock numbers, in the order they are read; `read_number` clamps to them.
// `key_size_max` is capped at `UINT16_MAX` because `take_superblock_options` narrows it to
// `uint16_t`.
constexpr uint64_t NUMBER_LIMITS[SUPERBLOCK_NUMBERS] = {UINT16_MAX, UINT32_MAX, UINT32_MAX,
                                                        UINT32_MAX};

// Names in the same order as `NUMBER_LIMITS`, handed out by `superblock_number_name`.
constexpr const char* NUMBER_NAMES[SUPERBLOCK_NUMBERS] = {"key_size_max", "data_size_max",
                                                          "hash_buckets", "items_max"};

// Counts what it takes from the stream, less what it gives back.
class CountingReader {
public:
    explicit CountingReader(FILE* fp) : fp_(fp) {}
    int get() {
        int c = getc(fp_);
        if (c != EOF) ++taken_;
        return c;
    }
    // `taken_` is lowered only when `ungetc` really took the byte back, and EOF is never pushed.
    // So `taken()` stays the exact count of bytes consumed.
    void give_back(int c) {
        if (c != EOF && ungetc(c, fp_) != EOF) --taken_;
    }
    uint64_t taken() const { return taken_; }

private:
    FILE* fp_;
    uint64_t taken_ = 0;
};

// Reads up to and including the line feed. It stores at most `VESK_NAME_BUFFER_SIZE - 1` bytes but
// counts every byte, so `superblock_verdict` can reject a name that was too long. A name with no
// line feed before EOF leaves `name_ended` false.
void read_name_line(CountingReader& in, SuperblockText* text) {
    for (int c = in.get(); c != EOF; c = in.get()) {
        if (c == '\n') {
            text->name_ended = true;
            break;
        }
        if (c == '\0') text->name_has_zero = true;
        if (text->name_length + 1 < VESK_NAME_BUFFER_SIZE) {
            text->name[text->name_length] = static_cast<char>(c);
        }
        ++text->name_length;
    }
    // The terminator goes after the last stored byte, which for a long name is the buffer's final
    // byte.
    text->name[std::min<size_t>(text->name_length, VESK_NAME_BUFFER_SIZE - 1)] = '\0';
}

// read_number: white space, then unsigned decimal digits, then the line
// feed that ends the number's line if one does. False when there are no
// digits or too many for the number's type.
bool read_number(CountingReader& in, size_t number, SuperblockText* text) {
    // Stays true only if the first byte taken is a digit. Leading white space, even a blank line,
    // means the number is not alone on its line.
    bool at_line_start = true;
    int c = in.get();
    while (c != EOF && isspace(c)) {
        at_line_start = false;
        c = in.get();
    }
    // The non-digit goes back so that the next reader, and the byte count, see it. Giving back EOF
    // does nothing.
    if (c == EOF || !isdigit(c)) {
        in.give_back(c);
        return false;
    }
    uint64_t value = 0;
    while (c != EOF && isdigit(c)) {
        // The value never exceeds a cap of at most `UINT32_MAX` before the next digit, so `value *
        // 10 + 9` cannot overflow 64 bits. For example, "70000" against 65535 sets
        // `number_too_large` and clamps, and any further digits are still consumed.
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Kept bounded while the digits run on.
        if (value > NUMBER_LIMITS[number]) {
            text->number_too_large = true;
            value = NUMBER_LIMITS[number];
        }
        c = in.get();
    }
    // A number over its cap stops the reading of numbers. `superblock_verdict` then reports
    // `out_of_range` rather than `unreadable`.
    if (text->number_too_large) {
        in.give_back(c);
        return false;
    }
    // Only a line feed right after the digits is consumed. "42\n" is alone on its line, but "42
    // \n" and " 42\n" are not: the space is given back in the first case and was skipped in the
    // second.
    bool line_ends = c == '\n';
    if (!line_ends) in.give_back(c);
    text->numbers[number] = value;
    text->number_alone_on_line[number] = at_line_start && line_ends;
    return true;
}

}  // namespace

// Reads the name, then numbers until the first that fails, and records a stream error before the
// drain. It then takes any bytes up to `size_limit` in total, so `bytes_seen` shows whether more
// followed the numbers.
void read_superblock_text(FILE* fp, SuperblockText* text, uint64_t size_limit) {
    *text = SuperblockText{};
    CountingReader in(fp);
    read_name_line(in, text);
    while (text->numbers_read < SUPERBLOCK_NUMBERS && read_number(in, text->numbers_read, text)) {
        ++text->numbers_read;
    }
    text->read_error = ferror(fp) != 0;
    while (in.taken() < size_limit && in.get() != EOF) {
    }
    text->bytes_seen = in.taken();
}

// Checks in a fixed order: the name first, then whether all numbers were read, then stream errors,
// then the bucket cap. A name that lacks its line feed is unreadable even when the numbers would
// be fine.
SuperblockVerdict superblock_verdict(const SuperblockText& text) {
    if (!text.name_ended || text.name_length >= VESK_NAME_BUFFER_SIZE) {
        return SuperblockVerdict::unreadable;
    }
    if (text.numbers_read < SUPERBLOCK_NUMBERS) {
        return text.number_too_large ? SuperblockVerdict::out_of_range
                                     : SuperblockVerdict::unreadable;
    }
    if (text.read_error) return SuperblockVerdict::unreadable;
    if (text.numbers[SUPERBLOCK_HASH_BUCKETS] > HASH_BUCKETS_MAX) {
        return SuperblockVerdict::out_of_range;
    }
    return SuperblockVerdict::usable;
}

// True only when each of the first `count` numbers was read and stood alone on its line.
bool superblock_lines_valid(const SuperblockText& text, size_t count) {
    if (text.numbers_read < count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!text.number_alone_on_line[i]) return false;
    }
    return true;
}

// An index past the last number yields an empty name instead of reading beyond the table.
const char* superblock_number_name(size_t number) {
    return number < SUPERBLOCK_NUMBERS ? NUMBER_NAMES[number] : "";
}

// Copies the whole name buffer, terminator included. The record size is worked out in 32 bits, so
// a `key_size_max` of 65535 does not wrap.
void take_superblock_options(const SuperblockText& text, vesk_int_t* db) {
    memcpy(db->db_name, text.name, sizeof text.name);
    db->options.key_size_max = static_cast<uint16_t>(text.numbers[SUPERBLOCK_KEY_SIZE_MAX]);
    db->options.data_size_max = static_cast<uint32_t>(text.numbers[SUPERBLOCK_DATA_SIZE_MAX]);
    db->options.hash_buckets = static_cast<uint32_t>(text.numbers[SUPERBLOCK_HASH_BUCKETS]);
    db->options.items_max = static_cast<uint32_t>(text.numbers[SUPERBLOCK_ITEMS_MAX]);
    db->index_record_size = uint32_t{db->options.key_size_max} + VESK_INDEX_FIXED_SIZE;
}

// Writes the name and then each number on its own line, the shape that `read_number` marks as
// alone on its line.
bool write_superblock(FILE* fp, const char* name, const vesk_options_t& options) {
    // The results of the single writes are not looked at: the stream's
    // error indicator, checked once, tells whether any failed.
    fprintf(fp, "%s\n%hu\n%u\n%u\n%u\n", name, options.key_size_max,
            static_cast<unsigned>(options.data_size_max),
            static_cast<unsigned>(options.hash_buckets), static_cast<unsigned>(options.items_max));
    return ferror(fp) == 0;
}

/* ---- Chains of index records --------------------------------------------- */

IndexLayout::IndexLayout(uint32_t key_size_max, uint32_t hash_buckets)
    : records_start(VESK_PTR_SIZE + uint64_t{VESK_PTR_SIZE} * hash_buckets),
      record_size(key_size_max + VESK_INDEX_FIXED_SIZE),
      key_size_max(key_size_max),
      hash_buckets(hash_buckets) {}

// A file that reaches `records_start` holds every slot. A shorter one holds only the whole pointer
// cells after the first `VESK_PTR_SIZE` bytes; for example, a size of three pointers plus one byte
// gives 2 slots.
uint64_t IndexLayout::slots_in(uint64_t index_size) const {
    if (index_size >= records_start) return hash_buckets;
    return index_size < VESK_PTR_SIZE ? 0 : (index_size - VESK_PTR_SIZE) / VESK_PTR_SIZE;
}

// The key is the bytes before the first zero byte. With no zero byte the view covers all
// `key_size_max` bytes, so an unterminated key stays bounded.
std::string_view RecordBytes::key() const {
    const void* zero = memchr(key_field(), 0, key_size_max);
    const size_t length =
        zero == nullptr
            ? key_size_max
            : static_cast<size_t>(static_cast<const unsigned char*>(zero) - key_field());
    return {reinterpret_cast<const char*>(key_field()), length};
}

// Here `record_size` comes from `db->index_record_size` instead of being derived from the options.
IndexLayout::IndexLayout(const vesk_int_t* db)
    : IndexLayout(db->options.key_size_max, db->options.hash_buckets) {
    // A record assembled by hand states its own record size.
    record_size = db->index_record_size;
}

// The first pointer is checked at once, so `fault()` is known before any record is read.
ChainCursor::ChainCursor(const IndexLayout& layout, uint64_t cell, vesk_ptr_t first,
                         uint64_t index_size)
    : layout_(layout), index_size_(index_size), cell_(cell), ptr_(first) {
    check();
}

void ChainCursor::follow(vesk_ptr_t next) {
    cell_ = ptr_;
    ptr_ = next;
    check();
}

// A zero pointer ends the chain without a fault. Otherwise the pointer must lie wholly in the
// record area and on a record boundary. A cycle is caught by remembering one pointer and replacing
// it each time `steps_` reaches `stride_`, which then doubles, so the remembered pointer recurs
// once the stride passes the cycle's length.
void ChainCursor::check() {
    fault_ = ChainFault::none;
    if (ptr_ == 0) return;
    if (ptr_ < layout_.records_start || uint64_t{ptr_} + layout_.record_size > index_size_) {
        fault_ = ChainFault::outside;
        return;
    }
    // The zero test guards the modulo against a record size of 0.
    if (layout_.record_size == 0 || (ptr_ - layout_.records_start) % layout_.record_size != 0) {
        fault_ = ChainFault::misaligned;
        return;
    }
    if (ptr_ == saved_) {
        fault_ = ChainFault::loops;
        return;
    }
    if (++steps_ == stride_) {
        saved_ = ptr_;
        stride_ *= 2;
        steps_ = 0;
    }
}

// Pointers outside the area and misaligned pointers share one message; `none` maps to `ok()`.
vesk_status_t chain_fault_status(ChainFault fault) {
    switch (fault) {
        case ChainFault::none:
            break;
        case ChainFault::outside:
        case ChainFault::misaligned:
            return vesk_status(VESK_ERR_CRITICAL, MSG_CHAIN_OUTSIDE);
        case ChainFault::loops:
            return vesk_status(VESK_ERR_CRITICAL, MSG_CHAIN_LOOPS);
    }
    return ok();
}

// On a match, `record` holds the found record, and `place` gives its offset and the cell that
// points to it. On a miss, `place->ptr` is 0, `place->cell` is the last link read, and `record`
// holds the chain's last record.
vesk_status_t find_in_chain(vesk_int_t* db, const char* key, vesk_index_t* record,
                            ChainPlace* place) {
    if (db->options.hash_buckets == 0) return vesk_status(VESK_ERR_LOGIC, MSG_NO_BUCKETS);
    const uint32_t bucket = vesk_hash(key) % db->options.hash_buckets;
    vesk_ptr_t first = 0;
    vesk_status_t status = vesk_read_bucket(db, bucket, &first);
    if (status.code != VESK_OK) return status;
    ChainCursor chain(IndexLayout(db), IndexLayout::bucket_cell(bucket), first);
    // Each step follows the `next_ptr` of the record read in the step before. The fault of each
    // pointer is checked before that pointer is read.
    for (; !chain.ended(); chain.follow(record->next_ptr)) {
        status = chain_fault_status(chain.fault());
        if (status.code != VESK_OK) return status;
        status = vesk_read_index(db, chain.ptr(), record);
        if (status.code != VESK_OK) return status;
        if (std::strcmp(record->key, key) == 0) break;
    }
    place->ptr = chain.ptr();
    place->cell = chain.cell();
    return ok();
}

/* ---- Walking the whole index file --------------------------------------- */

namespace {

// Bucket slots read at a time.
constexpr uint64_t SLOTS_PER_READ = 4096;

std::string num(uint64_t value) {
    return std::to_string(value);
}

}  // namespace

std::string chain_name(uint32_t chain) {
    return chain == FREE_LIST_CHAIN ? std::string("the free list") : "bucket " + num(chain);
}

// Escapes control bytes, bytes of 0x7f and above, quotes and backslashes as `\x` followed by two
// hex digits. For example, a line feed becomes `\x0a`, so the text stays printable on one line.
std::string key_text(std::string_view key) {
    static const char hex[] = "0123456789abcdef";
    std::string text = "\"";
    for (unsigned char byte : key) {
        if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0xf];
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text + "\"";
}

// `record_` holds one record of `layout.record_size` bytes and is reused for every record read.
IndexWalk::IndexWalk(FILE* index, const IndexLayout& layout, uint64_t index_size, uint64_t slots,
                     ReadMessages messages)
    : index_(index),
      layout_(layout),
      index_size_(index_size),
      slots_(slots),
      messages_(messages),
      status_(ok()),
      record_(layout.record_size) {}

bool IndexWalk::fail(uint8_t code, const char* message) {
    status_ = vesk_status(code, message);
    return false;
}

// Buffers up to `SLOTS_PER_READ` slots starting at `first`. For example, with 10000 slots and
// `first` at 8192, 1808 slots are read.
bool IndexWalk::read_slots(uint64_t first) {
    slot_block_first_ = first;
    slot_block_count_ = std::min(SLOTS_PER_READ, slots_ - first);
    slot_block_.resize(static_cast<size_t>(slot_block_count_) * VESK_PTR_SIZE);
    ReadOutcome read =
        read_at(index_, IndexLayout::bucket_cell(first), slot_block_.data(), slot_block_.size());
    if (!read.positioned) return fail(VESK_ERR_SEEK, messages_.seek);
    if (read.got != slot_block_.size()) return fail(VESK_ERR_READ, messages_.read);
    return true;
}

// start_next_chain: the cursor on the next chain that is not empty; false
// at the end of the walk or on a failure.
bool IndexWalk::start_next_chain() {
    while (next_bucket_ < slots_) {
        const uint64_t bucket = next_bucket_++;
        // Buckets are taken in order, so the slot buffer is refilled only when the walk passes its
        // end.
        if (bucket >= slot_block_first_ + slot_block_count_ && !read_slots(bucket)) return false;
        const vesk_ptr_t first =
            load_u32(&slot_block_[static_cast<size_t>(bucket - slot_block_first_) * VESK_PTR_SIZE]);
        if (first == 0) continue;
        chain_ = static_cast<uint32_t>(bucket);
        cursor_ = ChainCursor(layout_, IndexLayout::bucket_cell(bucket), first, index_size_);
        return true;
    }
    // After the last bucket the free list is walked, once only. An empty free list ends the walk.
    if (free_list_started_) return false;
    free_list_started_ = true;
    unsigned char head[VESK_PTR_SIZE];
    ReadOutcome read = read_at(index_, FREE_LIST_CELL, head, sizeof head);
    if (!read.positioned) return fail(VESK_ERR_SEEK, messages_.seek);
    if (read.got != sizeof head) return fail(VESK_ERR_READ, messages_.read);
    chain_ = FREE_LIST_CHAIN;
    cursor_ = ChainCursor(layout_, FREE_LIST_CELL, load_u32(head), index_size_);
    return !cursor_.ended();
}

// Yields one step per call. The previous record's `next_ptr` is followed only now, while `record_`
// still holds it.
bool IndexWalk::next(WalkStep* step) {
    if (status_.code != VESK_OK) return false;
    if (follow_pending_) {
        follow_pending_ = false;
        cursor_.follow(RecordBytes{record_.data(), layout_.key_size_max}.next_ptr());
    }
    // Loop invariant: the cursor is on the chain `chain_`, or in_chain_ is
    // false and the next chain is to be started.
    for (;;) {
        if (!in_chain_) {
            if (!start_next_chain()) return false;
            in_chain_ = true;
        }
        if (!cursor_.ended()) break;
        in_chain_ = false;
    }
    *step = WalkStep{};
    step->chain = chain_;
    step->cell = cursor_.cell();
    step->ptr = cursor_.ptr();
    switch (cursor_.fault()) {
        case ChainFault::none:
            break;
        case ChainFault::outside:
            step->kind = WalkStep::OUTSIDE;
            break;
        case ChainFault::misaligned:
            step->kind = WalkStep::MISALIGNED;
            break;
        case ChainFault::loops:
            step->kind = WalkStep::LOOPS;
            break;
    }
    if (step->kind == WalkStep::RECORD) {
        // `owner_` remembers the first chain that reached each record. Meeting a record again in
        // the same chain is a loop; meeting it in another chain means the two chains share it.
        auto [seen, first_visit] = owner_.emplace(step->ptr, chain_);
        if (!first_visit) {
            step->kind = seen->second == chain_ ? WalkStep::LOOPS : WalkStep::SHARED;
            step->first_chain = seen->second;
        }
    }
    // A faulty link ends its chain without a read, and the next call starts the following chain.
    if (step->kind != WalkStep::RECORD) {
        in_chain_ = false;
        return true;
    }
    ReadOutcome read = read_at(index_, step->ptr, record_.data(), record_.size());
    if (!read.positioned) return fail(VESK_ERR_SEEK, messages_.seek);
    if (read.got != record_.size()) return fail(VESK_ERR_READ, messages_.read);
    step->record = RecordBytes{record_.data(), layout_.key_size_max};
    // Duplicate keys are looked for only among bucket chains. `same_key_record` names the first
    // record met with the key.
    if (chain_ != FREE_LIST_CHAIN) {
        auto [seen, first_met] = keys_.emplace(std::string(step->record.key()), step->ptr);
        if (!first_met) step->same_key_record = seen->second;
    }
    follow_pending_ = true;
    return true;
}

// Returns an empty string for a sound record whose key has not been met before.
std::string IndexWalk::problem_text(const WalkStep& step) const {
    const std::string link = "the link at offset " + num(step.cell);
    switch (step.kind) {
        case WalkStep::RECORD:
            break;
        case WalkStep::OUTSIDE:
            return chain_name(step.chain) + ": " + link + " points to " + num(step.ptr) +
                   ", outside the record area (" + num(layout_.records_start) + " to " +
                   num(index_size_) + ")";
        case WalkStep::MISALIGNED:
            return chain_name(step.chain) + ": " + link + " points to " + num(step.ptr) +
                   ", which is not on a record boundary";
        case WalkStep::LOOPS:
            return chain_name(step.chain) + " loops: " + link + " leads back to record " +
                   num(step.ptr);
        case WalkStep::SHARED:
            return "record " + num(step.ptr) + " is reached from " + chain_name(step.first_chain) +
                   " and from " + chain_name(step.chain) + " (" + link + ")";
    }
    // Offset 0 never names a record, since a record lies at `records_start` or beyond, so 0 means
    // no duplicate.
    if (step.same_key_record == 0) return std::string();
    return "key " + key_text(step.record.key()) + " is stored twice, in records " +
           num(step.same_key_record) + " and " + num(step.ptr);
}

}  // namespace vesk::internal
