// The data file: value bytes, and zero bytes as the only record of free
// space (I3 in vesk_int.h). Space is found first fit over the file's zero
// runs: through the handle's summary of them when it has one (vesk_fast.cpp),
// else by a scan over the file, read in large blocks. Every write tells the
// summary what it changed.
#include <cassert>
#include <cstring>

#include "vesk_format.h"
#include "vesk_int.h"

using namespace vesk::internal;

namespace {

vesk_status_t flush_data(vesk_int_t* db) {
    if (fflush(db->fp_data) != 0) return vesk_status(VESK_ERR_FLUSH, MSG_FLUSH);
    return ok();
}

// place_in_run: the value goes two bytes into the run that starts at
// run_start, if that stays within 32-bit offsets.
vesk_status_t place_in_run(uint64_t run_start, vesk_size_t valsize, vesk_ptr_t* ptr) {
    uint64_t place = run_start + 2;
    if (place + valsize > VESK_OFFSET_MAX) return vesk_status(VESK_ERR_WRITE, MSG_DATA_TOO_LARGE);
    *ptr = static_cast<vesk_ptr_t>(place);
    return ok();
}

}  // namespace

vesk_status_t vesk_read_data(vesk_int_t* db, vesk_ptr_t valptr, vesk_size_t valsize, void* valbuf,
                             vesk_size_t bufsiz) {
    // Computed wide: valsize + 1 must not wrap to 0 and let a huge read through.
    if (uint64_t{bufsiz} < uint64_t{valsize} + 1) {
        return vesk_status(VESK_ERR_BUFSIZ, MSG_BUFFER_TOO_SMALL);
    }
    ReadOutcome read = read_at(db->fp_data, valptr, valbuf, valsize);
    if (!read.positioned) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_VALUE);
    if (read.got != valsize) return vesk_status(VESK_ERR_READ, MSG_READ_DATA);
    static_cast<char*>(valbuf)[valsize] = '\0';
    return ok();
}

vesk_status_t vesk_write_data(vesk_int_t* db, vesk_ptr_t valptr, const void* valbuf,
                              vesk_size_t valsize) {
    return write_data(db, valptr, valbuf, valsize, WRITE_ALONE);
}

vesk_status_t vesk::internal::write_data(vesk_int_t* db, vesk_ptr_t valptr, const void* valbuf,
                                         vesk_size_t valsize, const DataWriteMode& mode) {
    if (uint64_t{valptr} + valsize > VESK_OFFSET_MAX) {
        return vesk_status(VESK_ERR_WRITE, MSG_DATA_TOO_LARGE);
    }
    data_write_starting(db, mode);
    const WriteOutcome outcome = write_at(db->fp_data, valptr, valbuf, valsize, 0);
    data_write_done(db, valptr, valsize, outcome == WriteOutcome::written, mode, valbuf);
    vesk_status_t status = outcome_status(outcome, MSG_SEEK_VALUE, MSG_WRITE_DATA);
    if (status.code != VESK_OK) return status;
    return flush_data(db);
}

vesk_status_t vesk_data_alloc(vesk_int_t* db, vesk_size_t valsize, vesk_ptr_t* ptr) {
    uint64_t file_end = 0;
    return alloc_data(db, valsize, ptr, &file_end);
}

namespace {

// Where a scan for a fitting zero run ended.
struct ScanResult {
    bool found = false;      // a run fits; the value goes at run_start + 2
    uint64_t run_start = 0;  // first byte of the fitting run
    uint64_t file_end = 0;   // size of the file as the scan saw it
};

// read_block: `want` bytes at `offset` into `block`, all of them or a status.
vesk_status_t read_block(FILE* fp, uint64_t offset, unsigned char* block, size_t want) {
    ReadOutcome read = read_at(fp, offset, block, want);
    if (!read.positioned) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_DATA_HEAD);
    if (read.got < want) return vesk_status(VESK_ERR_READ, MSG_READ_DATA_FILE);
    return ok();
}

