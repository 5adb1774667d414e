// The fast path of a handle: a summary of the data file's zero runs, so
// that the first fit is found without a scan from the start of the file,
// and the key index (vesk_key_index.cpp), both kept only while the change
// watch (vesk_change_watch.h, whose (W1) to (W4) are all that the caches
// assume) vouches that nobody else has written the files.
//
// Neither is a copy of the files. Both read the files with pread, never
// through a mapping: another process may cut a file short at any moment,
// and a read of a mapped page past the new end would stop this process
// with a signal, where pread just comes back short. What the summary
// relies on:
//
//  (S1) Nothing read from the data file is kept beyond the operation that
//       read it, except the summary itself.
//  (S2) A short read means the file changed under the handle: the summary
//       is dropped and the scan over the file serves, reporting statuses.
//  (S3) The summary describes the data file as the handle last knew it. It
//       is used only while the change watch vouches that nobody else has
//       written the file since, and while no write of the handle's own is
//       pending in it; otherwise it is dropped, and built again from the
//       file when next needed. Every look at the watch that reports the
//       data file as changed (or cannot vouch) drops it. After its own
//       writes the handle applies them to the summary, with the file's new
//       size worked out from them (the store's writes never shrink a file
//       and nobody else writes during an operation, W3). As a second line,
//       the run the summary proposes is read from the file before it is
//       handed out: it must be all zero, start a run and leave a byte after
//       it; if not, the summary is rebuilt.
//  (S4) While the summary is usable, the data file's size is the summary's
//       and no operation asks the file for it: the watch has vouched for
//       the file once for the whole operation, when it started. A primitive
//       called outside a record operation looks at the watch itself first;
//       its own writes are then news to the next look, which drops the
//       summary.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <new>
#include <optional>
#include <vector>

#include "vesk_change_watch.h"
#include "vesk_int.h"
#include "vesk_key_index.h"

using namespace vesk::internal;

namespace {

// ---- Reading the data file -----------------------------------------------------

// Bytes read per step when the summary reads many blocks or a long window.
constexpr size_t READ_CHUNK_SIZE = size_t{1} << 20;

// data_stat: fstat of the data file into `st`; false when the stream
// path must serve (no descriptor, a failed fstat, not a regular file).
bool data_stat(FILE* fp, struct stat* st) {
    const int fd = fp == nullptr ? -1 : direct_descriptor(fp);
    return fd >= 0 && fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_size >= 0;
}

// read_exactly: `size` bytes at `offset`, all of them or false (S2).
bool read_exactly(FILE* fp, uint64_t offset, unsigned char* bytes, size_t size) {
    return size == 0 || read_at(fp, offset, bytes, size).got == size;
}

// ---- Summary of the data file's zero runs ---------------------------------------

// The data file is cut into blocks; per block, and per group of FANOUT
// nodes on each level above, the summary keeps the length of the zero run
// at its start, the one at its end and its longest zero run (the two
// boundary runs included). The top level has at most FANOUT nodes. That is
// 12 bytes per 4 KiB block plus a sixty-fourth more per level, about 0.3%
// of the file.
constexpr uint64_t BLOCK_SIZE = 4096;
constexpr unsigned FANOUT_SHIFT = 6;
constexpr size_t FANOUT = size_t{1} << FANOUT_SHIFT;

struct RunNode {
    uint32_t head;     // zero bytes at the start of the node's range
    uint32_t tail;     // zero bytes at its end
    uint32_t longest;  // its longest zero run
};

// block_node: the node of one block of `length` bytes.
RunNode block_node(const unsigned char* bytes, size_t length) {
    const size_t head = first_nonzero_byte(bytes, 0, length);
    if (head == length) {
        const auto all = static_cast<uint32_t>(length);
        return {all, all, all};
    }
    size_t last = length;
    while (last > 0 && bytes[last - 1] == 0) --last;
    size_t longest = std::max(head, length - last);
    // Loop invariant: every run that starts before i has been measured.
    for (size_t i = head; i < last;) {
        const size_t zero = first_zero_byte(bytes, i, last);
        if (zero == last) break;
        const size_t end = first_nonzero_byte(bytes, zero, last);
        longest = std::max(longest, end - zero);
        i = end;
    }
    return {static_cast<uint32_t>(head), static_cast<uint32_t>(length - last),
            static_cast<uint32_t>(longest)};
}

class RunSummary {
public:
    bool usable() const { return valid_ && pending_count_ == 0; }
    bool valid() const { return valid_; }
    void invalidate() {
        valid_ = false;
        pending_count_ = 0;
        forget_block();
    }
    // forget_block: drops the block kept from the last placement (S1).
    void forget_block() const { kept_block_ = NO_BLOCK; }
    // size: the file's size as the summary describes it; meaningful when
    // it is usable.
    uint64_t size() const { return size_; }

