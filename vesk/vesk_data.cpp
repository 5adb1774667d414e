// The data file: value bytes, and zero bytes as the only record of free
// space (I3 in vesk_int.h). Space is found by a first-fit scan over the
// file's zero runs, read in large blocks.
#include <cstring>

#include "vesk_int.h"

using namespace vesk_store;

namespace {

constexpr const char *MSG_TOO_LARGE = "data file would grow beyond 32-bit offsets";
constexpr const char *MSG_SEEK_VALUE = "cannot seek to value";

// Bytes read per step of the allocation scan.
constexpr size_t SCAN_BLOCK_SIZE = 32 * 1024;

vesk_status_t ok() { return vesk_status(VESK_OK, nullptr); }

vesk_status_t flush_data(vesk_int_t *db) {
    if (fflush(db->fp_data) != 0) return vesk_status(VESK_ERR_FLUSH, MSG_FLUSH);
    return ok();
}

// first_nonzero: index of the first non-zero byte in bytes[from, size), or size.
size_t first_nonzero(const unsigned char *bytes, size_t from, size_t size) {
    size_t i = from;
    for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, bytes + i, sizeof word);
        if (word != 0) break;
    }
    while (i < size && bytes[i] == 0) ++i;
    return i;
}

// first_zero: index of the first zero byte in bytes[from, size), or size.
size_t first_zero(const unsigned char *bytes, size_t from, size_t size) {
    const void *zero = memchr(bytes + from, 0, size - from);
    return zero == nullptr ? size : static_cast<size_t>(static_cast<const unsigned char *>(zero) - bytes);
}

// BlockReader: the data file from offset 0 onward, one block at a time.
class BlockReader {
public:
    explicit BlockReader(FILE *fp) : fp_(fp) {}

    // start: positions at offset 0; false if the stream cannot be positioned.
    bool start() {
        offset_ = 0;
        // Reads through the stream tell end of file from an error by its
        // indicators, so old ones must not linger.
        clearerr(fp_);
        return seek_to(fp_, 0);
    }

    // next: the next block into `block`; its length, 0 at the end of the
    // file. False on a read error.
    bool next(unsigned char *block, size_t *length) {
        ReadOutcome read = read_at(fp_, offset_, block, SCAN_BLOCK_SIZE);
        if (!read.positioned || (read.got < SCAN_BLOCK_SIZE && ferror(fp_))) return false;
        offset_ += read.got;
        *length = read.got;
        return true;
    }

    uint64_t offset() const { return offset_; }

private:
    FILE *fp_;
    uint64_t offset_ = 0;
};

}  // namespace

vesk_status_t vesk_read_data(vesk_int_t *db, vesk_ptr_t valptr, vesk_size_t valsize, void *valbuf,
                             vesk_size_t bufsiz) {
    // Computed wide: valsize + 1 must not wrap to 0 and let a huge read through.
    if (uint64_t{bufsiz} < uint64_t{valsize} + 1) {
        return vesk_status(VESK_ERR_BUFSIZ, "value buffer size too small");
    }
    ReadOutcome read = read_at(db->fp_data, valptr, valbuf, valsize);
    if (!read.positioned) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_VALUE);
    if (read.got != valsize) return vesk_status(VESK_ERR_READ, "cannot read data");
    static_cast<char *>(valbuf)[valsize] = '\0';
    return ok();
}

vesk_status_t vesk_write_data(vesk_int_t *db, vesk_ptr_t valptr, const void *valbuf,
                              vesk_size_t valsize) {
    if (uint64_t{valptr} + valsize > VESK_OFFSET_MAX) {
        return vesk_status(VESK_ERR_WRITE, MSG_TOO_LARGE);
    }
    if (!seek_to(db->fp_data, valptr)) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_VALUE);
    if (!write_all(db->fp_data, valbuf, valsize)) {
        return vesk_status(VESK_ERR_WRITE, "cannot write data");
    }
    return flush_data(db);
}

