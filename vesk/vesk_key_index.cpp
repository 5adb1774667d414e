// A handle's key index: what it promises is stated once, as (K1) to (K4),
// in vesk_key_index.h.
#include "vesk_key_index.h"

#include "vesk_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

using namespace vesk::internal;

namespace {

// Bytes of index records read per step of a build.
constexpr size_t BUILD_CHUNK_SIZE = size_t{1} << 20;
// Index files of more records than this are left to the walks: a build
// reads every record and holds 17 bytes per record while it runs, which for
// a large sparse file (a few keys and a long run of zeros) is all cost.
constexpr uint64_t RECORDS_MAX = uint64_t{1} << 23;
// The table grows once it is this full (numerator over 4).
constexpr size_t LOAD_QUARTERS = 3;
// A build that follows the previous one within this many operations, or
// within one per RECORDS_PER_OPERATION records of the file, counts as quick.
constexpr uint64_t QUICK_OPERATIONS = 32;
constexpr uint64_t RECORDS_PER_OPERATION = 64;
// After this many quick builds in a row the handle walks chains for a while,
// starting with FIRST_BACKOFF operations and doubling up to LAST_BACKOFF.
constexpr unsigned QUICK_BUILDS_MAX = 3;
constexpr uint64_t FIRST_BACKOFF = 1024;
constexpr uint64_t LAST_BACKOFF = uint64_t{1} << 20;

// How a build saw each record.
// A record in a chain other than its key's bucket's is misplaced: no walk
// for its key ever reaches it, so the index must not find it either.
enum Seen : unsigned char { UNSEEN = 0, ON_FREE_LIST = 1, IN_A_CHAIN = 2, MISPLACED = 3 };

// Chains a build follows side by side.
constexpr size_t LANES = 16;

// What a build keeps per record while it walks the chains.
struct Walked {
    vesk_ptr_t next;
    uint32_t bucket;
};

uint64_t mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// reserve_more: room for `count` elements, growing by a quarter at a time
// rather than doubling, so that memory stays close to what the file needs.
template <typename T>
void reserve_more(std::vector<T>* values, size_t count) {
    if (count <= values->capacity()) return;
    values->reserve(std::max(count, values->capacity() + values->capacity() / 4 + 1024));
}

}  // namespace

namespace vesk::internal {

bool key_field_holds(const unsigned char* field, size_t key_size, const char* key,
                     size_t key_length) {
    if (key_length > key_size || memcmp(field, key, key_length) != 0) return false;
    return key_length == key_size || field[key_length] == 0;
}

KeyIndex::KeyIndex() {
    // A seed of its own per handle, so that no fixed set of keys can make
    // every handle's table probe long runs.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    seed_ = mix(reinterpret_cast<uintptr_t>(this) ^ uint64_t(now.tv_nsec) ^
                (uint64_t(now.tv_sec) << 32) ^ uint64_t(getpid()));
}

void KeyIndex::drop() noexcept {
    state_ = State::empty;
    tags_ = {};
    links_ = {};
    tails_ = {};
    damaged_ = {};
    slots_ = {};
    keys_ = 0;
}

size_t KeyIndex::heap_bytes() const {
    return tags_.capacity() * sizeof(uint32_t) + links_.capacity() * sizeof(vesk_ptr_t) +
           tails_.capacity() * sizeof(vesk_ptr_t) + damaged_.capacity() * sizeof(uint64_t) +
           slots_.capacity() * sizeof(uint32_t);
}

uint64_t KeyIndex::key_hash(const char* key, size_t length) const {
    uint64_t hash = seed_ ^ (length * 0x9e3779b97f4a7c15ULL);
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, key + i, sizeof word);
        hash = mix(hash ^ word);
    }
    uint64_t tail = 0;
    memcpy(&tail, key + i, length - i);
    return mix(hash ^ tail ^ 0x8000000000000000ULL);
}

bool KeyIndex::bucket_served(uint32_t bucket) const {
    return (damaged_[bucket / 64] >> (bucket % 64) & 1) == 0;
}

uint32_t KeyIndex::record_number(const vesk_int_t* db, vesk_ptr_t ptr) const {
    return static_cast<uint32_t>((ptr - records_start_) / db->index_record_size);
}