    // build: the summary of the first `size` bytes of the file behind `fp`.
    bool build(FILE* fp, uint64_t size) noexcept {
        invalidate();
        try {
            levels_.clear();
            size_ = size;
            levels_.emplace_back(block_count());
            if (!refresh_blocks(fp, 0, levels_[0].size())) {
                levels_.clear();
                return false;
            }
            rebuild_upper_levels(0, levels_[0].size());
        } catch (const std::bad_alloc&) {
            levels_.clear();
            return false;
        }
        valid_ = true;
        return true;
    }

    // note_write: this handle has written bytes [offset, end) and not yet
    // applied them; the summary is not used until apply_pending. `bytes`
    // are the bytes written, null for zero bytes; `nonzero` tells that none
    // of them is zero.
    void note_write(uint64_t offset, uint64_t end, bool nonzero, const unsigned char* bytes) {
        if (!valid_) return;
        keep_write(offset, end, bytes);
        // Writes far apart (a replace's new value and its old one) stay
        // apart, so that applying them reads only the blocks they touched.
        for (size_t i = 0; i < pending_count_; ++i) {
            PendingRange& range = pending_[i];
            if (offset <= range.to + BLOCK_SIZE && range.from <= end + BLOCK_SIZE) {
                range.from = std::min(range.from, offset);
                range.to = std::max(range.to, end);
                // Known to hold no zero byte only if this write covered it all.
                range.nonzero = nonzero && offset <= range.from && range.to <= end;
                return;
            }
        }
        add_range(offset, end, nonzero);
    }

    // apply_pending: the writes noted since the summary was last usable,
    // read back from `fp` where they are not known. The file is as long
    // as before or as the furthest of them reaches: nobody else writes
    // during an operation (W3), and writes never shrink a file.
    bool apply_pending(FILE* fp) noexcept {
        if (!valid_ || pending_count_ == 0) return false;
        uint64_t size = size_;
        for (size_t i = 0; i < pending_count_; ++i) size = std::max(size, pending_[i].to);
        // The store's files only grow; a shorter file was cut by someone
        // else, a longer one than 32-bit offsets reach was not grown by it.
        bool fits = size >= size_ && size <= VESK_OFFSET_MAX;
        for (size_t i = 0; i < pending_count_; ++i) fits = fits && pending_[i].to <= size;
        if (!fits) {
            invalidate();
            return false;
        }
        try {
            if (appended_values_only(size)) {
                apply_append(size);
                pending_count_ = 0;
                return true;
            }
            if (size > size_) {
                // The old last block grows too, and so does every new one.
                add_range(size_, size);
                size_ = size;
                levels_[0].resize(block_count());
            }
            for (size_t i = 0; i < pending_count_; ++i) {
                const size_t first = static_cast<size_t>(pending_[i].from / BLOCK_SIZE);
                const size_t last =
                    std::min(levels_[0].size(),
                             static_cast<size_t>((pending_[i].to + BLOCK_SIZE - 1) / BLOCK_SIZE));
                if (first < last && !refresh_blocks(fp, first, last)) {
                    invalidate();
                    return false;
                }
                rebuild_upper_levels(first, last);
            }
        } catch (const std::bad_alloc&) {
            levels_.clear();
            invalidate();
            return false;
        }
        pending_count_ = 0;
        return true;
    }