// scan_linear: the first fit over every zero run in file order. Serves any
// `need`, however long the runs it has to measure.
vesk_status_t scan_linear(FILE* fp, uint64_t file_end, uint64_t need, unsigned char* block,
                          ScanResult* result) {
    *result = {false, 0, file_end};
    return scan_zero_runs(fp, file_end, {MSG_SEEK_DATA_HEAD, MSG_READ_DATA_FILE}, block,
                          SCAN_BLOCK_SIZE, [&](uint64_t start, uint64_t end) {
                              // A run that reaches the end of the file needs one byte more.
                              const uint64_t fits = end < file_end ? need : need + 1;
                              if (end - start < fits) return true;
                              *result = {true, start, file_end};
                              return false;
                          });
}

// The longest `need` that scan_skipping serves: a window of `need` bytes
// must fit in the block with room to spare.
constexpr uint64_t SKIP_NEED_MAX = SCAN_BLOCK_SIZE / 2;

// scan_skipping: the same first fit, found by testing windows of `need`
// bytes instead of reading every byte. A fitting run starting at z has
// bytes z .. z + need - 1 zero, and it fits exactly when z + need < file_end
// (an interior run of length need, or a final run of at least need + 1).
// So if the last byte of the window at i is not zero, no fitting run starts
// anywhere in the window, and the next window starts past that byte; over
// value bytes the scan looks at one byte in `need`.
vesk_status_t scan_skipping(FILE* fp, uint64_t file_end, uint64_t need, unsigned char* block,
                            ScanResult* result) {
    *result = {false, 0, file_end};
    const size_t window = static_cast<size_t>(need);
    uint64_t i = 0;
    // Loop invariant: no fitting run starts before i, and i is 0 or the
    // byte before i is not zero (so a run that contains i starts at i or later).
    while (i + need < file_end) {
        // The block starts at i and holds at least one whole window.
        const uint64_t base = i;
        const size_t length = file_end - base < SCAN_BLOCK_SIZE
                                  ? static_cast<size_t>(file_end - base)
                                  : SCAN_BLOCK_SIZE;
        vesk_status_t status = read_block(fp, base, block, length);
        if (status.code != VESK_OK) return status;
        size_t j = 0;
        while (j + window <= length) {
            if (block[j + window - 1] != 0) {
                j += window;
                continue;
            }
            // The run through the window's last byte starts at the first
            // zero of the window (the byte before j is not zero).
            const size_t z = first_zero_byte(block, j, j + window);
            // No run from z on can fit without a byte after its window.
            if (base + z + need >= file_end) return ok();
            if (z + window > length) {
                j = z;  // its window runs past the block: read on from z
                break;
            }
            const size_t nonzero = first_nonzero_byte(block, z + 1, z + window);
            if (nonzero < z + window) {
                j = nonzero + 1;
                continue;
            }
            // z .. z + need - 1 are zero; it fits if a byte follows them.
            if (base + z + need < file_end) *result = {true, base + z, file_end};
            return ok();
        }
        i = base + j;
    }
    return ok();
}

// scan_for_run: the first fit by reading the file from its start.
vesk_status_t scan_for_run(FILE* fp, uint64_t need, ScanResult* scan) {
    uint64_t file_end = 0;
    if (!file_size(fp, &file_end)) return vesk_status(VESK_ERR_SEEK, MSG_SEEK_DATA_HEAD);
    // A stream read through its buffer tells end of file from an error by
    // its indicators, so old ones must not linger.
    clearerr(fp);
    unsigned char block[SCAN_BLOCK_SIZE];
    return need <= SKIP_NEED_MAX ? scan_skipping(fp, file_end, need, block, scan)
                                 : scan_linear(fp, file_end, need, block, scan);
}

// find_run: the first fit, from the handle's summary when it can answer.
vesk_status_t find_run(vesk_int_t* db, uint64_t need, ScanResult* scan) {
    uint64_t run_start = 0;
    uint64_t file_end = 0;
    switch (find_data_run(db, need, &run_start, &file_end)) {
        case RunSearch::found:
            *scan = {true, run_start, file_end};
            break;
        case RunSearch::no_fit:
            *scan = {false, 0, file_end};
            break;
        case RunSearch::not_served:
            return scan_for_run(db->fp_data, need, scan);
    }
    return ok();
}

}  // namespace