bool KeyIndex::grow_records(uint64_t count) {
    if (count <= tags_.size()) return true;
    try {
        reserve_more(&tags_, count);
        reserve_more(&links_, count);
        tags_.resize(count);
        links_.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The table: linear probing over record numbers + 1, each record's home
// slot taken from its tag. Invariant: every record of the table sits in
// its home slot or after it, with no empty slot in between.
bool KeyIndex::table_insert(uint32_t record, uint64_t hash) {
    if ((keys_ + 1) * 4 > slots_.size() * LOAD_QUARTERS && !table_grow()) return false;
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<uint32_t>(hash >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = record + 1;
    ++keys_;
    return true;
}

void KeyIndex::table_remove(uint32_t record, uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<uint32_t>(hash >> 32) & mask;
    while (slots_[i] != record + 1) {
        if (slots_[i] == 0) return;
        i = (i + 1) & mask;
    }
    // Backward shift: each later record of the run that may live at i
    // moves there, so no lookup ever stops at the emptied slot too early.
    for (size_t j = (i + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
        const size_t home = tags_[slots_[j] - 1] & mask;
        const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (between) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = 0;
    --keys_;
}

bool KeyIndex::table_grow() {
    size_t capacity = std::max<size_t>(slots_.size() * 2, 64);
    while ((keys_ + 1) * 4 > capacity * LOAD_QUARTERS) capacity *= 2;
    std::vector<uint32_t> old;
    try {
        old.swap(slots_);
        slots_.assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        slots_.swap(old);
        return false;
    }
    const size_t mask = capacity - 1;
    for (uint32_t slot : old) {
        if (slot == 0) continue;
        size_t i = tags_[slot - 1] & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
    return true;
}

bool KeyIndex::same_keys(vesk_int_t* db, uint32_t a, uint32_t b) const {
    // Only for two records whose key hashes agree in all 32 tag bits and
    // whose keys share a bucket; a key field that cannot be read counts as
    // the same, which costs the chain its index and nothing else.
    const size_t key_size = db->options.key_size_max;
    std::vector<unsigned char> fields(2 * key_size);
    const uint64_t offset_a = records_start_ + uint64_t{a} * record_size_ + VESK_PTR_SIZE;
    const uint64_t offset_b = records_start_ + uint64_t{b} * record_size_ + VESK_PTR_SIZE;
    if (read_at(db->fp_index, offset_a, fields.data(), key_size).got != key_size ||
        read_at(db->fp_index, offset_b, fields.data() + key_size, key_size).got != key_size) {
        return true;
    }
    const auto* text_a = reinterpret_cast<const char*>(fields.data());
    const size_t length_a = strnlen(text_a, key_size);
    return key_field_holds(fields.data() + key_size, key_size, text_a, length_a);
}

bool KeyIndex::rebuild_allowed() {
    if (walk_for_ > 0) {
        --walk_for_;
        return false;
    }
    if (rebuilds_ > 0) {
        const uint64_t quick = std::max(QUICK_OPERATIONS, tags_.size() / RECORDS_PER_OPERATION);
        if (since_build_ < quick) {
            ++quick_rebuilds_;
        } else {
            quick_rebuilds_ = 0;
            if (since_build_ > 4 * backoff_) backoff_ = 0;
        }
    }
    if (quick_rebuilds_ >= QUICK_BUILDS_MAX) {
        quick_rebuilds_ = 0;
        backoff_ = backoff_ == 0 ? FIRST_BACKOFF : std::min(backoff_ * 2, LAST_BACKOFF);
        walk_for_ = backoff_;
        since_build_ = 0;
        return false;
    }
    return true;
}

bool KeyIndex::begin(vesk_int_t* db, bool watched, bool changed) noexcept {
    ++since_build_;
    // (K2): without the watch the index is never used.
    if (!watched) {
        drop();
        return false;
    }
    if (state_ != State::empty && !changed) return state_ == State::ready;
    if (!rebuild_allowed()) {
        drop();
        return false;
    }
    return build(db);
}

bool KeyIndex::build(vesk_int_t* db) {
    drop();
    ++rebuilds_;
    since_build_ = 0;
    buckets_ = db->options.hash_buckets;
    record_size_ = db->index_record_size;
    records_start_ = records_start(db);
    // The file's size now: nobody else writes it during the operation (W3).
    const int fd = direct_descriptor(db->fp_index);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    const auto file_size = static_cast<uint64_t>(st.st_size);
    const size_t key_size = db->options.key_size_max;
    // A file that cannot be read whole, or is cut inside its bucket
    // slots, is left to the walks until someone else changes it.
    const auto switch_off = [&] {
        drop();
        state_ = State::switched_off;
        return false;
    };
    if (buckets_ == 0 || file_size < records_start_ || file_size > VESK_OFFSET_MAX) {
        return switch_off();
    }
    const uint64_t records = (file_size - records_start_) / record_size_;
    if (records > RECORDS_MAX) return switch_off();
    try {
        // Head and bucket slots.
        std::vector<unsigned char> head(records_start_);
        if (read_at(db->fp_index, 0, head.data(), head.size()).got != head.size()) {
            return switch_off();
        }
        // Each record's successor and bucket side by side, so that a step
        // along a chain touches one place in memory; its key's tag goes
        // straight into tags_. Filled in whole before it is read.
        std::unique_ptr<Walked[]> walked(new Walked[records]);
        if (!grow_records(records)) return switch_off();
        const size_t per_chunk = std::max<size_t>(1, BUILD_CHUNK_SIZE / record_size_);
        std::vector<unsigned char> chunk(per_chunk * record_size_);
        std::vector<char> key(key_size + 1);
        for (uint64_t first = 0; first < records; first += per_chunk) {
            const size_t count =
                static_cast<size_t>(std::min<uint64_t>(per_chunk, records - first));
            const size_t bytes = count * record_size_;
            if (read_at(db->fp_index, records_start_ + first * record_size_, chunk.data(), bytes)
                    .got != bytes) {
                return switch_off();
            }
            for (size_t i = 0; i < count; ++i) {
                const RecordBytes record{chunk.data() + i * record_size_,
                                         static_cast<uint32_t>(key_size)};
                const std::string_view text = record.key();
                memcpy(key.data(), text.data(), text.size());
                key[text.size()] = '\0';
                walked[first + i] = {record.next_ptr(), vesk_hash(key.data()) % buckets_};
                tags_[first + i] = static_cast<uint32_t>(key_hash(key.data(), text.size()) >> 32);
            }
        }
        chunk = {};

        // Each chain is followed by the format layer's cursor, which stops
        // it where a walk stops (outside the record area, past the end of
        // the file, off a record boundary, or round a loop); `seen` tells
        // what reached each record first, across chains.
        const IndexLayout layout(db);
        std::vector<unsigned char> seen(records, UNSEEN);
        const auto number_of = [&](vesk_ptr_t ptr) {
            return (ptr - records_start_) / record_size_;
        };
        // The free list: any damage switches the index off, since an
        // insert takes whatever record its head names.
        free_head_ = load_u32(head.data());
        free_head_known_ = true;
        for (ChainCursor free(layout, FREE_LIST_CELL, free_head_, file_size); !free.ended();) {
            if (free.fault() != ChainFault::none) return switch_off();
            const uint64_t r = number_of(free.ptr());
            if (seen[r] != UNSEEN) return switch_off();
            seen[r] = ON_FREE_LIST;
            free.follow(walked[r].next);
        }
        // The chains, each as far as a walk would go. A record that a
        // second chain reaches was reached first either by the chain of
        // its key's bucket or by a chain it is misplaced in, which is
        // damaged already: marking both the second chain and the key's
        // bucket covers both chains.
        tails_.assign(buckets_, 0);
        damaged_.assign((uint64_t{buckets_} + 63) / 64, 0);
        const auto damage = [&](uint32_t bucket) {
            damaged_[bucket / 64] |= uint64_t{1} << (bucket % 64);
        };
        // Chains are followed LANES at a time, a step of each in turn, so
        // that the memory reads of one step of every lane are under way
        // together rather than one after another. The verdicts do not
        // depend on the order: of two chains that reach one record, both
        // end up damaged whichever comes first (the first one either is
        // the record's bucket or holds it misplaced).
        size_t indexed = 0;
        struct Lane {
            ChainCursor chain;
            uint32_t bucket = 0;
            bool active = false;
        };
        Lane lanes[LANES];
        uint32_t next_bucket = 0;
        const auto prefetch = [&](vesk_ptr_t ptr) {
            if (ptr < records_start_) return;
            const uint64_t r = number_of(ptr);
            if (r >= records) return;
            __builtin_prefetch(&walked[r]);
            __builtin_prefetch(&seen[r], 1);
        };
        const auto start = [&](Lane* lane) {
            lane->active = next_bucket < buckets_;
            if (!lane->active) return;
            lane->bucket = next_bucket++;
            const uint64_t cell = IndexLayout::bucket_cell(lane->bucket);
            lane->chain = ChainCursor(layout, cell, load_u32(head.data() + cell), file_size);
            prefetch(lane->chain.ptr());
        };
        // step: one record of the lane's chain; false once the chain is done.
        const auto step = [&](Lane* lane) {
            ChainCursor& chain = lane->chain;
            const uint32_t bucket = lane->bucket;
            if (chain.ended()) return false;
            if (chain.fault() != ChainFault::none) {
                damage(bucket);
                return false;
            }
            const uint64_t r = number_of(chain.ptr());
            if (seen[r] != UNSEEN) {
                damage(bucket);
                damage(walked[r].bucket);
                return false;
            }
            seen[r] = walked[r].bucket == bucket ? IN_A_CHAIN : MISPLACED;
            if (seen[r] == MISPLACED) damage(bucket);
            indexed += seen[r] == IN_A_CHAIN;
            links_[r] = static_cast<vesk_ptr_t>(chain.cell());
            chain.follow(walked[r].next);
            prefetch(chain.ptr());
            return true;
        };
        bool free_list_reached = false;
        for (Lane& lane : lanes) start(&lane);
        for (bool any = true; any;) {
            any = false;
            for (Lane& lane : lanes) {
                if (!lane.active) continue;
                any = true;
                if (step(&lane)) continue;
                const ChainCursor& chain = lane.chain;
                if (!chain.ended() && chain.fault() == ChainFault::none &&
                    seen[number_of(chain.ptr())] == ON_FREE_LIST) {
                    free_list_reached = true;
                }
                tails_[lane.bucket] = static_cast<vesk_ptr_t>(chain.cell());
                start(&lane);
            }
        }
        if (free_list_reached) return switch_off();
        head = {};

        // The table, over the records of undamaged chains. The home slot
        // of the record PREFETCH_AHEAD on is fetched ahead, and the record
        // in that slot half as far ahead, so that probing seldom waits on
        // memory. A key found twice damages its chain; the table is then
        // made again without it, so each round damages one more chain or
        // is the last.
        size_t capacity = 64;
        while (indexed * 3 > capacity * 2) capacity *= 2;
        const size_t mask = capacity - 1;
        constexpr uint64_t PREFETCH_AHEAD = 16;
        for (bool again = true; again;) {
            again = false;
            slots_.assign(capacity, 0);
            keys_ = 0;
            for (uint64_t r = 0; r < records; ++r) {
                if (r + PREFETCH_AHEAD < records) {
                    __builtin_prefetch(&slots_[tags_[r + PREFETCH_AHEAD] & mask]);
                }
                if (r + PREFETCH_AHEAD / 2 < records) {
                    const uint32_t ahead = slots_[tags_[r + PREFETCH_AHEAD / 2] & mask];
                    if (ahead != 0) __builtin_prefetch(&tags_[ahead - 1]);
                }
                if (seen[r] != IN_A_CHAIN || !bucket_served(walked[r].bucket)) continue;
                const uint32_t tag = tags_[r];
                size_t i = tag & mask;
                for (; slots_[i] != 0; i = (i + 1) & mask) {
                    const uint32_t other = slots_[i] - 1;
                    if (tags_[other] != tag || walked[other].bucket != walked[r].bucket ||
                        !same_keys(db, other, static_cast<uint32_t>(r))) {
                        continue;
                    }
                    damage(walked[r].bucket);
                    again = true;
                }
                slots_[i] = static_cast<uint32_t>(r) + 1;
                ++keys_;
            }
        }
    } catch (const std::bad_alloc&) {
        return switch_off();
    }
    state_ = State::ready;
    file_size_ = file_size;
    return true;
}

IndexAnswer KeyIndex::find(vesk_int_t* db, const char* key, vesk_index_t* record,
                           IndexPosition* position, LinkCheck check) noexcept {
    if (state_ != State::ready) return IndexAnswer::not_served;
    const uint32_t bucket = vesk_hash(key) % buckets_;
    if (!bucket_served(bucket)) return IndexAnswer::not_served;
    const size_t length = strlen(key);
    const auto tag = static_cast<uint32_t>(key_hash(key, length) >> 32);
    const size_t mask = slots_.size() - 1;
    bool mismatched = false;
    for (size_t i = tag & mask; slots_[i] != 0; i = (i + 1) & mask) {
        const uint32_t r = slots_[i] - 1;
        if (tags_[r] != tag) continue;
        const auto ptr = static_cast<vesk_ptr_t>(records_start_ + uint64_t{r} * record_size_);
        // (K1): the record is read back, and must hold the key.
        if (vesk_read_index(db, ptr, record).code != VESK_OK) {
            drop();
            return IndexAnswer::not_served;
        }
        if (strcmp(record->key, key) != 0) {
            // Another key with the same tag, or a stale entry: only a walk can tell.
            mismatched = true;
            continue;
        }
        position->ptr = ptr;
        position->save_ptr = links_[r];
        if (check == LinkCheck::if_found && !link_holds(db, links_[r], ptr))
            return IndexAnswer::not_served;
        return IndexAnswer::found;
    }
    if (mismatched) return IndexAnswer::not_served;
    position->ptr = 0;
    position->save_ptr = tails_[bucket];
    if (check == LinkCheck::if_absent && !link_holds(db, tails_[bucket], 0))
        return IndexAnswer::not_served;
    return IndexAnswer::absent;
}

bool KeyIndex::link_holds(vesk_int_t* db, vesk_ptr_t cell, vesk_ptr_t ptr) {
    vesk_ptr_t value = 0;
    if (vesk_read_nextptr(db, cell, &value).code == VESK_OK && value == ptr) return true;
    drop();
    return false;
}

void KeyIndex::linked(vesk_int_t* db, const char* key, vesk_ptr_t ptr,
                      vesk_ptr_t save_ptr) noexcept {
    if (state_ != State::ready) return;
    const uint32_t r = record_number(db, ptr);
    const uint32_t bucket = vesk_hash(key) % buckets_;
    if (!is_record_offset(db, ptr) || !grow_records(uint64_t{r} + 1)) {
        drop();
        return;
    }
    // A chain the index does not serve may run on into one it does (it may
    // point at a record that was only appended since the build), so the
    // link just written may belong to a served chain too.
    if (!bucket_served(bucket) || tails_[bucket] != save_ptr) {
        drop();
        return;
    }
    const uint64_t hash = key_hash(key, strlen(key));
    tags_[r] = static_cast<uint32_t>(hash >> 32);
    links_[r] = save_ptr;
    tails_[bucket] = ptr;
    if (!table_insert(r, hash)) drop();
}

void KeyIndex::unlinked(vesk_int_t* db, const char* key, vesk_ptr_t ptr, vesk_ptr_t save_ptr,
                        vesk_ptr_t next_ptr) noexcept {
    if (state_ != State::ready) return;
    const uint32_t bucket = vesk_hash(key) % buckets_;
    if (!bucket_served(bucket)) {
        drop();  // as in linked(): the link may belong to a served chain
        return;
    }
    table_remove(record_number(db, ptr), key_hash(key, strlen(key)));
    if (next_ptr == 0) {
        tails_[bucket] = save_ptr;
        return;
    }
    const uint32_t next = record_number(db, next_ptr);
    if (!is_record_offset(db, next_ptr) || next >= links_.size()) {
        drop();
        return;
    }
    links_[next] = save_ptr;
}

void KeyIndex::finish(bool succeeded) noexcept {
    if (!succeeded) drop();
}

}  // namespace vesk::internal