    // find_window: the first offset z at which `need` zero bytes follow one
    // another, or nothing. Such a z always starts a zero run. A block that
    // cannot be read back leaves `*unreadable` set. `*seen` tells that the
    // window and the byte before it were read from the file just now (the
    // window lies in one block, after its first byte).
    std::optional<uint64_t> find_window(FILE* fp, uint64_t need, bool* unreadable,
                                        bool* seen) const {
        *unreadable = false;
        *seen = false;
        if (levels_.empty() || levels_[0].empty()) return std::nullopt;
        size_t level = levels_.size() - 1;
        size_t first = 0;
        size_t last = levels_[level].size();
        // Loop invariant: no window starts before the node `first` of
        // `level` unless it runs into it; `carry` zero bytes end right
        // where that node starts, and with them no window fits yet.
        uint64_t carry = 0;
        for (;;) {
            bool descended = false;
            for (size_t j = first; j < last; ++j) {
                const RunNode& node = levels_[level][j];
                const uint64_t start = node_start(level, j);
                const uint64_t length = node_length(level, j);
                if (carry + node.head >= need) return start - carry;
                if (node.longest >= need) {
                    if (level == 0) {
                        return window_in_block(fp, start, length, need, unreadable, seen);
                    }
                    --level;
                    first = j << FANOUT_SHIFT;
                    last = std::min(first + FANOUT, levels_[level].size());
                    descended = true;
                    break;
                }
                carry = node.head == length ? carry + length : node.tail;
            }
            if (!descended) return std::nullopt;
        }
    }

    size_t heap_bytes() const {
        size_t bytes = levels_.capacity() * sizeof(std::vector<RunNode>);
        for (const auto& level : levels_) bytes += level.capacity() * sizeof(RunNode);
        return bytes;
    }

private:
    size_t block_count() const {
        return static_cast<size_t>((size_ + BLOCK_SIZE - 1) / BLOCK_SIZE);
    }

    static uint64_t node_span(size_t level) { return BLOCK_SIZE << (FANOUT_SHIFT * level); }
    static uint64_t node_start(size_t level, size_t j) { return uint64_t{j} * node_span(level); }
    uint64_t node_length(size_t level, size_t j) const {
        const uint64_t start = node_start(level, j);
        return std::min(size_, start + node_span(level)) - start;
    }

    // refresh_blocks: the nodes of blocks [first, last), read from the file
    // a chunk at a time, except a block kept from this operation's
    // placement; false if the file is shorter than the summary (S2).
    bool refresh_blocks(FILE* fp, size_t first, size_t last) {
        const size_t kept = kept_block_;
        if (kept < first || kept >= last || kept_length_ != node_length(0, kept)) {
            return read_blocks(fp, first, last);
        }
        levels_[0][kept] = block_node(kept_bytes_, kept_length_);
        return (first == kept || read_blocks(fp, first, kept)) &&
               (kept + 1 == last || read_blocks(fp, kept + 1, last));
    }

    // read_blocks: refresh_blocks from the file alone.
    bool read_blocks(FILE* fp, size_t first, size_t last) {
        const uint64_t from = node_start(0, first);
        const uint64_t to = node_start(0, last - 1) + node_length(0, last - 1);
        std::vector<unsigned char> chunk(
            static_cast<size_t>(std::min<uint64_t>(to - from, READ_CHUNK_SIZE)));
        for (size_t j = first; j < last;) {
            const uint64_t start = node_start(0, j);
            const auto length = static_cast<size_t>(std::min<uint64_t>(to - start, chunk.size()));
            if (!read_exactly(fp, start, chunk.data(), length)) return false;
            // Loop invariant: blocks before j are done, and chunk holds the
            // file from block j's start on.
            for (size_t done = 0; done < length && j < last; ++j) {
                const auto block = static_cast<size_t>(node_length(0, j));
                levels_[0][j] = block_node(chunk.data() + done, block);
                done += block;
            }
        }
        return true;
    }

    // combine: the node over children [first, last) of `level`.
    RunNode combine(size_t level, size_t first, size_t last) const {
        uint64_t head = 0;
        bool head_open = true;
        uint64_t longest = 0;
        uint64_t run = 0;  // zero bytes ending where the next child starts
        for (size_t j = first; j < last; ++j) {
            const RunNode& child = levels_[level][j];
            const uint64_t length = node_length(level, j);
            if (child.head == length) {
                run += length;
                if (head_open) head += length;
            } else {
                if (head_open) head += child.head;
                head_open = false;
                longest = std::max({longest, run + child.head, uint64_t{child.longest}});
                run = child.tail;
            }
            longest = std::max(longest, run);
        }
        return {static_cast<uint32_t>(head), static_cast<uint32_t>(run),
                static_cast<uint32_t>(longest)};
    }