vesk_status_t vesk::internal::place_data(vesk_int_t* db, vesk_size_t valsize, vesk_ptr_t* ptr,
                                         uint64_t* file_end_after, bool* at_end) {
    // First fit over the zero runs, in file order. A run [z, q) followed by a
    // value byte fits when q - z >= valsize + 2; a run that reaches the end of
    // the file n fits when n - z >= valsize + 3. The value goes at z + 2.
    // These are exactly the placements of a byte-at-a-time scan that notes
    // its position after the byte that ends each run.
    const uint64_t need = uint64_t{valsize} + 2;
    ScanResult scan;
    vesk_status_t status = find_run(db, need, &scan);
    if (status.code != VESK_OK) return status;
    *file_end_after = scan.file_end;
    // Every fit, interior or final, leaves the value's bytes and at least
    // one more inside the file: the value never extends it.
    assert(!scan.found || scan.run_start + need < scan.file_end);
    if (at_end != nullptr) *at_end = !scan.found;
    if (scan.found) return place_in_run(scan.run_start, valsize, ptr);

    // No run fits: the value goes at the end, and the file will grow by
    // exactly valsize bytes.
    const uint64_t file_end = scan.file_end;
    if (file_end + valsize > VESK_OFFSET_MAX)
        return vesk_status(VESK_ERR_WRITE, MSG_DATA_TOO_LARGE);
    *ptr = static_cast<vesk_ptr_t>(file_end);
    *file_end_after = file_end + valsize;
    return ok();
}

vesk_status_t vesk::internal::alloc_data(vesk_int_t* db, vesk_size_t valsize, vesk_ptr_t* ptr,
                                         uint64_t* file_end_after, DataWriteMode extension) {
    vesk_ptr_t place = 0;
    uint64_t end_after = 0;
    bool at_end = false;
    vesk_status_t status = place_data(db, valsize, &place, &end_after, &at_end);
    if (status.code != VESK_OK) return status;
    if (!at_end) {
        *ptr = place;
        *file_end_after = end_after;
        return ok();
    }
    const uint64_t file_end = place;
    // At the end: the file grows by valsize zero bytes, which stay free
    // space until the value is written.
    const char* const stretch_message = MSG_STRETCH_DATA;
    // The summary was checked against the file just now, by the placement.
    const DataWriteMode mode{false, extension.stamp_after};
    const WriteOutcome outcome = write_at(db->fp_data, file_end, nullptr, 0, valsize);
    data_write_done(db, file_end, valsize, outcome == WriteOutcome::written, mode);
    status = outcome_status(outcome, stretch_message, stretch_message);
    if (status.code == VESK_ERR_SEEK) status.code = VESK_ERR_WRITE;
    if (status.code != VESK_OK) return status;
    status = flush_data(db);
    if (status.code != VESK_OK) return status;
    *ptr = place;
    *file_end_after = end_after;
    return ok();
}

vesk_status_t vesk_data_free(vesk_int_t* db, vesk_ptr_t valptr, vesk_size_t valsize) {
    uint64_t size = 0;
    if (checked_data_size(db, &size)) {
        return free_data(db, valptr, valsize, size, WRITE_CHECKED);
    }
    if (!file_size(db->fp_data, &size)) {
        return vesk_status(VESK_ERR_SEEK, MSG_SEEK_DATA_RECORD);
    }
    return free_data(db, valptr, valsize, size, WRITE_ALONE);
}

vesk_status_t vesk::internal::free_data(vesk_int_t* db, vesk_ptr_t valptr, vesk_size_t valsize,
                                        uint64_t file_end, const DataWriteMode& mode) {
    // A range past the end of the file belongs to no value; zeroing it would
    // only grow the file (by up to 4 GiB for a damaged record).
    if (uint64_t{valptr} + valsize > file_end) {
        return vesk_status(VESK_ERR_CRITICAL, MSG_VALUE_OUTSIDE);
    }
    data_write_starting(db, mode);
    const WriteOutcome outcome = write_at(db->fp_data, valptr, nullptr, 0, valsize);
    data_write_done(db, valptr, valsize, outcome == WriteOutcome::written, mode);
    vesk_status_t status = outcome_status(outcome, MSG_SEEK_DATA_RECORD, MSG_WRITE_EMPTY_DATA);
    if (status.code != VESK_OK) return status;
    return flush_data(db);
}

uint64_t vesk_data_size(vesk_t* handle) {
    auto* db = reinterpret_cast<vesk_int_t*>(handle);
    uint64_t size = 0;
    if (!seek_to_end(db->fp_data, &size)) return 0;
    return size;
}