vesk_status_t vesk_data_alloc(vesk_int_t *db, vesk_size_t valsize, vesk_ptr_t *ptr) {
    // First fit over the zero runs, in file order. A run [z, q) followed by a
    // value byte fits when q - z >= valsize + 2; a run that reaches the end of
    // the file n fits when n - z >= valsize + 3. The value goes at z + 2.
    // These are exactly the placements of a byte-at-a-time scan that notes
    // its position after the byte that ends each run.
    const uint64_t need = uint64_t{valsize} + 2;
    BlockReader reader(db->fp_data);
    if (!reader.start()) return vesk_status(VESK_ERR_SEEK, "cannot seek to head of data file");

    unsigned char block[SCAN_BLOCK_SIZE];
    bool in_run = false;
    uint64_t run_start = 0;
    for (;;) {
        const uint64_t base = reader.offset();
        size_t length = 0;
        if (!reader.next(block, &length)) {
            return vesk_status(VESK_ERR_READ, "cannot read data file");
        }
        if (length == 0) break;
        size_t i = 0;
        // Loop invariant: every zero run that ended before base + i was too
        // short; in_run says whether base + i lies inside a run that began
        // at run_start.
        while (i < length) {
            if (!in_run) {
                i = first_zero(block, i, length);
                if (i == length) break;
                in_run = true;
                run_start = base + i;
            }
            i = first_nonzero(block, i, length);
            if (i == length) break;
            in_run = false;
            if (base + i - run_start >= need) {
                uint64_t place = run_start + 2;
                if (place + valsize > VESK_OFFSET_MAX) {
                    return vesk_status(VESK_ERR_WRITE, MSG_TOO_LARGE);
                }
                *ptr = static_cast<vesk_ptr_t>(place);
                return ok();
            }
        }
    }
    const uint64_t file_size = reader.offset();
    if (in_run && file_size - run_start >= need + 1) {
        uint64_t place = run_start + 2;
        if (place + valsize > VESK_OFFSET_MAX) return vesk_status(VESK_ERR_WRITE, MSG_TOO_LARGE);
        *ptr = static_cast<vesk_ptr_t>(place);
        return ok();
    }

    // No run fits: the value goes at the end, and the file grows by exactly
    // valsize zero bytes, which stay free space until the value is written.
    uint64_t end = 0;
    if (!seek_to_end(db->fp_data, &end)) {
        return vesk_status(VESK_ERR_WRITE, "cannot stretch data file");
    }
    if (end + valsize > VESK_OFFSET_MAX) return vesk_status(VESK_ERR_WRITE, MSG_TOO_LARGE);
    if (!write_zeros(db->fp_data, valsize)) {
        return vesk_status(VESK_ERR_WRITE, "cannot stretch data file");
    }
    vesk_status_t status = flush_data(db);
    if (status.code != VESK_OK) return status;
    *ptr = static_cast<vesk_ptr_t>(end);
    return ok();
}

vesk_status_t vesk_data_free(vesk_int_t *db, vesk_ptr_t valptr, vesk_size_t valsize) {
    // A range past the end of the file belongs to no value; zeroing it would
    // only grow the file (by up to 4 GiB for a damaged record).
    uint64_t size = 0;
    if (!seek_to_end(db->fp_data, &size)) {
        return vesk_status(VESK_ERR_SEEK, "cannot seek to data record");
    }
    if (uint64_t{valptr} + valsize > size) {
        return vesk_status(VESK_ERR_CRITICAL, "value lies outside the data file");
    }
    if (!seek_to(db->fp_data, valptr)) {
        return vesk_status(VESK_ERR_SEEK, "cannot seek to data record");
    }
    if (!write_zeros(db->fp_data, valsize)) {
        return vesk_status(VESK_ERR_WRITE, "cannot write empty data");
    }
    return flush_data(db);
}

uint64_t vesk_data_size(vesk_t *handle) {
    auto *db = reinterpret_cast<vesk_int_t *>(handle);
    uint64_t size = 0;
    if (!seek_to_end(db->fp_data, &size)) return 0;
    return size;
}