    // rebuild_upper_levels: after blocks [first, last) changed, recomputes
    // their ancestors, and adds levels until the top has at most FANOUT nodes.
    void rebuild_upper_levels(size_t first, size_t last) {
        size_t level = 0;
        for (; levels_[level].size() > FANOUT; ++level) {
            const size_t parents = (levels_[level].size() + FANOUT - 1) >> FANOUT_SHIFT;
            const bool fresh = levels_.size() == level + 1;
            if (fresh) levels_.emplace_back();
            levels_[level + 1].resize(parents);
            first = fresh ? 0 : first >> FANOUT_SHIFT;
            last = fresh ? parents : std::min(parents, (last + FANOUT - 1) >> FANOUT_SHIFT);
            for (size_t p = first; p < last; ++p) {
                levels_[level + 1][p] =
                    combine(level, p << FANOUT_SHIFT,
                            std::min((p + 1) << FANOUT_SHIFT, levels_[level].size()));
            }
        }
        levels_.resize(level + 1);
    }

    // window_in_block: the first window of `need` zero bytes that starts in
    // the block [start, start + length); the caller knows there is one.
    // The block read stays, with this handle's writes applied to it, until
    // the operation's writes are applied to the summary, which then need
    // not read it again.
    std::optional<uint64_t> window_in_block(FILE* fp, uint64_t start, uint64_t length,
                                            uint64_t need, bool* unreadable, bool* seen) const {
        unsigned char* block = kept_bytes_;
        const auto size = static_cast<size_t>(length);
        forget_block();
        if (!read_exactly(fp, start, block, size)) {
            *unreadable = true;
            return std::nullopt;
        }
        kept_block_ = static_cast<size_t>(start / BLOCK_SIZE);
        kept_length_ = size;
        for (size_t i = 0; i < size;) {
            const size_t zero = first_zero_byte(block, i, size);
            if (zero == size) break;
            const size_t end = first_nonzero_byte(block, zero, size);
            if (end - zero >= need) {
                // A run after the block's first byte follows a byte that is
                // not zero: the scan stopped there.
                *seen = zero > 0;
                return start + zero;
            }
            i = end;
        }
        return std::nullopt;
    }

    // keep_write: this handle's write of [offset, end) applied to the kept
    // block, so that it stays what the file holds.
    void keep_write(uint64_t offset, uint64_t end, const unsigned char* bytes) {
        if (kept_block_ == NO_BLOCK) return;
        const uint64_t start = node_start(0, kept_block_);
        const uint64_t from = std::max(offset, start);
        const uint64_t to = std::min(end, start + kept_length_);
        if (from >= to) return;
        unsigned char* at = kept_bytes_ + (from - start);
        if (bytes == nullptr) {
            memset(at, 0, static_cast<size_t>(to - from));
        } else {
            memcpy(at, bytes + (from - offset), static_cast<size_t>(to - from));
        }
    }

    // add_range: one more pending range, merged into the last one when
    // there is no room for it.
    void add_range(uint64_t from, uint64_t to, bool nonzero = false) {
        if (pending_count_ < PENDING_MAX) {
            pending_[pending_count_++] = {from, to, nonzero};
            return;
        }
        PendingRange& last = pending_[PENDING_MAX - 1];
        last = {std::min(last.from, from), std::max(last.to, to), false};
    }

    // appended_values_only: the only write pending put bytes that are not
    // zero from the summary's end to the file's new end `size`: what the
    // summary must learn is known without reading the file.
    bool appended_values_only(uint64_t size) const {
        return pending_count_ == 1 && pending_[0].nonzero && pending_[0].from == size_ &&
               pending_[0].to == size && size > size_;
    }

    // apply_append: the summary of a file grown from size_ to `size` by
    // bytes that are not zero. The old last block, if partial, keeps its
    // head run (a block all zero so far now has exactly that many zero
    // bytes before the new ones) and its longest run, and loses its tail
    // run; every new block holds no zero byte at all.
    void apply_append(uint64_t size) {
        const uint64_t old_size = size_;
        size_ = size;
        auto first = static_cast<size_t>(old_size / BLOCK_SIZE);
        levels_[0].resize(block_count(), RunNode{0, 0, 0});
        if (old_size % BLOCK_SIZE != 0) levels_[0][first].tail = 0;
        rebuild_upper_levels(first, levels_[0].size());
    }

    std::vector<std::vector<RunNode>> levels_;
    uint64_t size_ = 0;
    bool valid_ = false;
    // The block the last placement read, while the operation lasts.
    static constexpr size_t NO_BLOCK = SIZE_MAX;
    mutable size_t kept_block_ = NO_BLOCK;
    mutable size_t kept_length_ = 0;
    mutable unsigned char kept_bytes_[BLOCK_SIZE] = {};
    // Writes of this handle not yet applied: a few separate ranges.
    struct PendingRange {
        uint64_t from;
        uint64_t to;
        bool nonzero;  // every byte in it was written by this handle and is not zero
    };
    static constexpr size_t PENDING_MAX = 4;
    PendingRange pending_[PENDING_MAX] = {};
    size_t pending_count_ = 0;
};

// Files smaller than one block are scanned: that reads no more than the
// summary's own look at a block, and keeps the summary's memory a small
// fraction of every file it describes.
constexpr uint64_t SUMMARY_MIN_SIZE = BLOCK_SIZE;

// window_is_free: bytes [z, z + need) are zero, z starts a zero run and a
// byte follows the window (the first-fit rule's last condition).
// The bytes are read back from the file, a chunk at a time, the byte
// before the window with the first chunk.
bool window_is_free(FILE* fp, uint64_t size, uint64_t z, uint64_t need) {
    if (z + need >= size) return false;
    const uint64_t from = z > 0 ? z - 1 : z;
    std::vector<unsigned char> chunk(
        static_cast<size_t>(std::min<uint64_t>(z + need - from, READ_CHUNK_SIZE)));
    for (uint64_t at = from; at < z + need;) {
        const auto length = static_cast<size_t>(std::min<uint64_t>(z + need - at, chunk.size()));
        if (!read_exactly(fp, at, chunk.data(), length)) return false;
        // The byte before the window must not be zero, or z starts no run.
        const size_t skip = at < z ? 1 : 0;
        if (skip == 1 && chunk[0] == 0) return false;
        if (first_nonzero_byte(chunk.data(), skip, length) != length) return false;
        at += length;
    }
    return true;
}

}  // namespace

struct vesk_fast_path_t {
    RunSummary summary;
    KeyIndex keys;
    ChangeWatch watch;
    // Someone else may have changed the index file since the key index
    // last learnt of it: the next begin rebuilds it.
    bool index_news = true;
    // A record operation is under way, and the watch was looked at when it
    // started.
    bool in_operation = false;
    // The handle holds the database exclusively (vesk_open_exclusive):
    // nobody else writes the files, so there is no watch to look at.
    bool alone = false;

    // vouched: whether the caches may be used.
    bool vouched() const { return alone || watch.on(); }
};

namespace {

// look: the watch's news, taken in by both caches: the summary is dropped
// at once, the key index rebuilt by its next begin.
void look(vesk_int_t* db, vesk_fast_path_t* fast) {
    if (fast->alone) return;
    const unsigned changed =
        fast->watch.others_changed(direct_descriptor(db->fp_index), direct_descriptor(db->fp_data));
    if ((changed & INDEX_FILE) != 0) fast->index_news = true;
    if ((changed & DATA_FILE) != 0 || !fast->watch.on()) fast->summary.invalidate();
}

// look_outside_operation: a primitive called on its own looks for itself (S4).
void look_outside_operation(vesk_int_t* db, vesk_fast_path_t* fast) {
    if (!fast->in_operation) look(db, fast);
}

}  // namespace

namespace vesk::internal {

vesk_fast_path_t* fast_path_create() {
    return new (std::nothrow) vesk_fast_path_t{};
}

void fast_path_destroy(vesk_fast_path_t* fast) {
    delete fast;
}

void fast_path_trust_alone(vesk_fast_path_t* fast) {
    if (fast != nullptr) fast->alone = true;
}

RunSearch find_data_run(vesk_int_t* db, uint64_t need, uint64_t* run_start, uint64_t* file_end) {
    vesk_fast_path_t* fast = db->fast_path;
    if (fast == nullptr) return RunSearch::not_served;
    RunSummary& summary = fast->summary;
    look_outside_operation(db, fast);
    if (!fast->vouched()) return RunSearch::not_served;
    uint64_t size = 0;
    if (summary.usable()) {
        size = summary.size();
    } else {
        struct stat st{};
        if (!data_stat(db->fp_data, &st)) {
            summary.invalidate();
            return RunSearch::not_served;
        }
        size = static_cast<uint64_t>(st.st_size);
    }
    if (size < SUMMARY_MIN_SIZE || size > VESK_OFFSET_MAX) {
        summary.invalidate();
        return RunSearch::not_served;
    }
    // Two tries: the summary as it stands, then one rebuilt from the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!summary.usable() && !summary.build(db->fp_data, size)) {
            return RunSearch::not_served;
        }
        bool unreadable = false;
        bool seen = false;
        const std::optional<uint64_t> window =
            summary.find_window(db->fp_data, need, &unreadable, &seen);
        *file_end = size;
        if (unreadable) {
            summary.invalidate();
            continue;
        }
        // A first window that leaves no byte after it ends the file, and so
        // does every later one: nothing fits.
        if (!window || *window + need >= size) return RunSearch::no_fit;
        // A window read from the file just now needs no second look.
        if (seen || window_is_free(db->fp_data, size, *window, need)) {
            *run_start = *window;
            return RunSearch::found;
        }
        summary.invalidate();
    }
    return RunSearch::not_served;
}

void data_write_starting(vesk_int_t* db, DataWriteMode /*mode*/) {
    vesk_fast_path_t* fast = db->fast_path;
    if (fast != nullptr) look_outside_operation(db, fast);
}

void data_write_done(vesk_int_t* db, uint64_t offset, uint64_t length, bool written,
                     DataWriteMode mode, const void* bytes) {
    vesk_fast_path_t* fast = db->fast_path;
    if (fast == nullptr || !fast->summary.valid()) return;
    if (!written) {
        // Some of the bytes may have landed: the file is read again next time.
        fast->summary.invalidate();
        return;
    }
    const auto* written_bytes = static_cast<const unsigned char*>(bytes);
    const bool nonzero =
        written_bytes != nullptr &&
        (length == 0 || memchr(written_bytes, 0, static_cast<size_t>(length)) == nullptr);
    fast->summary.note_write(offset, offset + length, nonzero, written_bytes);
    if (!mode.stamp_after) return;
    fast->summary.apply_pending(db->fp_data);
    fast->summary.forget_block();
}

bool checked_data_size(vesk_int_t* db, uint64_t* size) {
    vesk_fast_path_t* fast = db->fast_path;
    if (fast == nullptr) return false;
    look_outside_operation(db, fast);
    if (fast->summary.usable()) {
        *size = fast->summary.size();
        return true;
    }
    struct stat st{};
    if (!data_stat(db->fp_data, &st)) {
        fast->summary.invalidate();
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

KeyIndex* operation_begun(vesk_int_t* db) {
    vesk_fast_path_t* fast = db->fast_path;
    if (fast == nullptr) return nullptr;
    fast->summary.forget_block();
    look(db, fast);
    fast->in_operation = true;
    fast->keys.begin(db, fast->vouched(), fast->index_news);
    fast->index_news = false;
    return &fast->keys;
}

void operation_ended(vesk_int_t* db, bool wrote) {
    vesk_fast_path_t* fast = db->fast_path;
    if (fast == nullptr) return;
    fast->summary.forget_block();
    if (wrote && !fast->alone) fast->watch.own_writes_done();
    fast->in_operation = false;
}

KeyIndex* key_index_of(vesk_int_t* db) {
    return db->fast_path == nullptr ? nullptr : &db->fast_path->keys;
}

size_t summary_bytes(const vesk_int_t* db) {
    return db->fast_path == nullptr ? 0 : db->fast_path->summary.heap_bytes();
}

}  // namespace vesk::internal
